// SPDX-License-Identifier: MIT
// SHA-256 (FIPS 180-4), for telling whether two texts that are never held at once are equal:
// XMLreaderFormat --check and -i compare the digest of the input, taken as it was read, with
// that of the canonical form. Where the processor has the SHA extensions (x86-64), they do the
// rounds, several times faster than portable code.
#ifndef XMLREADER_TOOLS_SHA256_H
#define XMLREADER_TOOLS_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace xmlreader::detail {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;
    // Best: the SHA extensions where the processor has them; Portable: plain C++ everywhere.
    enum class Rounds { Best, Portable };

    explicit Sha256(Rounds eRounds = Rounds::Best);

    void Update(const void* pData, std::size_t iBytes);
    // The digest of all that was given; Update is not called afterwards.
    Digest Finish();
    // The bytes given so far.
    std::uint64_t Length() const { return iLength; }

private:
    // Runs iBlocks blocks of 64 bytes from pBlocks through the rounds.
    void Blocks(const std::uint8_t* pBlocks, std::size_t iBlocks);
    void PortableBlock(const std::uint8_t* pBlock);

    std::array<std::uint32_t, 8> aState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<std::uint8_t, 64> aPending{};  // the start of a block not yet complete
    std::size_t iPending = 0;
    std::uint64_t iLength = 0;
    bool bExtensions;
};

}  // namespace xmlreader::detail

#endif  // XMLREADER_TOOLS_SHA256_H
