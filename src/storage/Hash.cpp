// SPDX-License-Identifier: MIT
#include "storage/Hash.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

namespace XMLreaderStorage {

namespace {

std::uint64_t SplitMix(std::uint64_t& rState) {
    rState += 0x9E3779B97F4A7C15U;
    return MixBits(rState);
}

HashKeys DrawKeys() {
    std::uint64_t iSeed = 0;
    const char* pFixed = std::getenv("XMLREADER_HASH_SEED");  // read once, before any thread
    if (pFixed != nullptr && *pFixed != '\0') {               // of ours can depend on it
        iSeed = std::strtoull(pFixed, nullptr, 10);
    } else {
        try {
            std::random_device oDevice;
            iSeed = std::uint64_t{oDevice()} << 32 ^ oDevice();
        } catch (...) {  // no entropy source: the clock and the address layout still vary
            iSeed = static_cast<std::uint64_t>(
                std::chrono::steady_clock::now().time_since_epoch().count());
        }
        iSeed ^= reinterpret_cast<std::uintptr_t>(&iSeed);
    }
    HashKeys oKeys{};
    oKeys.iKey0 = SplitMix(iSeed);
    oKeys.iKey1 = SplitMix(iSeed);
    return oKeys;
}

inline std::uint64_t Rotate(std::uint64_t i, int iBits) { return i << iBits | i >> (64 - iBits); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void Round() {
        v0 += v1;
        v1 = Rotate(v1, 13);
        v1 ^= v0;
        v0 = Rotate(v0, 32);
        v2 += v3;
        v3 = Rotate(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = Rotate(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = Rotate(v1, 17);
        v1 ^= v2;
        v2 = Rotate(v2, 32);
    }
    void Absorb(std::uint64_t iWord) {
        v3 ^= iWord;
        Round();
        v0 ^= iWord;
    }
};

// The last iLeft (< 8) bytes as a little-endian word: byte i in bits 8i to 8i + 7. Names are
// mostly shorter than a word, so this is most of a name's hash; two loads instead of a loop.
std::uint64_t TailWord(const char* p, std::size_t iLeft) {
    auto Byte = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
    if (iLeft < 4) {  // bytes 0, iLeft / 2 and iLeft - 1, which overlap below 3
        if (iLeft == 0) return 0;
        return Byte(0) | Byte(iLeft / 2) << (8 * (iLeft / 2)) |
               Byte(iLeft - 1) << (8 * (iLeft - 1));
    }
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::uint32_t iLow = 0;
    std::uint32_t iHigh = 0;
    std::memcpy(&iLow, p, 4);
    std::memcpy(&iHigh, p + iLeft - 4, 4);  // overlaps iLow where iLeft < 8, with equal bytes
    return iLow | std::uint64_t{iHigh} << (8 * (iLeft - 4));
#else
    std::uint64_t iWord = 0;
    for (std::size_t i = 0; i < iLeft; ++i) iWord |= Byte(i) << (8 * i);
    return iWord;
#endif
}

}  // namespace

const HashKeys& ProcessHashKeys() {
    static const HashKeys oKeys = DrawKeys();
    return oKeys;
}

std::uint64_t KeyedHash(std::string_view sBytes, const HashKeys& rKeys) {
    SipState oState{rKeys.iKey0 ^ 0x736F6D6570736575U, rKeys.iKey1 ^ 0x646F72616E646F6DU,
                    rKeys.iKey0 ^ 0x6C7967656E657261U, rKeys.iKey1 ^ 0x7465646279746573U};
    const char* p = sBytes.data();
    std::size_t iLeft = sBytes.size();
    for (; iLeft >= 8; iLeft -= 8, p += 8) {
        std::uint64_t iWord = 0;
        std::memcpy(&iWord, p, 8);
        oState.Absorb(iWord);
    }
    oState.Absorb(std::uint64_t{sBytes.size() & 0xFFU} << 56 | TailWord(p, iLeft));
    oState.v2 ^= 0xFF;
    for (int i = 0; i < 3; ++i) oState.Round();
    return oState.v0 ^ oState.v1 ^ oState.v2 ^ oState.v3;
}

}  // namespace XMLreaderStorage
