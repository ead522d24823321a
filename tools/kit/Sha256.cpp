// SPDX-License-Identifier: MIT
#include "kit/Sha256.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
// Computes a SHA-256 digest from input that arrives in pieces of arbitrary size. Update runs
// complete 64-byte blocks straight from the caller's memory and keeps the remainder in aPending,
// so fewer than 64 bytes are pending between calls. Blocks sends them either to the processor's
// SHA instructions or to PortableBlock, as the constructor decided once; both advance the same
// aState in the same word order. Finish pads what is pending, runs the last one or two blocks and
// writes the state out big-endian, which uses the object up.
#define XMLREADER_SHA_EXTENSIONS 1
#endif

namespace xmlreader::detail {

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

// iBits must lie from 1 to 31: with 0 the left shift would be by 32, which is undefined for a
// 32-bit value.
constexpr std::uint32_t Rotate(std::uint32_t i, int iBits) {
    return (i >> iBits) | (i << (32 - iBits));
}

#ifdef XMLREADER_SHA_EXTENSIONS
// CPUID: leaf 1 tells SSSE3 (ECX bit 9) and SSE4.1 (bit 19), leaf 7 the SHA extensions (EBX
// bit 29).
bool HasShaExtensions() {
    unsigned int iA = 0;
    unsigned int iB = 0;
    unsigned int iC = 0;
    unsigned int iD = 0;
    // The SHA instructions alone are not enough: the byte shuffle and alignr need SSSE3 and the
    // 16-bit blend needs SSE4.1. A leaf the processor does not have makes __get_cpuid return 0.
    if (__get_cpuid(1, &iA, &iB, &iC, &iD) == 0 || (iC & (1U << 9)) == 0 || (iC & (1U << 19)) == 0)
        return false;
    return __get_cpuid_count(7, 0, &iA, &iB, &iC, &iD) != 0 && (iB & (1U << 29)) != 0;
}

// The rounds in the SHA extensions' instructions: each sha256rnds2 does two rounds on the state
// held as ABEF and CDGH, and sha256msg1/msg2 extend the message four words at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void ShaExtensionBlocks(std::uint32_t* pState,
                                                                    const std::uint8_t* pBlocks,
                                                                    std::size_t iBlocks) {
    // Message words are big-endian, so this mask reverses the bytes within each 32-bit lane: 61 62
    // 63 80 in memory becomes the word 0x61626380.
    const __m128i oByteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    const __m128i oDcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pState));
    const __m128i oHgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pState + 4));
    // The names give lanes from high to low. The state is loaded as DCBA and HGFE; the two
    // shuffles make CDAB and EFGH, from which alignr joins AB with EF and the blend joins CD with
    // GH.
    const __m128i oCdab = _mm_shuffle_epi32(oDcba, 0xB1);
    const __m128i oEfgh = _mm_shuffle_epi32(oHgfe, 0x1B);
    __m128i oAbef = _mm_alignr_epi8(oCdab, oEfgh, 8);
    __m128i oCdgh = _mm_blend_epi16(oEfgh, oCdab, 0xF0);
    for (; iBlocks > 0; --iBlocks, pBlocks += 64) {
        // The state before the block has to be kept, as it is added to the result of the 64
        // rounds.
        const __m128i oAbefBefore = oAbef;
        const __m128i oCdghBefore = oCdgh;
        __m128i aWords[4];
        for (int i = 0; i < 16; ++i) {
            // Four vectors serve as a ring of the last 16 message words. From i = 4 on, the slot
            // about to be overwritten still holds w[t-16] to w[t-13], the oldest words the
            // recurrence needs.
            __m128i& rWords = aWords[i % 4];
            if (i < 4) {
                rWords = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(pBlocks + 16 * i)),
                    oByteOrder);
            } else {
                // w[t] = s1(w[t-2]) + w[t-7] + s0(w[t-15]) + w[t-16], four at once.
                const __m128i oPrevious = aWords[(i + 3) % 4];
                // Takes the four words from w[t-7] on across two vectors: for t = 16 they are w[9]
                // to w[11] from one and w[12] from the next.
                const __m128i oSeventh = _mm_alignr_epi8(oPrevious, aWords[(i + 2) % 4], 4);
                rWords = _mm_sha256msg1_epu32(rWords, aWords[(i + 1) % 4]);
                // The sum with w[t-7] must come first: the last two new words depend on the first
                // two, which msg2 completes within the instruction.
                rWords = _mm_sha256msg2_epu32(_mm_add_epi32(rWords, oSeventh), oPrevious);
            }
            __m128i oInput = _mm_add_epi32(
                rWords, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRounds.data() + 4 * i)));
            // Two rounds turn the old ABEF into the new CDGH, so only the new ABEF is computed,
            // and it lands in oCdgh. The second call swaps the roles back, after the shuffle has
            // moved the upper two inputs to the low lanes that the instruction reads.
            oCdgh = _mm_sha256rnds2_epu32(oCdgh, oAbef, oInput);
            oInput = _mm_shuffle_epi32(oInput, 0x0E);
            oAbef = _mm_sha256rnds2_epu32(oAbef, oCdgh, oInput);
        }
        oAbef = _mm_add_epi32(oAbef, oAbefBefore);
        oCdgh = _mm_add_epi32(oCdgh, oCdghBefore);
    }
    // Undoes the permutation from the start, so that aState is again a to h in order, as
    // PortableBlock and Finish expect.
    const __m128i oFeba = _mm_shuffle_epi32(oAbef, 0x1B);
    const __m128i oDchg = _mm_shuffle_epi32(oCdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pState), _mm_blend_epi16(oFeba, oDchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pState + 4), _mm_alignr_epi8(oDchg, oFeba, 8));
}
#endif

}  // namespace

Sha256::Sha256(Rounds eRounds) {
#ifdef XMLREADER_SHA_EXTENSIONS
    // The processor is asked once per process, at the first construction.
    static const bool bHas = HasShaExtensions();
    bExtensions = eRounds == Rounds::Best && bHas;
#else
    static_cast<void>(eRounds);
    bExtensions = false;
#endif
}

void Sha256::Blocks(const std::uint8_t* pBlocks, std::size_t iBlocks) {
#ifdef XMLREADER_SHA_EXTENSIONS
    if (bExtensions) {
        ShaExtensionBlocks(aState.data(), pBlocks, iBlocks);
        return;
    }
#endif
    // Zero blocks are allowed and do nothing; Update relies on this when it has less than a block.
    for (; iBlocks > 0; --iBlocks, pBlocks += 64) PortableBlock(pBlocks);
}

void Sha256::Update(const void* pData, std::size_t iBytes) {
    const auto* p = static_cast<const std::uint8_t*>(pData);
    iLength += iBytes;
    if (iPending > 0) {
        // Tops up the pending block first. With 60 bytes pending and 10 given, 4 complete the
        // block and the other 6 become the new pending bytes.
        const std::size_t iTaken = iBytes < 64 - iPending ? iBytes : 64 - iPending;
        std::memcpy(aPending.data() + iPending, p, iTaken);
        iPending += iTaken;
        p += iTaken;
        iBytes -= iTaken;
        if (iPending < 64) return;
        Blocks(aPending.data(), 1);
        iPending = 0;
    }
    Blocks(p, iBytes / 64);
    p += iBytes / 64 * 64;
    iBytes %= 64;
    if (iBytes > 0) std::memcpy(aPending.data(), p, iBytes);
    iPending = iBytes;
}

Sha256::Digest Sha256::Finish() {
    const std::uint64_t iBits = iLength * 8;
    // There is room for this byte, as Update leaves at most 63 pending.
    aPending[iPending++] = 0x80;
    // The length needs the last 8 bytes of a block. After 55 message bytes the marker ends at 56
    // and all fits; after 56 it ends at 57, so this block is filled with zeros and the length goes
    // into another.
    if (iPending > 56) {
        std::memset(aPending.data() + iPending, 0, 64 - iPending);
        Blocks(aPending.data(), 1);
        iPending = 0;
    }
    std::memset(aPending.data() + iPending, 0, 56 - iPending);
    for (int i = 0; i < 8; ++i)
        aPending[56 + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(iBits >> (56 - 8 * i));
    Blocks(aPending.data(), 1);
    Digest aDigest{};
    for (std::size_t i = 0; i < 32; ++i)
        aDigest[i] = static_cast<std::uint8_t>(aState[i / 4] >> (24 - 8 * (i % 4)));
    return aDigest;
}

void Sha256::PortableBlock(const std::uint8_t* pBlock) {
    std::array<std::uint32_t, 64> aWords{};
    for (std::size_t i = 0; i < 16; ++i)
        aWords[i] = static_cast<std::uint32_t>(pBlock[4 * i]) << 24 |
                    static_cast<std::uint32_t>(pBlock[4 * i + 1]) << 16 |
                    static_cast<std::uint32_t>(pBlock[4 * i + 2]) << 8 | pBlock[4 * i + 3];
    // Each word depends on words up to 16 places back, so the schedule is filled in ascending
    // order.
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
        // The variables move down from the top, so that each is read before it is overwritten;
        // a[4] takes a[3] plus iFirst before a[3] changes.
        a[7] = a[6];
        a[6] = a[5];
        a[5] = a[4];
        a[4] = a[3] + iFirst;
        a[3] = a[2];
        a[2] = a[1];
        a[1] = a[0];
        a[0] = iFirst + iSecond;
    }
    for (std::size_t i = 0; i < 8; ++i) aState[i] += a[i];
}

}  // namespace xmlreader::detail
