// SPDX-License-Identifier: MIT
// ChunkScan against the grammar: for every chunk, the tag lines it tells (their numbers, kinds
// and the names of the opening ones), the lines it counts and the rejected line with its
// outcome must be those of LineSource and Interpret with an element open. Lines of every class,
// carriage returns, tabs, '<' and '>' anywhere, zero bytes, lengths around the vectors and the
// 64-byte blocks, each line alone and behind lines that move it across a block's edge; then
// random chunks, and a sink that takes whole elements only at times, as the engine's does.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/Escape.h"
#include "lines/ChunkScan.h"
#include "lines/Lines.h"

namespace {

using xmlreader::detail::BlockReading;
using xmlreader::detail::ChunkScanEnd;
using XMLreaderLines::Status;

enum class Kind { Open, Close, Whole };

struct TagLine {
    std::uint32_t iLine;
    Kind eKind;
    std::string sName;  // Open: the element's name

    bool operator==(const TagLine& rOther) const {
        return iLine == rOther.iLine && eKind == rOther.eKind && sName == rOther.sName;
    }
};

[[maybe_unused]] void PrintTo(const TagLine& rTag, std::ostream* pOut) {
    *pOut << "line " << rTag.iLine << " " << static_cast<int>(rTag.eKind) << " '" << rTag.sName << "'";
}

struct Scan {
    std::vector<TagLine> vTags;
    std::uint64_t iLines = 0;
    Status eFail = Status::Ok;

    bool operator==(const Scan& rOther) const {
        return vTags == rOther.vTags && iLines == rOther.iLines && eFail == rOther.eFail;
    }
};

[[maybe_unused]] void PrintTo(const Scan& rScan, std::ostream* pOut) {
    *pOut << rScan.iLines << " lines, status " << static_cast<int>(rScan.eFail) << ", tags:";
    for (const TagLine& rTag : rScan.vTags) {
        *pOut << "\n  ";
        PrintTo(rTag, pOut);
    }
}

// Whole elements matter to the engine only when no element the chunk opened is open: bOnlyAtTop
// takes them as it does.
struct Told {
    bool bOnlyAtTop;
    std::int64_t iDepth = 0;

    bool Wants(Kind eKind) const { return eKind != Kind::Whole || !bOnlyAtTop || iDepth <= 0; }
    void Took(Kind eKind) { iDepth += eKind == Kind::Open ? 1 : eKind == Kind::Close ? -1 : 0; }
};

// The grammar's account: LineSource and Interpret, an element open.
struct GrammarLines {
    static constexpr bool kNotes = false;
    Scan& rScan;
    Told& rTold;
    std::uint32_t iLine = 0;

    static XMLreaderLines::Phase GetPhase() { return XMLreaderLines::Phase::Inside; }
    void Add(Kind eKind, std::string_view sName) {
        if (!rTold.Wants(eKind)) return;
        rScan.vTags.push_back({iLine, eKind, std::string(sName)});
        rTold.Took(eKind);
    }
    void Open(std::string_view sName) { Add(Kind::Open, sName); }
    void Value(std::string_view /*sName*/, std::string_view /*sValue*/) { Add(Kind::Whole, {}); }
    void Close() { Add(Kind::Close, {}); }
};

Scan ByGrammar(std::string_view sChunk, bool bOnlyAtTop) {
    using Got = XMLreaderLines::LineSource::Got;
    Scan oScan;
    Told oTold{bOnlyAtTop};
    XMLreaderLines::LineSource oLines(sChunk);
    GrammarLines oConsumer{oScan, oTold};
    std::string_view sLine;
    for (Got eGot; (eGot = oLines.Next(sLine)) != Got::End;) {
        ++oConsumer.iLine;
        const Status eLine =
            eGot == Got::ZeroByte ? Status::ZeroByte : XMLreaderLines::Interpret(sLine, oLines.Readable(), oConsumer);
        if (eLine != Status::Ok) {
            oScan.eFail = eLine;
            break;
        }
    }
    oScan.iLines = oConsumer.iLine;
    return oScan;
}

struct ScanSink {
    std::string_view sChunk;
    Scan& rScan;
    Told& rTold;

    bool WantsWholeLines() const { return rTold.Wants(Kind::Whole); }
    void Add(std::uint32_t iLine, Kind eKind, std::string_view sName) {
        rScan.vTags.push_back({iLine, eKind, std::string(sName)});
        rTold.Took(eKind);
    }
    void Open(std::uint32_t iLine, std::size_t iLineEnd) {
        Add(iLine, Kind::Open, xmlreader::detail::OpeningName(sChunk, iLineEnd));
    }
    void Close(std::uint32_t iLine) { Add(iLine, Kind::Close, {}); }
    void Whole(std::uint32_t iLine) { Add(iLine, Kind::Whole, {}); }
};

Scan ByChunkScan(std::string_view sChunk, bool bOnlyAtTop, BlockReading eReading) {
    Scan oScan;
    Told oTold{bOnlyAtTop};
    ScanSink oSink{sChunk, oScan, oTold};
    const ChunkScanEnd oEnd = xmlreader::detail::ScanChunk(sChunk, oSink, eReading);
    oScan.iLines = oEnd.iLines;
    oScan.eFail = oEnd.eFail;
    return oScan;
}

// Every way of reading blocks that the processor has.
std::vector<BlockReading> Readings() {
    std::vector<BlockReading> vReadings = {BlockReading::LineByLine, BlockReading::Words, BlockReading::Vectors};
    // cppcheck-suppress knownConditionTrueFalse
    if (xmlreader::detail::FastestReading() == BlockReading::WideVectors)
        vReadings.push_back(BlockReading::WideVectors);
    return vReadings;
}

// The chunk is copied to memory of its own size, so that AddressSanitizer finds a read past it.
void ExpectSame(const std::string& sChunk, const std::string& sCase) {
    const std::unique_ptr<char[]> pCopy(new char[sChunk.size() + 1]);
    std::memcpy(pCopy.get(), sChunk.data(), sChunk.size());
    const std::string_view sExact(pCopy.get(), sChunk.size());
    for (const bool bOnlyAtTop : {false, true}) {
        const Scan oExpected = ByGrammar(sExact, bOnlyAtTop);
        for (const BlockReading eReading : Readings())
            ASSERT_EQ(ByChunkScan(sExact, bOnlyAtTop, eReading), oExpected)
                << sCase << (bOnlyAtTop ? ", whole elements at the top only" : "") << ", blocks read "
                << static_cast<int>(eReading) << ": '" << xmlreader::detail::Shown(sChunk, false) << "'";
    }
}

std::vector<std::string> TrickyLines() {
    using namespace std::string_literals;
    std::vector<std::string> vLines = {
        "", " ", "\t", " \t \t", "\r", " \r", "\r ", "x", "  x", "x<a>", ">", "/", "!",
        // opening tags
        "<", " <", "\t<", "<a", "<a>", "<a >", "<a\t>", "<a b='1'>", "<a/>", "<a />", "<a>>", "<>", "< a>", "<a>  \t",
        "\t\t<a>", "<a>\r", "<\r", "<a\r>", "<a>x", "<a>x>", "<a\t\tb>", "<a>   </a", "<?", "<!", "<a!", "<a?", "<a/",
        // whole elements
        "<<", "<a<", "<a><b>", "<a>x</a>", "<a>x</b>", "<a>x</a>\r", "  <a>x</a>  ", "<a b>x</a>", "<a>x<", "<>x</>",
        "<a><", "< <", "<a>x</a><b>y</b>",
        // closing tags, skipped lines
        "</", "</a>", " </a>", "</a", "</a><b>", "</\r", "</>", "<!-- c -->", "<?xml?>", "<!-- <a> -->", "<?pi <b>?>",
        "<!\r", "<!DOCTYPE r>", " \t<!-- -->",
        // zero bytes
        "\0"s, " \0"s, "<\0"s, "x\0"s, "<a\0>"s, "<a>\0</a>"s, "</\0a>"s, "<!\0"s, "\0<a>"s, "\t\0"s, "<a>x</a>\0"s};
    // Lengths around the vectors and the blocks.
    for (std::size_t n = 0; n <= 70; ++n) {
        const std::string sRun(n, 'n');
        vLines.push_back("<" + sRun + ">");
        vLines.push_back("<" + sRun);
        vLines.push_back("<v>" + sRun + "</v>");
        vLines.push_back("</" + sRun + ">");
        vLines.push_back(std::string(n, ' ') + "<a>");
        vLines.push_back(std::string(n, '\t') + "</a>");
        vLines.push_back(std::string(n, ' '));
        vLines.push_back(std::string(n, ' ') + "t");
        vLines.push_back("<!--" + sRun + "-->");
        vLines.push_back("<" + sRun + " x='<'>");
        vLines.push_back("<a>" + sRun + "<");
    }
    // A zero byte at every place of a line longer than a block.
    const std::string sLong = "  <long>" + std::string(60, 'z') + "</long>";
    for (std::size_t i = 0; i <= sLong.size(); ++i) {
        std::string sLine = sLong;
        sLine.insert(i, 1, '\0');
        vLines.push_back(sLine);
    }
    return vLines;
}

TEST(ChunkScan, EachLineAsTheGrammarTakesIt) {
    const std::vector<std::string> vLines = TrickyLines();
    for (std::size_t i = 0; i < vLines.size(); ++i) {
        const std::string& sLine = vLines[i];
        const std::string sCase = "line " + std::to_string(i);
        ASSERT_NO_FATAL_FAILURE(ExpectSame(sLine, sCase + " alone, no line feed"));
        ASSERT_NO_FATAL_FAILURE(ExpectSame(sLine + "\n", sCase + " alone"));
        ASSERT_NO_FATAL_FAILURE(ExpectSame(sLine + "\n<a>\n", sCase + ", a line after"));
        // Behind lines that put it at every offset of a block and across its edge.
        for (std::size_t iShift = 1; iShift <= 130; iShift += iShift < 70 ? 1 : 7) {
            const std::string sBefore = "<b>" + std::string(iShift - 1, '\t') + "\n";
            const std::string sAt = sCase + " at " + std::to_string(iShift);
            ASSERT_NO_FATAL_FAILURE(ExpectSame(sBefore + sLine, sAt));
            ASSERT_NO_FATAL_FAILURE(ExpectSame(sBefore + sLine + "\n</b>\n", sAt + ", then a close"));
        }
    }
}

// Lines drawn from the bytes that matter, mostly tag lines, many to a block or across several.
TEST(ChunkScan, RandomChunksAsTheGrammarTakesThem) {
    std::mt19937 oRandom(20250107);
    const char aBytes[] = {' ', '\t', '\r', '<', '>', '/', '!', '?', 'a', 'b', '\0'};
    const auto Pick = [&](unsigned iRange) { return static_cast<unsigned>(oRandom() % iRange); };
    for (int iChunk = 0; iChunk < 6000; ++iChunk) {
        std::string sChunk;
        const unsigned iLines = Pick(iChunk % 3 == 0 ? 80 : 12);
        for (unsigned iLine = 0; iLine < iLines; ++iLine) {
            sChunk.append(Pick(4) == 0 ? Pick(20) : Pick(3), Pick(2) == 0 ? ' ' : '\t');
            if (Pick(8) != 0) sChunk += '<';
            const unsigned iLength = Pick(4) == 0 ? Pick(140) : Pick(12);
            for (unsigned i = 0; i < iLength; ++i) {
                const unsigned iByte = Pick(iChunk % 5 == 0 ? sizeof aBytes : sizeof aBytes - 1);
                sChunk += Pick(3) == 0 ? aBytes[iByte] : 'n';
            }
            if (iLine + 1 < iLines || Pick(3) != 0) sChunk += '\n';
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSame(sChunk, "chunk " + std::to_string(iChunk)));
    }
}

// The blocks read by vectors of each width and by words hold the same bits.
TEST(ChunkScan, BlockBitsByVectorsAndByWords) {
    std::mt19937 oRandom(7);
    const char aBytes[] = {' ', '\t', '\n', '\r', '<', '>', '/', '!', '?', 'a', '\0', '\x80', '\xff'};
    char aBlock[xmlreader::detail::kBlockBytes];
    for (int iRound = 0; iRound < 20000; ++iRound) {
        for (char& c : aBlock) c = iRound % 2 == 0 ? aBytes[oRandom() % sizeof aBytes] : static_cast<char>(oRandom());
        const xmlreader::detail::BlockBits oWords = xmlreader::detail::ReadBlockByWords(aBlock);
        std::vector<xmlreader::detail::BlockBits> vVectors = {xmlreader::detail::ReadBlock(aBlock)};
#if defined(XMLREADER_CHUNK_SCAN_WIDE)
        // cppcheck-suppress knownConditionTrueFalse
        if (xmlreader::detail::FastestReading() == BlockReading::WideVectors)
            vVectors.push_back(xmlreader::detail::chunkscan::WideBlocks::Read(aBlock));
#endif
        for (const xmlreader::detail::BlockBits& rVectors : vVectors) {
            ASSERT_EQ(rVectors.iFeeds, oWords.iFeeds);
            ASSERT_EQ(rVectors.iBlanks, oWords.iBlanks);
            ASSERT_EQ(rVectors.iAngles, oWords.iAngles);
            ASSERT_EQ(rVectors.iSlashes, oWords.iSlashes);
            ASSERT_EQ(rVectors.iMarks, oWords.iMarks);
            ASSERT_EQ(rVectors.iZeros, oWords.iZeros);
        }
    }
}

}  // namespace
