// SPDX-License-Identifier: MIT
// The lines of a chunk classified 64 bytes at a time, for the check of a file on several threads
// (ParallelCheck): each line's class as Interpret gives it with an element open, found for a
// whole block of lines at once from masks of the bytes that decide it. Not installed.
//
// With an element open, Interpret gives a line one of six outcomes, and its first bytes decide
// which: none but blanks and tabs (the trimming: line feeds end lines, carriage returns stay) is
// BlankLine; a first other byte that is not '<' is Text; "</" closes; "<!" and "<?" are skipped;
// any other '<' opens an element when no '<' follows on the line, and is a whole element when
// one does. A zero byte anywhere makes the line ZeroByte, before all that. So a block needs the
// places of the line feeds, blanks and tabs, '<', '/', '!' and '?', and zero bytes, a bit each:
//   the line starts          after each line feed;
//   the first bytes          the first byte that is not a blank or a tab from each start, by an
//                            addition that carries a start's bit through its run of blanks;
//   the tag lines            those whose first byte is '<'; their second byte tells a closing
//                            tag or a skipped one from the rest;
//   opening or whole         from the second byte, the first '<' or line feed after it;
//   each tag line's end      its closing tag or its whole element carried to its line feed.
// Each tag line is then known by its line feed (or by the end of the chunk for a last line
// without one): a line's outcome is taken once all its bytes were seen, so that a zero byte
// anywhere in it comes first. The carries go from one block to the next; the chunk's last
// bytes are copied into a block of line feeds, and masked.
#ifndef XMLREADER_LINES_CHUNK_SCAN_H
#define XMLREADER_LINES_CHUNK_SCAN_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// On x86-64, GCC and Clang also build a path of 32-byte vectors, taken where the processor has
// them (AVX2, with POPCNT): the classification of a batch of blocks is a function built for
// AVX2, into which the reading of each block is inlined; the rest is shared by every way.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <x86intrin.h>
#define XMLREADER_CHUNK_SCAN_WIDE 1
#define XMLREADER_WIDE_PATH inline __attribute__((always_inline, target("avx2,popcnt")))
#endif

#include "lines/Lines.h"

namespace xmlreader::detail {

// The bytes of a block of 64 that decide a line's class, a bit each: bit i is byte i.
struct BlockBits {
    std::uint64_t iFeeds = 0;    // '\n'
    std::uint64_t iBlanks = 0;   // ' ' or '\t'
    std::uint64_t iAngles = 0;   // '<'
    std::uint64_t iSlashes = 0;  // '/'
    std::uint64_t iMarks = 0;    // '!' or '?'
    std::uint64_t iZeros = 0;    // '\0'
};

constexpr std::size_t kBlockBytes = 64;
constexpr std::size_t kBatchBlocks = 64;  // classified before their tag lines are told

// The high bit of each byte of w that equals c, exactly (no false flags above a true one).
inline std::uint64_t EqualBytes(std::uint64_t w, unsigned char c) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FU;
    const std::uint64_t iDiff = w ^ (XMLreaderLines::kEveryByte * c);
    return ~(((iDiff & kLow7) + kLow7) | iDiff | kLow7);
}

// The high bits of the eight bytes of a word, as the low eight bits (byte 0: bit 0).
inline std::uint64_t GatherHighBits(std::uint64_t iFlags) {
    return ((iFlags >> 7) * 0x0102040810204080U) >> 56;
}

// A block's bits from words of eight bytes: for machines without SSE2, and to check the vector
// reading against.
inline BlockBits ReadBlockByWords(const char* p) {
    BlockBits oBits;
    for (std::size_t i = 0; i < kBlockBytes; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        w = __builtin_bswap64(w);
#endif
        oBits.iFeeds |= GatherHighBits(EqualBytes(w, '\n')) << i;
        oBits.iBlanks |= GatherHighBits(EqualBytes(w, ' ') | EqualBytes(w, '\t')) << i;
        oBits.iAngles |= GatherHighBits(EqualBytes(w, '<')) << i;
        oBits.iSlashes |= GatherHighBits(EqualBytes(w, '/')) << i;
        oBits.iMarks |= GatherHighBits(EqualBytes(w, '!') | EqualBytes(w, '?')) << i;
        oBits.iZeros |= GatherHighBits(EqualBytes(w, '\0')) << i;
    }
    return oBits;
}

#if defined(__SSE2__)
// The four 16-bit masks of a block's vectors as one.
XMLREADER_HOT_PATH std::uint64_t JoinMasks(int i0, int i1, int i2, int i3) {
    const auto iLow = static_cast<std::uint32_t>(i0) | (static_cast<std::uint32_t>(i1) << 16);
    const auto iHigh = static_cast<std::uint32_t>(i2) | (static_cast<std::uint32_t>(i3) << 16);
    return iLow | (static_cast<std::uint64_t>(iHigh) << 32);
}

XMLREADER_HOT_PATH __m128i EqualTo(__m128i vBytes, char c) {
    return _mm_cmpeq_epi8(vBytes, _mm_set1_epi8(c));
}

// The 64 bytes at p, four vectors; zero bytes, '!' and '?' are rare, so they are looked for in
// all four at once first.
XMLREADER_HOT_PATH BlockBits ReadBlock(const char* p) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    const auto Bits = [](__m128i vFlags) { return _mm_movemask_epi8(vFlags); };
    const auto Feeds = [](__m128i v) { return EqualTo(v, '\n'); };
    const auto Blanks = [](__m128i v) { return _mm_or_si128(EqualTo(v, ' '), EqualTo(v, '\t')); };
    const auto Angles = [](__m128i v) { return EqualTo(v, '<'); };
    const auto Slashes = [](__m128i v) { return EqualTo(v, '/'); };
    const auto Marks = [](__m128i v) { return _mm_or_si128(EqualTo(v, '!'), EqualTo(v, '?')); };
    const auto Zeros = [](__m128i v) { return EqualTo(v, '\0'); };
    BlockBits oBits;
    oBits.iFeeds = JoinMasks(Bits(Feeds(v0)), Bits(Feeds(v1)), Bits(Feeds(v2)), Bits(Feeds(v3)));
    oBits.iBlanks =
        JoinMasks(Bits(Blanks(v0)), Bits(Blanks(v1)), Bits(Blanks(v2)), Bits(Blanks(v3)));
    oBits.iAngles =
        JoinMasks(Bits(Angles(v0)), Bits(Angles(v1)), Bits(Angles(v2)), Bits(Angles(v3)));
    oBits.iSlashes =
        JoinMasks(Bits(Slashes(v0)), Bits(Slashes(v1)), Bits(Slashes(v2)), Bits(Slashes(v3)));
    const __m128i aMarks[4] = {Marks(v0), Marks(v1), Marks(v2), Marks(v3)};
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(aMarks[0], aMarks[1]),
                                       _mm_or_si128(aMarks[2], aMarks[3]))) != 0)
        oBits.iMarks =
            JoinMasks(Bits(aMarks[0]), Bits(aMarks[1]), Bits(aMarks[2]), Bits(aMarks[3]));
    const __m128i vAnyZero =
        _mm_or_si128(_mm_or_si128(Zeros(v0), Zeros(v1)), _mm_or_si128(Zeros(v2), Zeros(v3)));
    if (_mm_movemask_epi8(vAnyZero) != 0)
        oBits.iZeros =
            JoinMasks(Bits(Zeros(v0)), Bits(Zeros(v1)), Bits(Zeros(v2)), Bits(Zeros(v3)));
    return oBits;
}
#else
XMLREADER_HOT_PATH BlockBits ReadBlock(const char* p) { return ReadBlockByWords(p); }
#endif

#if defined(XMLREADER_CHUNK_SCAN_WIDE)
XMLREADER_WIDE_PATH std::uint64_t JoinWide(__m256i vLow, __m256i vHigh) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(vLow)) |
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(vHigh)))
            << 32);
}

XMLREADER_WIDE_PATH __m256i EqualToWide(__m256i vBytes, char c) {
    return _mm256_cmpeq_epi8(vBytes, _mm256_set1_epi8(c));
}

XMLREADER_WIDE_PATH __m256i EitherWide(__m256i vBytes, char c, char d) {
    return _mm256_or_si256(EqualToWide(vBytes, c), EqualToWide(vBytes, d));
}

// The 64 bytes at p, two vectors of 32; as ReadBlock, the rare bytes are looked for at once.
XMLREADER_WIDE_PATH BlockBits ReadBlockWide(const char* p) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    BlockBits oBits;
    oBits.iFeeds = JoinWide(EqualToWide(v0, '\n'), EqualToWide(v1, '\n'));
    oBits.iBlanks = JoinWide(EitherWide(v0, ' ', '\t'), EitherWide(v1, ' ', '\t'));
    oBits.iAngles = JoinWide(EqualToWide(v0, '<'), EqualToWide(v1, '<'));
    oBits.iSlashes = JoinWide(EqualToWide(v0, '/'), EqualToWide(v1, '/'));
    const __m256i vMarks0 = EitherWide(v0, '!', '?');
    const __m256i vMarks1 = EitherWide(v1, '!', '?');
    if (_mm256_movemask_epi8(_mm256_or_si256(vMarks0, vMarks1)) != 0)
        oBits.iMarks = JoinWide(vMarks0, vMarks1);
    const __m256i vLeast = _mm256_min_epu8(v0, v1);
    if (_mm256_movemask_epi8(EqualToWide(vLeast, '\0')) != 0)
        oBits.iZeros = JoinWide(EqualToWide(v0, '\0'), EqualToWide(v1, '\0'));
    return oBits;
}
#endif

XMLREADER_HOT_PATH unsigned CountBits(std::uint64_t i) {
#if defined(__POPCNT__)
    return static_cast<unsigned>(__builtin_popcountll(i));
#else
    i -= (i >> 1) & 0x5555555555555555U;
    i = (i & 0x3333333333333333U) + ((i >> 2) & 0x3333333333333333U);
    i = (i + (i >> 4)) & 0x0F0F0F0F0F0F0F0FU;
    return static_cast<unsigned>((i * 0x0101010101010101U) >> 56);
#endif
}

// The first bit not in iRun at or after each bit of iFrom, by an addition that carries each
// bit of iFrom in a run through the rest of it. rCarry: a run with a bit of iFrom goes on past
// the top bit; the next block takes it as a bit of its iFrom at bit 0.
XMLREADER_HOT_PATH std::uint64_t RunEnds(std::uint64_t iRun, std::uint64_t iFrom,
                                         std::uint64_t& rCarry) {
    const std::uint64_t iSum = iRun + (iFrom & iRun);
    rCarry = static_cast<std::uint64_t>(iSum < iRun);
    return (iSum | iFrom) & ~iRun;
}

// The ways a chunk is read: a line at a time by LineSource and Interpret, where there are no
// vectors (the blocks by words would be slower); blocks by words, by 16-byte vectors, by
// 32-byte vectors, each with its count of bits.
enum class BlockReading { LineByLine, Words, Vectors, WideVectors };

// The fastest way this processor has.
inline BlockReading FastestReading() {
#if defined(XMLREADER_CHUNK_SCAN_WIDE)
    static const bool bWide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    if (bWide) return BlockReading::WideVectors;
#endif
#if defined(__SSE2__)
    return BlockReading::Vectors;
#else
    return BlockReading::LineByLine;
#endif
}

// How a chunk's scan ended.
struct ChunkScanEnd {
    std::uint64_t iLines = 0;                                   // up to the rejected line, if any
    XMLreaderLines::Status eFail = XMLreaderLines::Status::Ok;  // why line iLines is rejected
};

// The name of the element a line opens, given where the line ends in sLines (its line feed,
// or the end of sLines): between the '<' and the first blank, tab or '>', as Interpret takes
// it. The line is one that ScanChunk gave as opening.
inline std::string_view OpeningName(std::string_view sLines, std::size_t iLineEnd) {
    std::size_t iStart = iLineEnd;
    while (iStart > 0 && sLines[iStart - 1] != '\n') --iStart;
    while (sLines[iStart] == ' ' || sLines[iStart] == '\t') ++iStart;
    const std::size_t iName = iStart + 1;  // after the '<'
    std::size_t iEnd = iName;
    while (iEnd < iLineEnd && !XMLreaderLines::IsNameEnd(sLines[iEnd])) ++iEnd;
    return sLines.substr(iName, iEnd - iName);
}

namespace chunkscan {

// Interpret's consumer for a rejected line: an element open, nothing to be told.
struct RejectedLineConsumer {
    static constexpr bool kNotes = false;
    static XMLreaderLines::Phase GetPhase() { return XMLreaderLines::Phase::Inside; }
    void Open(std::string_view /*sName*/) {}
    void Value(std::string_view /*sName*/, std::string_view /*sValue*/) {}
    void Close() {}
};

// The outcome of the rejected line that starts or holds byte iAt of sLines: a zero byte in it,
// or else what Interpret says of it (BlankLine, Text).
inline XMLreaderLines::Status RejectedLine(std::string_view sLines, std::size_t iAt) {
    std::size_t iStart = iAt;
    while (iStart > 0 && sLines[iStart - 1] != '\n') --iStart;
    std::size_t iEnd = sLines.find('\n', iAt);
    if (iEnd == std::string_view::npos) iEnd = sLines.size();
    const std::string_view sLine = sLines.substr(iStart, iEnd - iStart);
    if (sLine.find('\0') != std::string_view::npos) return XMLreaderLines::Status::ZeroByte;
    RejectedLineConsumer oInside;
    return XMLreaderLines::Interpret(sLine, sLine.data() + sLine.size(), oInside);
}

// What goes from one block to the next.
struct Carries {
    std::uint64_t iLineStart = 1;  // the next block's first byte starts a line
    std::uint64_t iIndent = 0;     // a run of blanks from a line's start goes on into it
    std::uint64_t iTag = 0;        // its first byte is the second of a tag line
    std::uint64_t iHead = 0;       // a tag line's head (after its second byte) goes on into it
    std::uint64_t iClosing = 0;    // a closing tag's line goes on into it
    std::uint64_t iWhole = 0;      // a whole element's line goes on into it
};

// The lines of a block by their ends (their line feeds, or the chunk's end for a last line
// without one), a bit each.
struct BlockLines {
    std::uint64_t iEnds;      // every line
    std::uint64_t iOpening;   // an opening tag
    std::uint64_t iClosed;    // a closing tag
    std::uint64_t iWhole;     // a whole element
    std::uint64_t iRejected;  // not by its end: the rejected lines' first bytes, and zero bytes
};

// Classifies the lines of one block; iValid masks the bytes that are the chunk's. Every byte of
// the chunk is looked at once this way, whatever the lines.
XMLREADER_HOT_PATH BlockLines ClassifyBlock(const BlockBits& rBits, std::uint64_t iValid,
                                            Carries& rCarries) {
    const std::uint64_t iFeeds = rBits.iFeeds;
    const std::uint64_t iStarts = (iFeeds << 1) | rCarries.iLineStart;
    rCarries.iLineStart = iFeeds >> 63;
    // Each line's first byte that is not a blank or a tab.
    const std::uint64_t iFirst =
        RunEnds(rBits.iBlanks, iStarts | rCarries.iIndent, rCarries.iIndent);
    const std::uint64_t iTags = iFirst & rBits.iAngles;
    const std::uint64_t iSeconds = (iTags << 1) | rCarries.iTag;
    rCarries.iTag = iTags >> 63;
    const std::uint64_t iClosing = iSeconds & rBits.iSlashes;
    const std::uint64_t iHeads = iSeconds & ~(rBits.iSlashes | rBits.iMarks);
    // From the second byte of an opening or whole line to the first '<' or line feed.
    const std::uint64_t iHeadEnds =
        RunEnds(~(rBits.iAngles | iFeeds), iHeads | rCarries.iHead, rCarries.iHead);
    // Closing and whole lines carried to their line feeds.
    const std::uint64_t iEnds = iFeeds & iValid;
    BlockLines oLines;
    oLines.iEnds = iEnds;
    oLines.iOpening = iHeadEnds & iEnds;
    oLines.iClosed = RunEnds(~iFeeds, iClosing | rCarries.iClosing, rCarries.iClosing) & iEnds;
    oLines.iWhole =
        RunEnds(~iFeeds, (iHeadEnds & rBits.iAngles) | rCarries.iWhole, rCarries.iWhole) & iEnds;
    // A first byte that is not '<' (a line feed: a blank line), or a zero byte anywhere.
    oLines.iRejected = ((iFirst & ~rBits.iAngles) | rBits.iZeros) & iValid;
    return oLines;
}

// Classifies iBlocks blocks from p into aLines, each read by Read.
template <BlockBits (*Read)(const char*)>
XMLREADER_HOT_PATH void ClassifyBlocks(const char* p, std::size_t iBlocks, Carries& rCarries,
                                       BlockLines* aLines) {
    for (std::size_t i = 0; i < iBlocks; ++i)
        aLines[i] = ClassifyBlock(Read(p + i * kBlockBytes), ~std::uint64_t{0}, rCarries);
}

// The ways of reading blocks: a batch of them classified, one block read (the chunk's last),
// the bits of a mask counted.
struct WordBlocks {
    XMLREADER_HOT_PATH static void ClassifyBatch(const char* p, std::size_t iBlocks,
                                                 Carries& rCarries, BlockLines* aLines) {
        ClassifyBlocks<ReadBlockByWords>(p, iBlocks, rCarries, aLines);
    }
    static BlockBits Read(const char* p) { return ReadBlockByWords(p); }
    XMLREADER_HOT_PATH static unsigned Count(std::uint64_t i) { return CountBits(i); }
};

struct VectorBlocks {
    XMLREADER_HOT_PATH static void ClassifyBatch(const char* p, std::size_t iBlocks,
                                                 Carries& rCarries, BlockLines* aLines) {
        ClassifyBlocks<ReadBlock>(p, iBlocks, rCarries, aLines);
    }
    static BlockBits Read(const char* p) { return ReadBlock(p); }
    XMLREADER_HOT_PATH static unsigned Count(std::uint64_t i) { return CountBits(i); }
};

#if defined(XMLREADER_CHUNK_SCAN_WIDE)
// Only where FastestReading() gives WideVectors.
struct WideBlocks {
    __attribute__((target("avx2,popcnt"))) static void ClassifyBatch(const char* p,
                                                                     std::size_t iBlocks,
                                                                     Carries& rCarries,
                                                                     BlockLines* aLines) {
        for (std::size_t i = 0; i < iBlocks; ++i)
            aLines[i] =
                ClassifyBlock(ReadBlockWide(p + i * kBlockBytes), ~std::uint64_t{0}, rCarries);
    }
    __attribute__((target("avx2,popcnt"))) static BlockBits Read(const char* p) {
        return ReadBlockWide(p);
    }
    // The instruction itself, as the shared code that counts is built for every processor.
    XMLREADER_HOT_PATH static unsigned Count(std::uint64_t i) {
        std::uint64_t iCount;
        __asm__("popcntq %1, %0" : "=r"(iCount) : "r"(i) : "cc");
        return static_cast<unsigned>(iCount);
    }
};
#endif

// Gives the tag lines of a block (at iBase in the chunk, after iLines lines) to the sink, up to
// its first rejected line. False if there is one, and then rEnd says which and why.
template <class Blocks, class Sink>
XMLREADER_HOT_PATH bool TellBlock(const BlockLines& rLines, std::size_t iBase, std::uint64_t iLines,
                                  std::string_view sLines, Sink& rSink, ChunkScanEnd& rEnd) {
    std::uint64_t iTagLines = rLines.iOpening | rLines.iClosed;
    std::uint64_t iEvery = iTagLines | rLines.iWhole;
    // Only the lines that end before the first rejected byte's line.
    const std::uint64_t iBefore = (rLines.iRejected & (0 - rLines.iRejected)) - 1;
    iTagLines &= iBefore;
    iEvery &= iBefore;
    for (;;) {
        const std::uint64_t iNext = rSink.WantsWholeLines() ? iEvery : iTagLines;
        if (iNext == 0) break;
        const std::uint64_t iUpTo = iNext ^ (iNext - 1);  // the lowest bit and those below
        iEvery &= ~iUpTo;
        iTagLines &= ~iUpTo;
        const auto iLine =
            static_cast<std::uint32_t>(iLines + Blocks::Count(rLines.iEnds & (iUpTo >> 1)) + 1);
        const std::uint64_t iBit = iNext & (0 - iNext);
        if ((rLines.iOpening & iBit) != 0)
            rSink.Open(iLine, iBase + static_cast<std::size_t>(__builtin_ctzll(iBit)));
        else if ((rLines.iClosed & iBit) != 0)
            rSink.Close(iLine);
        else
            rSink.Whole(iLine);
    }
    if (rLines.iRejected == 0) return true;
    rEnd.iLines = iLines + Blocks::Count(rLines.iEnds & iBefore) + 1;
    rEnd.eFail =
        RejectedLine(sLines, iBase + static_cast<std::size_t>(__builtin_ctzll(rLines.iRejected)));
    return false;
}

// ScanChunk with the blocks read one way.
template <class Blocks, class Sink>
XMLREADER_HOT_PATH ChunkScanEnd ScanBlocks(std::string_view sLines, Sink& rSink) {
    ChunkScanEnd oEnd;
    Carries oCarries;
    std::uint64_t iLines = 0;
    const std::size_t iSize = sLines.size();
    std::size_t iAt = 0;
    // The blocks are classified a batch at a time, then their tag lines told: the
    // classification keeps its carries in registers, away from the sink's calls.
    BlockLines aBatch[kBatchBlocks];
    while (iSize - iAt >= kBlockBytes) {
        const std::size_t iBlocks = std::min((iSize - iAt) / kBlockBytes, kBatchBlocks);
        Blocks::ClassifyBatch(sLines.data() + iAt, iBlocks, oCarries, aBatch);
        for (std::size_t i = 0; i < iBlocks; ++i, iAt += kBlockBytes) {
            const BlockLines& rLines = aBatch[i];
            if ((rLines.iOpening | rLines.iClosed | rLines.iWhole | rLines.iRejected) != 0 &&
                !TellBlock<Blocks>(rLines, iAt, iLines, sLines, rSink, oEnd))
                return oEnd;
            iLines += Blocks::Count(rLines.iEnds);
        }
    }
    // The last bytes, then line feeds: one ends a last line that has none; those after it are
    // not the chunk's.
    const std::size_t iLeft = iSize - iAt;
    const bool bUnended = iSize != 0 && sLines[iSize - 1] != '\n';
    const std::size_t iValidBytes = iLeft + (bUnended ? 1 : 0);
    if (iValidBytes != 0) {
        char aLast[kBlockBytes];
        std::memset(aLast, '\n', sizeof aLast);
        std::memcpy(aLast, sLines.data() + iAt, iLeft);
        const std::uint64_t iValid =
            iValidBytes >= kBlockBytes ? ~std::uint64_t{0} : (std::uint64_t{1} << iValidBytes) - 1;
        const BlockLines oLines = ClassifyBlock(Blocks::Read(aLast), iValid, oCarries);
        if (!TellBlock<Blocks>(oLines, iAt, iLines, sLines, rSink, oEnd)) return oEnd;
        iLines += Blocks::Count(oLines.iEnds);
    }
    oEnd.iLines = iLines;
    return oEnd;
}

// Interpret's consumer for ScanByLines: tells the sink what each line does.
template <class Sink>
struct LineTeller {
    static constexpr bool kNotes = false;
    Sink& rSink;
    std::uint32_t iLine = 0;
    std::size_t iLineEnd = 0;

    static XMLreaderLines::Phase GetPhase() { return XMLreaderLines::Phase::Inside; }
    void Open(std::string_view /*sName*/) { rSink.Open(iLine, iLineEnd); }
    void Value(std::string_view /*sName*/, std::string_view /*sValue*/) {
        if (rSink.WantsWholeLines()) rSink.Whole(iLine);
    }
    void Close() { rSink.Close(iLine); }
};

// ScanChunk a line at a time; the lines are views into sLines, which LineSource reads in place.
template <class Sink>
ChunkScanEnd ScanByLines(std::string_view sLines, Sink& rSink) {
    using Got = XMLreaderLines::LineSource::Got;
    XMLreaderLines::LineSource oLines(sLines);
    LineTeller<Sink> oTeller{rSink};
    ChunkScanEnd oEnd;
    std::string_view sLine;
    for (Got eGot; (eGot = oLines.Next(sLine)) != Got::End;) {
        ++oTeller.iLine;
        oTeller.iLineEnd = static_cast<std::size_t>(sLine.data() + sLine.size() - sLines.data());
        const XMLreaderLines::Status eLine =
            eGot == Got::ZeroByte ? XMLreaderLines::Status::ZeroByte
                                  : XMLreaderLines::Interpret(sLine, oLines.Readable(), oTeller);
        if (eLine != XMLreaderLines::Status::Ok) {
            oEnd.eFail = eLine;
            break;
        }
    }
    oEnd.iLines = oTeller.iLine;
    return oEnd;
}

template <class Sink>
ChunkScanEnd ScanByWords(std::string_view sLines, Sink& rSink) {
    return ScanBlocks<WordBlocks>(sLines, rSink);
}

template <class Sink>
ChunkScanEnd ScanByVectors(std::string_view sLines, Sink& rSink) {
    return ScanBlocks<VectorBlocks>(sLines, rSink);
}

#if defined(XMLREADER_CHUNK_SCAN_WIDE)
template <class Sink>
ChunkScanEnd ScanWide(std::string_view sLines, Sink& rSink) {
    return ScanBlocks<WideBlocks>(sLines, rSink);
}
#endif

}  // namespace chunkscan

// Classifies the lines of sLines (a chunk: whole lines, the last one maybe without its line
// feed) as Interpret does with an element open, up to the first rejected line, and tells the
// sink of each tag line in order, by its number in the chunk (from 1):
//   bool WantsWholeLines() const;   whether whole elements matter now (else they are not told)
//   void Open(std::uint32_t iLine, std::size_t iLineEnd);  an opening tag; see OpeningName
//   void Close(std::uint32_t iLine);                      a closing tag
//   void Whole(std::uint32_t iLine);                      a whole element
// Comment and declaration lines are not told. Answers the lines read and, if a line was
// rejected, why: the one that Interpret (or a zero byte in it) gives.
// eReading: how the blocks are read; WideVectors only where FastestReading() gives it.
template <class Sink>
ChunkScanEnd ScanChunk(std::string_view sLines, Sink& rSink, BlockReading eReading) {
#if defined(XMLREADER_CHUNK_SCAN_WIDE)
    if (eReading == BlockReading::WideVectors) return chunkscan::ScanWide(sLines, rSink);
#endif
    if (eReading == BlockReading::LineByLine) return chunkscan::ScanByLines(sLines, rSink);
    if (eReading == BlockReading::Words) return chunkscan::ScanByWords(sLines, rSink);
    return chunkscan::ScanByVectors(sLines, rSink);
}

template <class Sink>
ChunkScanEnd ScanChunk(std::string_view sLines, Sink& rSink) {
    return ScanChunk(sLines, rSink, FastestReading());
}

}  // namespace xmlreader::detail

#endif  // XMLREADER_LINES_CHUNK_SCAN_H
