// SPDX-License-Identifier: MIT
// libFuzzer target: the check of a file on several threads (CheckDescriptor) and the classifier
// of its chunks (ChunkScan) against the one-thread readings. The first byte of the input picks
// the chunk size (1 to 128 bytes) and the threads (1 or 3); the rest is the document.
//
// The document is classified as one chunk by ChunkScan, reading it each way the processor has (a
// line at a time, blocks by words, by vectors), and by LineSource and Interpret with an element
// open: the tag lines told (line, kind, the name of an opening tag), with whole elements told
// always and, in a second pass, only while no element the chunk opened is open (as the engine asks
// for them), the lines counted and the rejected line's outcome must be the same. Then the document,
// written to a file, is checked by CheckDescriptor in chunks of the size picked: its status, error
// line, innermost element left open and lines read must be those of XMLStream reading the same
// bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "XMLreader.h"
#include "common/Descriptor.h"
#include "lines/ChunkScan.h"
#include "lines/Lines.h"
#include "lines/ParallelCheck.h"
#include "tree/LineOutcome.h"

namespace {

using xmlreader::detail::BlockReading;
using XMLreaderLines::Status;

[[noreturn]] void Fail(const std::string& sWhat) {
    std::fprintf(stderr, "fuzz_check: %s\n", sWhat.c_str());
    std::abort();
}

// ---- The classifier against the grammar -------------------------------------------------------

enum class Kind { Open, Close, Whole };

struct TagLine {
    std::uint32_t iLine;
    Kind eKind;
    std::string_view sName;

    bool operator==(const TagLine& rOther) const {
        return iLine == rOther.iLine && eKind == rOther.eKind && sName == rOther.sName;
    }
};

struct Scan {
    std::vector<TagLine> vTags;
    std::uint64_t iLines = 0;
    Status eFail = Status::Ok;
};

// Whole elements always, or only while no element the chunk opened is open.
struct Told {
    bool bOnlyAtTop;
    std::int64_t iDepth = 0;

    bool Wants(Kind eKind) const { return eKind != Kind::Whole || !bOnlyAtTop || iDepth <= 0; }
    void Took(Kind eKind) { iDepth += eKind == Kind::Open ? 1 : eKind == Kind::Close ? -1 : 0; }
};

struct GrammarLines {
    static constexpr bool kNotes = false;
    Scan& rScan;
    Told& rTold;
    std::uint32_t iLine = 0;

    static XMLreaderLines::Phase GetPhase() { return XMLreaderLines::Phase::Inside; }
    void Add(Kind eKind, std::string_view sName) {
        if (!rTold.Wants(eKind)) return;
        rScan.vTags.push_back({iLine, eKind, sName});
        rTold.Took(eKind);
    }
    void Open(std::string_view sName) { Add(Kind::Open, sName); }
    void Value(std::string_view /*sName*/, std::string_view /*sValue*/) { Add(Kind::Whole, {}); }
    void Close() { Add(Kind::Close, {}); }
};

// The names are views into sText, which LineSource reads in place.
Scan ByGrammar(std::string_view sText, bool bOnlyAtTop) {
    using Got = XMLreaderLines::LineSource::Got;
    Scan oScan;
    Told oTold{bOnlyAtTop};
    XMLreaderLines::LineSource oLines(sText);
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
    std::string_view sText;
    Scan& rScan;
    Told& rTold;

    bool WantsWholeLines() const { return rTold.Wants(Kind::Whole); }
    void Add(std::uint32_t iLine, Kind eKind, std::string_view sName) {
        rScan.vTags.push_back({iLine, eKind, sName});
        rTold.Took(eKind);
    }
    void Open(std::uint32_t iLine, std::size_t iLineEnd) {
        Add(iLine, Kind::Open, xmlreader::detail::OpeningName(sText, iLineEnd));
    }
    void Close(std::uint32_t iLine) { Add(iLine, Kind::Close, {}); }
    void Whole(std::uint32_t iLine) { Add(iLine, Kind::Whole, {}); }
};

Scan ByChunkScan(std::string_view sText, bool bOnlyAtTop, BlockReading eReading) {
    Scan oScan;
    Told oTold{bOnlyAtTop};
    ScanSink oSink{sText, oScan, oTold};
    const xmlreader::detail::ChunkScanEnd oEnd = xmlreader::detail::ScanChunk(sText, oSink, eReading);
    oScan.iLines = oEnd.iLines;
    oScan.eFail = oEnd.eFail;
    return oScan;
}

void CompareScans(std::string_view sText) {
    std::vector<BlockReading> vReadings = {BlockReading::LineByLine, BlockReading::Words, BlockReading::Vectors};
    // cppcheck-suppress knownConditionTrueFalse
    if (xmlreader::detail::FastestReading() == BlockReading::WideVectors)
        vReadings.push_back(BlockReading::WideVectors);
    for (const bool bOnlyAtTop : {false, true}) {
        const Scan oExpected = ByGrammar(sText, bOnlyAtTop);
        for (const BlockReading eReading : vReadings) {
            const Scan oScan = ByChunkScan(sText, bOnlyAtTop, eReading);
            const std::string sHow = " (blocks read " + std::to_string(static_cast<int>(eReading)) +
                                     (bOnlyAtTop ? ", whole elements at the top only)" : ")");
            if (oScan.iLines != oExpected.iLines || oScan.eFail != oExpected.eFail)
                Fail("ChunkScan read " + std::to_string(oScan.iLines) + " lines, status " +
                     std::to_string(static_cast<int>(oScan.eFail)) + "; the grammar " +
                     std::to_string(oExpected.iLines) + ", status " +
                     std::to_string(static_cast<int>(oExpected.eFail)) + sHow);
            if (oScan.vTags.size() != oExpected.vTags.size())
                Fail("ChunkScan told " + std::to_string(oScan.vTags.size()) + " tag lines, the grammar " +
                     std::to_string(oExpected.vTags.size()) + sHow);
            for (std::size_t i = 0; i < oScan.vTags.size(); ++i)
                if (!(oScan.vTags[i] == oExpected.vTags[i]))
                    Fail("tag line " + std::to_string(i) + " differs: ChunkScan's is line " +
                         std::to_string(oScan.vTags[i].iLine) + ", the grammar's line " +
                         std::to_string(oExpected.vTags[i].iLine) + sHow);
        }
    }
}

// ---- The engine against XMLStream ---------------------------------------------------------------

// The file the engine is given, in $TMPDIR, /dev/shm or /tmp.
class InputFile {
public:
    InputFile() {
        const char* pTmp = std::getenv("TMPDIR");
        std::string sDir = pTmp != nullptr && *pTmp != '\0' ? pTmp : "";
        if (sDir.empty()) sDir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        sPath = sDir + "/xmlreader-fuzz-check-XXXXXX";
        iFd = mkstemp(sPath.data());
        if (iFd < 0) Fail("cannot create a file in " + sDir);
    }
    ~InputFile() {
        close(iFd);
        unlink(sPath.c_str());
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    void Write(std::string_view sContent) const {
        if (ftruncate(iFd, 0) != 0) Fail("ftruncate");
        std::size_t iDone = 0;
        while (iDone < sContent.size()) {
            const ssize_t iWritten =
                pwrite(iFd, sContent.data() + iDone, sContent.size() - iDone, static_cast<off_t>(iDone));
            if (iWritten <= 0) Fail("pwrite");
            iDone += static_cast<std::size_t>(iWritten);
        }
    }
    const std::string& Path() const { return sPath; }

private:
    std::string sPath;
    int iFd = -1;
};

void CompareCheck(std::string_view sText, std::size_t iChunk, unsigned iThreads) {
    static const InputFile oFile;
    oFile.Write(sText);
    xmlreader::detail::SetChunkBytesForTests(iChunk);
    const xmlreader::detail::Descriptor oRead(::open(oFile.Path().c_str(), O_RDONLY | O_CLOEXEC));
    if (oRead.Get() < 0) Fail("cannot open " + oFile.Path());
    const xmlreader::detail::CheckOutcome oOutcome = xmlreader::detail::CheckDescriptor(oRead.Get(), iThreads);

    XMLStream oStream = XMLStream::FromText(sText);
    while (oStream.Next() != XMLStream::Event::End) {}
    const std::string sWhere =
        " (chunks of " + std::to_string(iChunk) + " bytes, " + std::to_string(iThreads) + " threads)";
    const XMLRdr::Status eStatus = XMLreaderLines::ToPublic(oOutcome.eStatus);
    if (eStatus != oStream.GetStatus())
        Fail("status " + std::to_string(static_cast<int>(eStatus)) + ", XMLStream's " +
             std::to_string(static_cast<int>(oStream.GetStatus())) + sWhere);
    if (oOutcome.iErrorLine != oStream.GetErrorLine())
        Fail("error line " + std::to_string(oOutcome.iErrorLine) + ", XMLStream's " +
             std::to_string(oStream.GetErrorLine()) + sWhere);
    const std::string sText2 = XMLreaderLines::ErrorText(oOutcome.eStatus, oOutcome.iErrno, oOutcome.sOpenName);
    if (sText2 != oStream.GetErrorText())
        Fail("error text '" + sText2 + "', XMLStream's '" + oStream.GetErrorText() + "'" + sWhere);
    if (oOutcome.eStatus == Status::Ok && oOutcome.iLines != oStream.GetLine())
        Fail(std::to_string(oOutcome.iLines) + " lines, XMLStream " + std::to_string(oStream.GetLine()) + sWhere);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t iSize) {
    if (iSize == 0) return 0;
    const std::size_t iChunk = 1 + (pData[0] & 0x7F);
    const unsigned iThreads = (pData[0] & 0x80) != 0 ? 3 : 1;
    // A copy of the exact size, so that AddressSanitizer sees a read past the document.
    const std::size_t iBytes = iSize - 1;
    const std::unique_ptr<char[]> pText(new char[iBytes == 0 ? 1 : iBytes]);
    if (iBytes != 0) std::memcpy(pText.get(), pData + 1, iBytes);
    const std::string_view sText(pText.get(), iBytes);
    CompareScans(sText);
    CompareCheck(sText, iChunk, iThreads);
    return 0;
}
