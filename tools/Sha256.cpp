// SPDX-License-Identifier: MIT
#include "Sha256.h"

#include <cstring>

namespace XMLreaderTools {

namespace {

constexpr std::array<std::uint32_t, 64> kRounds = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// iBits must lie between 1 and 31: with 0 or 32 one of the two shifts would be by the full width
// of the word, which is undefined.
constexpr std::uint32_t Rotate(std::uint32_t i, int iBits) {
    return (i >> iBits) | (i << (32 - iBits));
}

}  // namespace

// Between calls iPending stays below 64, so a full block never waits and Finish has room for its
// marker byte. With 60 bytes pending and 100 given, 4 complete the waiting block, 64 are hashed
// straight from pData and 32 are kept.
void Sha256::Update(const void* pData, std::size_t iBytes) {
    const auto* p = static_cast<const std::uint8_t*>(pData);
    iLength += iBytes;
    if (iPending > 0) {
        const std::size_t iTaken = iBytes < 64 - iPending ? iBytes : 64 - iPending;
        std::memcpy(aPending.data() + iPending, p, iTaken);
        iPending += iTaken;
        p += iTaken;
        iBytes -= iTaken;
        // Without this return, the assignment at the end would set iPending to 0 and lose the
        // bytes just added.
        if (iPending < 64) return;
        Block(aPending.data());
        iPending = 0;
    }
    for (; iBytes >= 64; p += 64, iBytes -= 64) Block(p);
    if (iBytes > 0) std::memcpy(aPending.data(), p, iBytes);
    iPending = iBytes;
}

// The padding is hashed into aState like data, so a second call would not give the same digest.
Sha256::Digest Sha256::Finish() {
    // iLength counts message bytes only; the padding below bypasses Update and leaves it alone.
    const std::uint64_t iBits = iLength * 8;
    aPending[iPending++] = 0x80;
    // The last 8 bytes of the final block hold the bit length. With 55 bytes pending the marker
    // makes 56 and the length still fits; with 56 it makes 57, so this block is filled with zeros
    // and another one follows.
    if (iPending > 56) {
        std::memset(aPending.data() + iPending, 0, 64 - iPending);
        Block(aPending.data());
        iPending = 0;
    }
    std::memset(aPending.data() + iPending, 0, 56 - iPending);
    // Most significant byte first, whatever the machine's byte order: byte 56 takes the top 8
    // bits, byte 63 the lowest.
    for (int i = 0; i < 8; ++i)
        aPending[56 + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(iBits >> (56 - 8 * i));
    Block(aPending.data());
    Digest aDigest{};
    // Each state word gives four bytes, high byte first: byte 5 is aState[1] shifted right by 16.
    for (std::size_t i = 0; i < 32; ++i)
        aDigest[i] = static_cast<std::uint8_t>(aState[i / 4] >> (24 - 8 * (i % 4)));
    return aDigest;
}

void Sha256::Block(const std::uint8_t* pBlock) {
    std::array<std::uint32_t, 64> aWords{};
    for (std::size_t i = 0; i < 16; ++i)
        aWords[i] = static_cast<std::uint32_t>(pBlock[4 * i]) << 24 |
                    static_cast<std::uint32_t>(pBlock[4 * i + 1]) << 16 |
                    static_cast<std::uint32_t>(pBlock[4 * i + 2]) << 8 | pBlock[4 * i + 3];
    // Each further word depends on words already computed, so the order matters; the unsigned sums
    // wrap modulo 2^32, as the algorithm requires.
    for (std::size_t i = 16; i < 64; ++i) {
        const std::uint32_t iLow = aWords[i - 15];
        const std::uint32_t iHigh = aWords[i - 2];
        aWords[i] = aWords[i - 16] + (Rotate(iLow, 7) ^ Rotate(iLow, 18) ^ (iLow >> 3)) +
                    aWords[i - 7] + (Rotate(iHigh, 17) ^ Rotate(iHigh, 19) ^ (iHigh >> 10));
    }
    std::array<std::uint32_t, 8> a = aState;
    for (std::size_t i = 0; i < 64; ++i) {
        const std::uint32_t iSum1 = Rotate(a[4], 6) ^ Rotate(a[4], 11) ^ Rotate(a[4], 25);
        const std::uint32_t iChoice = (a[4] & a[5]) ^ (~a[4] & a[6]);
        const std::uint32_t iFirst = a[7] + iSum1 + iChoice + kRounds[i] + aWords[i];
        const std::uint32_t iSum0 = Rotate(a[0], 2) ^ Rotate(a[0], 13) ^ Rotate(a[0], 22);
        const std::uint32_t iMajority = (a[0] & a[1]) ^ (a[0] & a[2]) ^ (a[1] & a[2]);
        const std::uint32_t iSecond = iSum0 + iMajority;
        // The words move from the top down so that each is read before it is overwritten; iFirst
        // and iSecond were computed from the old values.
        a[7] = a[6];
        a[6] = a[5];
        a[5] = a[4];
        a[4] = a[3] + iFirst;
        a[3] = a[2];
        a[2] = a[1];
        a[1] = a[0];
        a[0] = iFirst + iSecond;
    }
    // The rounds worked on a copy because their result is added to the state from before this
    // block, which chains the blocks together.
    for (std::size_t i = 0; i < 8; ++i) aState[i] += a[i];
}

}  // namespace XMLreaderTools
