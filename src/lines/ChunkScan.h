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

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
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
inline std::uint64_t VectorBits(__m128i vFlags, std::size_t iShift) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(vFlags))) << iShift;
}

// The 64 bytes at p, four vectors; zero bytes are rare, so they are looked for in all four at
// once first.
inline BlockBits ReadBlock(const char* p) {
    BlockBits oBits;
    const __m128i vFeed = _mm_set1_epi8('\n');
    const __m128i vBlank = _mm_set1_epi8(' ');
    const __m128i vTab = _mm_set1_epi8('\t');
    const __m128i vAngle = _mm_set1_epi8('<');
    const __m128i vSlash = _mm_set1_epi8('/');
    const __m128i vBang = _mm_set1_epi8('!');
    const __m128i vQuestion = _mm_set1_epi8('?');
    const __m128i vZero = _mm_setzero_si128();
    __m128i aBytes[4];
    __m128i vAnyZero = vZero;
    for (std::size_t i = 0; i < 4; ++i) {
        aBytes[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const __m128i vBytes = aBytes[i];
        const std::size_t iShift = 16 * i;
        oBits.iFeeds |= VectorBits(_mm_cmpeq_epi8(vBytes, vFeed), iShift);
        oBits.iBlanks |= VectorBits(
            _mm_or_si128(_mm_cmpeq_epi8(vBytes, vBlank), _mm_cmpeq_epi8(vBytes, vTab)), iShift);
        oBits.iAngles |= VectorBits(_mm_cmpeq_epi8(vBytes, vAngle), iShift);
        oBits.iSlashes |= VectorBits(_mm_cmpeq_epi8(vBytes, vSlash), iShift);
        oBits.iMarks |= VectorBits(
            _mm_or_si128(_mm_cmpeq_epi8(vBytes, vBang), _mm_cmpeq_epi8(vBytes, vQuestion)), iShift);
        vAnyZero = _mm_or_si128(vAnyZero, _mm_cmpeq_epi8(vBytes, vZero));
    }
    if (_mm_movemask_epi8(vAnyZero) != 0)
        for (std::size_t i = 0; i < 4; ++i)
            oBits.iZeros |= VectorBits(_mm_cmpeq_epi8(aBytes[i], vZero), 16 * i);
    return oBits;
}
#else
inline BlockBits ReadBlock(const char* p) { return ReadBlockByWords(p); }
#endif

inline unsigned CountBits(std::uint64_t i) {
#if defined(__POPCNT__)
    return static_cast<unsigned>(__builtin_popcountll(i));
#else
    i -= (i >> 1) & 0x5555555555555555U;
    i = (i & 0x3333333333333333U) + ((i >> 2) & 0x3333333333333333U);
    i = (i + (i >> 4)) & 0x0F0F0F0F0F0F0F0FU;
    return static_cast<unsigned>((i * 0x0101010101010101U) >> 56);
#endif
}

// a + b + rCarry, with rCarry set to what goes out of the top bit.
inline std::uint64_t AddCarrying(std::uint64_t a, std::uint64_t b, std::uint64_t& rCarry) {
    const std::uint64_t iSum = a + b;
    const std::uint64_t iTotal = iSum + rCarry;
    rCarry = static_cast<std::uint64_t>(iSum < a) | static_cast<std::uint64_t>(iTotal < iSum);
    return iTotal;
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
    XMLreaderLines::Phase GetPhase() const { return XMLreaderLines::Phase::Inside; }
    void Open(std::string_view) {}
    void Value(std::string_view, std::string_view) {}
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
    std::uint64_t iLines = 0;      // the lines ended before it
};

// Classifies the lines of one block (at iBase in the chunk) and gives their tag lines to the
// sink; iValid masks the bytes that are the chunk's. False once a line is rejected.
template <class Sink>
XMLREADER_HOT_PATH bool ScanBlock(const BlockBits& rBits, std::uint64_t iValid, std::size_t iBase,
                                  std::string_view sLines, Carries& rCarries, Sink& rSink,
                                  ChunkScanEnd& rEnd) {
    const std::uint64_t iFeeds = rBits.iFeeds;
    const std::uint64_t iStarts = (iFeeds << 1) | rCarries.iLineStart;
    rCarries.iLineStart = iFeeds >> 63;
    // A start on a blank carries through its run to the line's first other byte.
    const std::uint64_t iBlanks = rBits.iBlanks;
    const std::uint64_t iFirst =
        (AddCarrying(iBlanks, iStarts & iBlanks, rCarries.iIndent) | iStarts) & ~iBlanks;
    const std::uint64_t iTags = iFirst & rBits.iAngles;
    const std::uint64_t iSeconds = (iTags << 1) | rCarries.iTag;
    rCarries.iTag = iTags >> 63;
    const std::uint64_t iClosing = iSeconds & rBits.iSlashes;
    const std::uint64_t iHeads = iSeconds & ~(rBits.iSlashes | rBits.iMarks);
    // From the second byte of an opening or whole line to the first '<' or line feed.
    const std::uint64_t iInHead = ~(rBits.iAngles | iFeeds);
    const std::uint64_t iHeadEnds =
        (AddCarrying(iInHead, iHeads & iInHead, rCarries.iHead) | iHeads) & ~iInHead;
    const std::uint64_t iOpening = iHeadEnds & iFeeds & iValid;
    // Closing and whole lines carried to their line feeds.
    const std::uint64_t iInLine = ~iFeeds;
    const std::uint64_t iClosed =
        AddCarrying(iInLine, iClosing, rCarries.iClosing) & iFeeds & iValid;
    const std::uint64_t iWhole =
        AddCarrying(iInLine, iHeadEnds & rBits.iAngles, rCarries.iWhole) & iFeeds & iValid;
    // A first byte that is not '<' (a line feed: a blank line), or a zero byte anywhere.
    std::uint64_t iRejected = ((iFirst & ~rBits.iAngles) | rBits.iZeros) & iValid;
    const std::uint64_t iEnds = iFeeds & iValid;

    std::uint64_t iTagLines = iOpening | iClosed;
    std::uint64_t iEvery = iTagLines | iWhole;
    if (iRejected != 0) {
        // Only the lines that end before the first rejected byte's line.
        const std::uint64_t iBefore = (iRejected & (0 - iRejected)) - 1;
        iTagLines &= iBefore;
        iEvery &= iBefore;
    }
    for (;;) {
        const std::uint64_t iNext = rSink.WantsWholeLines() ? iEvery : iTagLines;
        if (iNext == 0) break;
        const std::uint64_t iUpTo = iNext ^ (iNext - 1);  // the lowest bit and those below
        iEvery &= ~iUpTo;
        iTagLines &= ~iUpTo;
        const auto iLine =
            static_cast<std::uint32_t>(rCarries.iLines + CountBits(iEnds & (iUpTo >> 1)) + 1);
        const std::uint64_t iBit = iNext & (0 - iNext);
        if ((iOpening & iBit) != 0)
            rSink.Open(iLine, iBase + static_cast<std::size_t>(__builtin_ctzll(iBit)));
        else if ((iClosed & iBit) != 0)
            rSink.Close(iLine);
        else
            rSink.Whole(iLine);
    }
    if (iRejected != 0) {
        const std::uint64_t iBefore = (iRejected & (0 - iRejected)) - 1;
        rEnd.iLines = rCarries.iLines + CountBits(iEnds & iBefore) + 1;
        rEnd.eFail =
            RejectedLine(sLines, iBase + static_cast<std::size_t>(__builtin_ctzll(iRejected)));
        return false;
    }
    rCarries.iLines += CountBits(iEnds);
    return true;
}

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
template <class Sink>
ChunkScanEnd ScanChunk(std::string_view sLines, Sink& rSink) {
    ChunkScanEnd oEnd;
    chunkscan::Carries oCarries;
    const std::size_t iSize = sLines.size();
    std::size_t iAt = 0;
    for (; iSize - iAt >= kBlockBytes; iAt += kBlockBytes)
        if (!chunkscan::ScanBlock(ReadBlock(sLines.data() + iAt), ~std::uint64_t{0}, iAt, sLines,
                                  oCarries, rSink, oEnd))
            return oEnd;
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
        if (!chunkscan::ScanBlock(ReadBlock(aLast), iValid, iAt, sLines, oCarries, rSink, oEnd))
            return oEnd;
    }
    oEnd.iLines = oCarries.iLines;
    return oEnd;
}

}  // namespace xmlreader::detail

#endif  // XMLREADER_LINES_CHUNK_SCAN_H
