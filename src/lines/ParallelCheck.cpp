// SPDX-License-Identifier: MIT
#include "lines/ParallelCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/Threads.h"
#include "lines/ChunkFile.h"
#include "lines/ChunkScan.h"

namespace xmlreader::detail {

namespace {

using XMLreaderLines::Interpret;
using XMLreaderLines::LineSource;
using XMLreaderLines::Phase;
using XMLreaderLines::Status;

// The chunks a thread may have in flight: read, classified or waiting to be joined.
constexpr std::size_t kChunksPerThread = 2;

std::atomic<std::size_t> iChunkBytesSetting{kChunkBytes};
std::atomic<ReadAtFunction> pReadAtSetting{nullptr};

// An element opened in a chunk and still open at its end: its line in the chunk, and where its
// name begins in the chunk's packed names.
struct OpenEntry {
    std::uint32_t iLine;
    std::size_t iNameBegin;
};

// What a chunk's lines say, whatever the depth the chunk starts at. Lines are counted from 1 in
// the chunk; 0 is none. A tag line (an opening or closing tag, a whole element) is the only kind
// whose fate depends on the depth, and it fails exactly when it comes at depth 0 and is not the
// root's opening tag: with the chunk starting at depth D > 0, at the first tag line at relative
// depth -D; at depth 0, at the first tag line, unless that opens the root of a file that had
// none yet, and then at the second tag line at depth 0.
struct ChunkResult {
    std::uint64_t iLines = 0;  // up to the rejected line, if any
    // [k]: the first tag line at relative depth -k. Depth moves by one a tag, so these are
    // found in order, each at the first line that reaches a new minimum.
    std::vector<std::uint32_t> vLevelLines;
    bool bFirstTagOpens = false;
    std::uint32_t iSecondAtZero = 0;  // the second tag line at relative depth 0
    // The first line rejected whatever the depth: blank, text, a zero byte.
    std::uint32_t iFailLine = 0;
    Status eFail = Status::Ok;
    std::uint64_t iBelow = 0;  // elements open at the chunk's start that it closes
    bool bOpened = false;      // an element opened in the chunk
    // The elements opened in the chunk and still open at its end, outermost first.
    std::string sOpenNames;
    std::vector<OpenEntry> vOpen;
    bool bEnd = false;  // the file ends in this chunk
    bool bReadFailed = false;
    int iErrno = 0;

    void Clear() {
        iLines = 0;
        vLevelLines.clear();
        bFirstTagOpens = false;
        iSecondAtZero = iFailLine = 0;
        eFail = Status::Ok;
        iBelow = 0;
        bOpened = false;
        sOpenNames.clear();
        vOpen.clear();
        bEnd = bReadFailed = false;
        iErrno = 0;
    }
};

// The elements opened in a chunk and still open while it is classified: where each one's line
// ends in the chunk, and its line.
using OpenStack = std::vector<std::pair<std::size_t, std::uint32_t>>;

// What a chunk's tag lines say, every line taken as if an element were open: what the depth
// would decide is recorded for the join.
struct ChunkLines {
    ChunkResult& rResult;
    OpenStack& vStack;

    // Whether a tag line here is recorded: inside an element the chunk opened, a tag line is
    // fine at any depth; outside, only the first at each level and the second at level 0 count.
    bool Counts() const {
        return vStack.empty() && (rResult.iBelow == rResult.vLevelLines.size() ||
                                  (rResult.iBelow == 0 && rResult.iSecondAtZero == 0));
    }
    // A whole element changes the depth of nothing: it matters only where it is recorded.
    bool WantsWholeLines() const { return Counts(); }
    void Tag(std::uint32_t iLine, bool bOpens) {
        if (!Counts()) return;
        if (rResult.iBelow == rResult.vLevelLines.size()) {
            if (rResult.vLevelLines.empty()) rResult.bFirstTagOpens = bOpens;
            rResult.vLevelLines.push_back(iLine);
        } else {
            rResult.iSecondAtZero = iLine;
        }
    }
    void Open(std::uint32_t iLine, std::size_t iLineEnd) {
        Tag(iLine, true);
        vStack.emplace_back(iLineEnd, iLine);
        rResult.bOpened = true;
    }
    void Whole(std::uint32_t iLine) { Tag(iLine, false); }
    void Close(std::uint32_t iLine) {
        Tag(iLine, false);
        if (!vStack.empty())
            vStack.pop_back();
        else
            ++rResult.iBelow;
    }
};

// Classifies the chunks one thread reads, with its buffers kept from one chunk to the next.
class ChunkReader {
public:
    ChunkReader(int iFdToRead, off_t iBaseOffset, std::size_t iChunk, ReadAtFunction pRead)
        : oFile(iFdToRead, iBaseOffset, iChunk, pRead) {}

    void Read(std::uint64_t iIndex, ChunkResult& rResult) {
        rResult.Clear();
        const FileChunk oChunk = oFile.Read(iIndex);
        rResult.bEnd = oChunk.bEnd;
        if (oChunk.bNoLineStarts) {
            rResult.bReadFailed = oChunk.bReadFailed;
            rResult.iErrno = oChunk.iErrno;
            return;
        }
        Classify(oChunk.sLines, rResult);
        if (oChunk.bReadFailed) {
            // A zero byte in the line the failure cut is found before the failure, as the
            // one-thread reading finds it in the block it read.
            if (rResult.eFail == Status::Ok && oChunk.bZeroInCutLine) {
                rResult.eFail = Status::ZeroByte;
                rResult.iFailLine = static_cast<std::uint32_t>(rResult.iLines + 1);
            }
            rResult.bReadFailed = true;
            rResult.iErrno = oChunk.iErrno;
        }
    }

private:
    void Classify(std::string_view sLines, ChunkResult& rResult) {
        vStack.clear();
        ChunkLines oLines{rResult, vStack};
        const ChunkScanEnd oEnd = ScanChunk(sLines, oLines);
        rResult.iLines = oEnd.iLines;
        if (oEnd.eFail != Status::Ok) {
            rResult.eFail = oEnd.eFail;
            rResult.iFailLine = static_cast<std::uint32_t>(oEnd.iLines);
            return;  // the chunk's end matters no more
        }
        for (const auto& [iLineEnd, iLine] : vStack) {
            rResult.vOpen.push_back({iLine, rResult.sOpenNames.size()});
            rResult.sOpenNames.append(OpeningName(sLines, iLineEnd));
        }
    }

    ChunkFile oFile;
    OpenStack vStack;
};

// The elements still open after the chunks joined so far, as runs of each chunk's own: the
// innermost open element at the end is the last of the last run.
struct OpenRun {
    std::string sNames;
    std::vector<OpenEntry> vOpen;
    std::uint64_t iFirstLine;  // the line before the chunk's first
    std::size_t iCount;        // of vOpen, still open
};

// One check on several threads: they take chunks in file order, at most kChunksPerThread each
// ahead of the join, and whoever finishes the chunk next to be joined joins it, and those after
// it that are ready.
class ParallelRun {
public:
    ParallelRun(int iFdToRead, off_t iBaseOffset, std::size_t iChunk, unsigned iThreadCount)
        : iFd(iFdToRead),
          iBase(iBaseOffset),
          iChunkBytes(iChunk),
          iThreads(iThreadCount),
          pReadAt(pReadAtSetting.load() != nullptr ? pReadAtSetting.load() : &::pread),
          vSlots(kChunksPerThread * iThreadCount) {}
    ParallelRun(const ParallelRun&) = delete;
    ParallelRun& operator=(const ParallelRun&) = delete;

    CheckOutcome Run() {
        WorkOnThreads(*this, iThreads);
        if (pError) std::rethrow_exception(pError);
        oOutcome.iThreads = iThreads;
        return oOutcome;
    }

private:
    template <class Runner>
    friend void xmlreader::detail::WorkOnThreads(Runner& rRun, unsigned iThreads);

    struct Slot {
        ChunkResult oResult;
        bool bReady = false;
    };

    void Stop() {
        {
            const std::lock_guard<std::mutex> oLock(oMutex);
            bDone = true;
        }
        oWake.notify_all();
    }

    void Work() {
        try {
            ChunkReader oReader(iFd, iBase, iChunkBytes, pReadAt);
            for (;;) {
                std::uint64_t iIndex = 0;
                {
                    std::unique_lock<std::mutex> oLock(oMutex);
                    oWake.wait(oLock, [this] {
                        return bDone ||
                               (iNextChunk <= iLastChunk && iNextChunk < iJoined + vSlots.size());
                    });
                    if (bDone) return;
                    iIndex = iNextChunk++;
                }
                Slot& rSlot = vSlots[iIndex % vSlots.size()];
                oReader.Read(iIndex, rSlot.oResult);
                {
                    const std::lock_guard<std::mutex> oLock(oMutex);
                    rSlot.bReady = true;
                    const ChunkResult& rResult = rSlot.oResult;
                    if (rResult.bEnd || rResult.bReadFailed || rResult.eFail != Status::Ok)
                        iLastChunk = std::min(iLastChunk, iIndex);  // none after it is needed
                    for (;;) {
                        Slot& rNext = vSlots[iJoined % vSlots.size()];
                        if (bDone || !rNext.bReady) break;
                        rNext.bReady = false;
                        ++iJoined;
                        Join(rNext.oResult);
                    }
                }
                oWake.notify_all();
            }
        } catch (...) {
            {
                const std::lock_guard<std::mutex> oLock(oMutex);
                if (!pError) pError = std::current_exception();
                bDone = true;
            }
            oWake.notify_all();
        }
    }

    // Adds the next chunk in file order to what is known; sets bDone once the outcome is.
    void Join(ChunkResult& rResult) {
        // The tag line that comes at depth 0, if any.
        std::uint64_t iDepthLine = 0;
        Status eDepth = Status::AfterRoot;
        const std::vector<std::uint32_t>& vLevels = rResult.vLevelLines;
        if (iDepth != 0) {
            if (iDepth < vLevels.size()) iDepthLine = vLevels[iDepth];
        } else if (!vLevels.empty()) {
            if (bRootSeen) {
                iDepthLine = vLevels[0];
            } else if (!rResult.bFirstTagOpens) {
                iDepthLine = vLevels[0];
                eDepth = Status::NothingOpen;
            } else {
                iDepthLine = rResult.iSecondAtZero;
            }
        }
        if (iDepthLine != 0 && (rResult.iFailLine == 0 || iDepthLine < rResult.iFailLine)) {
            Finish(eDepth, iLines + iDepthLine, iLines + iDepthLine);
            return;
        }
        if (rResult.iFailLine != 0) {
            Finish(rResult.eFail, iLines + rResult.iFailLine, iLines + rResult.iFailLine);
            return;
        }
        if (rResult.bReadFailed) {
            Finish(Status::ReadFailed, 0, iLines + rResult.iLines);
            oOutcome.iErrno = rResult.iErrno;
            return;
        }
        // No line failed: iBelow <= iDepth, as a close at depth 0 is a tag line there.
        for (std::uint64_t iClosed = rResult.iBelow; iClosed != 0 && !vRuns.empty();) {
            OpenRun& rRun = vRuns.back();
            const std::uint64_t iTaken = std::min<std::uint64_t>(iClosed, rRun.iCount);
            rRun.iCount -= static_cast<std::size_t>(iTaken);
            iClosed -= iTaken;
            if (rRun.iCount == 0) vRuns.pop_back();
        }
        const std::size_t iOpened = rResult.vOpen.size();
        if (iOpened != 0)
            vRuns.push_back(
                {std::move(rResult.sOpenNames), std::move(rResult.vOpen), iLines, iOpened});
        iDepth = iDepth - rResult.iBelow + iOpened;
        bRootSeen = bRootSeen || rResult.bOpened;
        iLines += rResult.iLines;
        if (!rResult.bEnd) return;
        if (vRuns.empty()) {
            Finish(Status::Ok, 0, iLines);
            return;
        }
        const OpenRun& rRun = vRuns.back();
        const OpenEntry& rInnermost = rRun.vOpen[rRun.iCount - 1];
        const std::size_t iNameEnd = rRun.iCount < rRun.vOpen.size()
                                         ? rRun.vOpen[rRun.iCount].iNameBegin
                                         : rRun.sNames.size();
        Finish(Status::LeftOpen, rRun.iFirstLine + rInnermost.iLine, iLines);
        oOutcome.sOpenName =
            rRun.sNames.substr(rInnermost.iNameBegin, iNameEnd - rInnermost.iNameBegin);
    }

    void Finish(Status eStatus, std::uint64_t iErrorLine, std::uint64_t iLinesRead) {
        oOutcome.eStatus = eStatus;
        oOutcome.iErrorLine = iErrorLine;
        oOutcome.iLines = iLinesRead;
        bDone = true;
    }

    const int iFd;
    const off_t iBase;
    const std::size_t iChunkBytes;
    const unsigned iThreads;
    const ReadAtFunction pReadAt;

    std::mutex oMutex;
    std::condition_variable oWake;
    std::vector<Slot> vSlots;  // chunk k in vSlots[k % size]
    std::uint64_t iNextChunk = 0;
    std::uint64_t iJoined = 0;  // the chunks joined; the next to join
    std::uint64_t iLastChunk = std::numeric_limits<std::uint64_t>::max();
    bool bDone = false;
    std::exception_ptr pError;

    // What the chunks joined say.
    std::uint64_t iDepth = 0;
    bool bRootSeen = false;
    std::uint64_t iLines = 0;
    std::vector<OpenRun> vRuns;
    CheckOutcome oOutcome;
};

// The grammar's consumer for reading on one thread what cannot be read at an offset.
struct SequentialLines {
    static constexpr bool kNotes = false;

    std::vector<std::pair<std::uint64_t, std::size_t>> vOpen;  // opening line, name's begin
    std::string sNames;
    bool bRootSeen = false;
    std::uint64_t iLine = 0;

    Phase GetPhase() const {
        if (!vOpen.empty()) return Phase::Inside;
        return bRootSeen ? Phase::AfterRoot : Phase::BeforeRoot;
    }
    void Open(std::string_view sName) {
        vOpen.emplace_back(iLine, sNames.size());
        sNames.append(sName);
        bRootSeen = true;
    }
    void Value(std::string_view /*sName*/, std::string_view /*sValue*/) {}
    void Close() {
        sNames.resize(vOpen.back().second);
        vOpen.pop_back();
    }
};

CheckOutcome CheckSequentially(int iFd) {
    using Got = LineSource::Got;
    LineSource oLines(iFd);
    SequentialLines oConsumer;
    CheckOutcome oOutcome;
    std::string_view sLine;
    for (;;) {
        const Got eGot = oLines.Next(sLine);
        if (eGot == Got::End) break;
        if (eGot == Got::Failed) {
            oOutcome.eStatus = Status::ReadFailed;
            oOutcome.iErrno = oLines.Errno();
            oOutcome.iLines = oConsumer.iLine;
            return oOutcome;
        }
        ++oConsumer.iLine;
        const Status eLine = eGot == Got::ZeroByte ? Status::ZeroByte
                                                   : Interpret(sLine, oLines.Readable(), oConsumer);
        if (eLine != Status::Ok) {
            oOutcome.eStatus = eLine;
            oOutcome.iErrorLine = oOutcome.iLines = oConsumer.iLine;
            return oOutcome;
        }
    }
    oOutcome.iLines = oConsumer.iLine;
    if (!oConsumer.vOpen.empty()) {
        oOutcome.eStatus = Status::LeftOpen;
        oOutcome.iErrorLine = oConsumer.vOpen.back().first;
        oOutcome.sOpenName = oConsumer.sNames.substr(oConsumer.vOpen.back().second);
    }
    return oOutcome;
}

}  // namespace

unsigned UsableThreads() { return static_cast<unsigned>(ThreadsFor(0)); }

void SetChunkBytesForTests(std::size_t iBytes) {
    iChunkBytesSetting.store(iBytes == 0 ? kChunkBytes : std::min<std::size_t>(iBytes, 1U << 30));
}

void SetReadAtForTests(ReadAtFunction pReadAt) { pReadAtSetting.store(pReadAt); }

CheckOutcome CheckDescriptor(int iFd, unsigned iThreads) {
    struct stat oStat {};
    if (::fstat(iFd, &oStat) != 0 || !S_ISREG(oStat.st_mode)) return CheckSequentially(iFd);
    const off_t iBase = ::lseek(iFd, 0, SEEK_CUR);
    if (iBase < 0) return CheckSequentially(iFd);
    const std::size_t iChunk = iChunkBytesSetting.load();
    const std::uint64_t iBytes =
        oStat.st_size > iBase ? static_cast<std::uint64_t>(oStat.st_size - iBase) : 0;
    const std::uint64_t iChunks = iBytes / iChunk + 1;
    unsigned iUsed = iThreads == 0
                         ? UsableThreads()
                         : std::min(iThreads, static_cast<unsigned>(kMostAutomaticThreads));
    if (iBytes < 2 * static_cast<std::uint64_t>(iChunk)) iUsed = 1;
    iUsed = static_cast<unsigned>(std::min<std::uint64_t>(iUsed, iChunks));
    ParallelRun oRun(iFd, iBase, iChunk, std::max(iUsed, 1U));
    return oRun.Run();
}

}  // namespace xmlreader::detail
