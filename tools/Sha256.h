// SPDX-License-Identifier: MIT
// SHA-256 (FIPS 180-4), for telling whether two texts that are never held at once are equal:
// XMLreaderFormat --check - compares the digest of standard input, taken as it was read, with
// that of the canonical form.
#ifndef XMLREADER_TOOLS_SHA256_H
#define XMLREADER_TOOLS_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace XMLreaderTools {

class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    void Update(const void* pData, std::size_t iBytes);
    // The digest of all that was given; Update is not called afterwards.
    Digest Finish();
    // The bytes given so far.
    std::uint64_t Length() const { return iLength; }

private:
    void Block(const std::uint8_t* pBlock);

    std::array<std::uint32_t, 8> aState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<std::uint8_t, 64> aPending{};  // the start of a block not yet complete
    std::size_t iPending = 0;
    std::uint64_t iLength = 0;
};

}  // namespace XMLreaderTools

#endif  // XMLREADER_TOOLS_SHA256_H
