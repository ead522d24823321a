// SPDX-License-Identifier: MIT
#include "stream/ChunkEvents.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <utility>

#include "common/Threads.h"
#include "stream/ValueNames.h"

namespace xmlreader::detail {

namespace {

using XMLreaderLines::LineNote;
using XMLreaderLines::LineSource;
using XMLreaderLines::Note;
using XMLreaderLines::Phase;
using XMLreaderLines::Status;
using XMLreaderLines::TailOf;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// A buffer that a long line grew past this many chunks is given back before its next chunk.
constexpr std::size_t kKeptChunks = 4;

std::atomic<std::size_t> iChunkBytesSetting{kStreamChunkBytes};
std::atomic<ReadAtFunction> pReadAtSetting{nullptr};

bool StartsWithMark(std::string_view sLine) {
    return sLine.substr(0, kByteOrderMark.size()) == kByteOrderMark;
}

// An element opened in the chunk, still open.
struct OpenInChunk {
    std::string_view sName;
    std::uint32_t iLine;
};

// The grammar's consumer for a chunk: every line is read as if an element were open, and each
// event is recorded with its depth relative to the chunk's start. With notes it is also the
// sink: the values of the elements opened in the chunk are tracked here, those of the elements
// opened before are left to the reader, as are the notes on their closing tags.
template <bool kWithNotes>
struct LineLexer {
    static constexpr bool kNotes = kWithNotes;

    LineLexer(ChunkBatch& rInto, std::vector<OpenInChunk>& rStack, ValueNames& rValueNames)
        : rBatch(rInto), vStack(rStack), rNames(rValueNames) {}

    ChunkBatch& rBatch;
    std::vector<OpenInChunk>& vStack;
    ValueNames& rNames;
    std::uint32_t iLine = 0;
    std::int32_t iDepth = 0;
    std::string_view sRawLine;  // with notes: the line being read
    const char* pReadable = nullptr;
    bool bGot = false;  // with notes: the line gave an event
    bool bCommentOpened = false;

    Phase GetPhase() const { return Phase::Inside; }

    void Push(LineKind eKind, std::string_view sName, std::string_view sValue, std::int32_t iAt,
              std::uint8_t iFlags) {
        rBatch.vLines.push_back({sName.data(), sName.size(), sValue.data(), sValue.size(), iLine,
                                 iAt, static_cast<std::uint32_t>(rBatch.vNotes.size()), eKind,
                                 iFlags});
        if constexpr (kNotes) bGot = true;
    }
    void Open(std::string_view sName) {
        Push(LineKind::Open, sName, {}, iDepth, 0);
        ++iDepth;
        vStack.push_back({sName, iLine});
        if constexpr (kNotes) rNames.Open();
    }
    void Value(std::string_view sName, std::string_view sValue) {
        Push(LineKind::Value, sName, sValue, iDepth - 1, vStack.empty() ? kOutside : 0);
    }
    void Close() {
        --iDepth;
        if (!vStack.empty()) {
            const std::string_view sName = vStack.back().sName;
            vStack.pop_back();
            if constexpr (kNotes) rNames.Close();
            Push(LineKind::Close, sName, {}, iDepth, 0);
            return;
        }
        if constexpr (kNotes)
            CloseOutside();
        else
            Push(LineKind::Close, {}, {}, iDepth, kOutside);
    }
    // The closing tag of an element opened before the chunk: what its notes are made of.
    void CloseOutside() {
        const std::string_view sLine = XMLreaderLines::Trim(sRawLine, pReadable);
        const std::size_t iAngle = sLine.find('>');
        const bool bTail =
            iAngle != std::string_view::npos && XMLreaderLines::HoldsText(sLine.substr(iAngle + 1));
        Push(LineKind::Close, XMLreaderLines::ClosingTagName(sLine), {}, iDepth,
             static_cast<std::uint8_t>(kOutside | (bTail ? kClosingTail : 0)));
    }

    // The notes sink (see XMLreaderLines::NoteClosing).
    LineLexer& Notes() { return *this; }
    std::string_view CurrentName() const {
        return vStack.empty() ? std::string_view() : vStack.back().sName;
    }
    std::uint64_t CurrentLine() const { return vStack.empty() ? 0 : vStack.back().iLine; }
    XMLREADER_HOT_PATH void CheckReplaced(std::string_view sName) {
        if (vStack.empty()) return;  // the reader knows the element's values
        const std::uint64_t iEarlier = rNames.Store(sName, iLine);
        if (iEarlier != 0) Note({Note::Replaced, sName, {}, iEarlier});
    }
    void Note(const LineNote& rNote) {
        if (vStack.empty() && (rNote.eKind == Note::ClosingName ||
                               (rNote.eKind == Note::Tail && rNote.eTailOf == TailOf::Closing)))
            return;  // the closing tag of an element opened before: see CloseOutside
        rBatch.vNotes.push_back({rNote.eKind, rNote.eTailOf,
                                 static_cast<std::uint32_t>(rNote.iDetailLine), rNote.sName.data(),
                                 rNote.sName.size(), rNote.sDetail.data(), rNote.sDetail.size()});
    }
    void CommentOpened() { bCommentOpened = true; }
};

}  // namespace

// What one thread keeps from one chunk to the next.
class ChunkLexer {
public:
    void Lex(std::string_view sText, bool bFirstChunk, bool bNotes, ChunkBatch& rBatch) {
        if (bNotes)
            LexLines<true>(sText, bFirstChunk, rBatch);
        else
            LexLines<false>(sText, bFirstChunk, rBatch);
    }

private:
    template <bool kNotes>
    void LexLines(std::string_view sText, bool bFirstChunk, ChunkBatch& rBatch) {
        using Got = LineSource::Got;
        LineSource oLines(sText);
        LineLexer<kNotes> oLexer(rBatch, vStack, oNames);
        std::string_view sLine;
        for (;;) {
            const Got eGot = oLines.Next(sLine);
            if (eGot == Got::End) break;
            ++oLexer.iLine;
            if (bFirstChunk && oLexer.iLine == 1) rBatch.bByteOrderMark = StartsWithMark(sLine);
            if (eGot == Got::ZeroByte) {
                rBatch.eFail = Status::ZeroByte;
                break;
            }
            std::size_t iNotesBefore = 0;
            if constexpr (kNotes) {
                oLexer.sRawLine = sLine;
                oLexer.pReadable = oLines.Readable();
                iNotesBefore = rBatch.vNotes.size();
            }
            const Status eLine = XMLreaderLines::Interpret(sLine, oLines.Readable(), oLexer);
            if (eLine != Status::Ok) {
                rBatch.eFail = eLine;
                break;
            }
            if constexpr (kNotes) {
                if (!oLexer.bGot && rBatch.vNotes.size() != iNotesBefore)
                    oLexer.Push(LineKind::None, {}, {}, 0,
                                oLexer.bCommentOpened ? kCommentOpened : 0);
                oLexer.bGot = oLexer.bCommentOpened = false;
            }
        }
        rBatch.iLines = oLexer.iLine;
        if (rBatch.eFail != Status::Ok)
            rBatch.iFailLine = oLexer.iLine;
        else
            LeaveOpen<kNotes>(rBatch);
        while (!vStack.empty()) {
            vStack.pop_back();
            if constexpr (kNotes) oNames.Close();
        }
    }

    template <bool kNotes>
    void LeaveOpen(ChunkBatch& rBatch) {
        for (std::size_t i = 0; i < vStack.size(); ++i) {
            if constexpr (kNotes)
                oNames.ForEachName(i, [&rBatch](std::string_view sName, std::uint64_t iLine) {
                    rBatch.vStored.push_back({rBatch.sStoredNames.size(), sName.size(),
                                              static_cast<std::uint32_t>(iLine)});
                    rBatch.sStoredNames.append(sName);
                });
            rBatch.vLeftOpen.push_back({vStack[i].iLine, vStack[i].sName.data(),
                                        vStack[i].sName.size(), rBatch.vStored.size()});
        }
    }

    std::vector<OpenInChunk> vStack;
    ValueNames oNames;
};

void ChunkBatch::Clear() {
    vLines.clear();
    vNotes.clear();
    vLeftOpen.clear();
    vStored.clear();
    sStoredNames.clear();
    iLines = 0;
    eFail = Status::Ok;
    iFailLine = 0;
    bEnd = bReadFailed = bByteOrderMark = false;
    iErrno = 0;
    iTextBytes = 0;
}

void SetStreamChunkBytesForTests(std::size_t iBytes) {
    iChunkBytesSetting.store(iBytes == 0 ? kStreamChunkBytes
                                         : std::min<std::size_t>(iBytes, std::size_t{1} << 30));
}

void SetStreamReadAtForTests(ReadAtFunction pReadAt) { pReadAtSetting.store(pReadAt); }

struct alignas(64) ChunkEvents::Slot {
    std::unique_ptr<ChunkFile> pFile;
    ChunkBatch oBatch;
    bool bReady = false;
};

std::unique_ptr<ChunkEvents> ChunkEvents::ForDescriptor(int iFd, int iThreads, bool bNotes) {
    const int iWanted = ThreadsFor(iThreads);
    if (iWanted <= 1) return nullptr;
    struct stat oStat {};
    if (::fstat(iFd, &oStat) != 0 || !S_ISREG(oStat.st_mode)) return nullptr;
    const off_t iBase = ::lseek(iFd, 0, SEEK_CUR);
    if (iBase < 0) return nullptr;
    const std::size_t iChunk = iChunkBytesSetting.load();
    const std::uint64_t iBytes =
        oStat.st_size > iBase ? static_cast<std::uint64_t>(oStat.st_size - iBase) : 0;
    if (iBytes < 2 * static_cast<std::uint64_t>(iChunk)) return nullptr;
    const auto iUsed = static_cast<unsigned>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(iWanted), iBytes / iChunk + 1));
    return std::make_unique<ChunkEvents>(iFd, iBase, iChunk, iUsed, bNotes);
}

ChunkEvents::ChunkEvents(int iFdToRead, off_t iBaseOffset, std::size_t iChunk, unsigned iThreads,
                         bool bWithNotes)
    : iFd(iFdToRead),
      iBase(iBaseOffset),
      iChunkBytes(iChunk),
      bNotes(bWithNotes),
      pReadAt(pReadAtSetting.load() != nullptr ? pReadAtSetting.load() : &::pread),
      iSlots(2 * std::size_t{iThreads}),
      pSlots(std::make_unique<Slot[]>(iSlots)),
      pOwnLexer(std::make_unique<ChunkLexer>()) {
    for (std::size_t i = 0; i < iSlots; ++i)
        pSlots[i].pFile = std::make_unique<ChunkFile>(iFd, iBase, iChunkBytes, pReadAt);
    Start(iThreads - 1);
}

ChunkEvents::~ChunkEvents() {
    Stop();
    for (std::thread& rThread : vThreads) rThread.join();
}

// The reader's thread is one of the threads: the others start here.
void ChunkEvents::Start(unsigned iWorkers) {
    try {
        vThreads.reserve(iWorkers);
        for (unsigned i = 0; i < iWorkers; ++i) vThreads.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        // No more threads to be had: those running, and the reader, do the work.
    } catch (...) {
        Stop();
        for (std::thread& rThread : vThreads) rThread.join();
        throw;
    }
}

void ChunkEvents::Stop() {
    {
        const std::lock_guard<std::mutex> oLock(oMutex);
        bStop = true;
    }
    oWorkers.notify_all();
    oReader.notify_all();
}

// Whether a chunk may be made: the file may hold it, and its slot was given back.
bool ChunkEvents::Claimable() const {
    return iNextChunk <= iLastChunk && iNextChunk < iReading + iSlots;
}

void ChunkEvents::Work() {
    try {
        ChunkLexer oLexer;
        for (;;) {
            std::uint64_t iIndex = 0;
            {
                std::unique_lock<std::mutex> oLock(oMutex);
                oWorkers.wait(oLock, [this] { return bStop || Claimable(); });
                if (bStop) return;
                iIndex = iNextChunk++;
            }
            Make(iIndex, oLexer);
            Made(iIndex);
        }
    } catch (...) {
        {
            const std::lock_guard<std::mutex> oLock(oMutex);
            if (!pError) pError = std::current_exception();
            bStop = true;
        }
        oWorkers.notify_all();
        oReader.notify_all();
    }
}

// Reads and lexes chunk iIndex into its slot, which only this thread touches until Made.
void ChunkEvents::Make(std::uint64_t iIndex, ChunkLexer& rLexer) {
    Slot& rSlot = pSlots[iIndex % iSlots];
    ChunkBatch& rBatch = rSlot.oBatch;
    if (rBatch.iTextBytes > kKeptChunks * iChunkBytes)
        rSlot.pFile = std::make_unique<ChunkFile>(iFd, iBase, iChunkBytes, pReadAt);
    rBatch.Clear();
    const FileChunk oChunk = rSlot.pFile->Read(iIndex);
    rBatch.bEnd = oChunk.bEnd;
    rBatch.iTextBytes = oChunk.sLines.size();
    if (!oChunk.bNoLineStarts) rLexer.Lex(oChunk.sLines, iIndex == 0, bNotes, rBatch);
    if (oChunk.bReadFailed) {
        // A zero byte in the line the failure cut is found before the failure, as the
        // one-thread reading finds it in the block it read.
        if (rBatch.eFail == Status::Ok && oChunk.bZeroInCutLine) {
            rBatch.eFail = Status::ZeroByte;
            rBatch.iFailLine = static_cast<std::uint32_t>(++rBatch.iLines);
            if (iIndex == 0 && rBatch.iFailLine == 1)
                rBatch.bByteOrderMark =
                    StartsWithMark(oChunk.sCutLine.substr(0, oChunk.sCutLine.find('\0')));
        }
        rBatch.bReadFailed = true;
        rBatch.iErrno = oChunk.iErrno;
    }
}

void ChunkEvents::Made(std::uint64_t iIndex) {
    {
        const std::lock_guard<std::mutex> oLock(oMutex);
        Slot& rSlot = pSlots[iIndex % iSlots];
        rSlot.bReady = true;
        const ChunkBatch& rBatch = rSlot.oBatch;
        if (rBatch.bEnd || rBatch.bReadFailed || rBatch.eFail != Status::Ok)
            iLastChunk = std::min(iLastChunk, iIndex);  // no chunk after it is needed
    }
    oReader.notify_one();
}

const ChunkBatch& ChunkEvents::Next() {
    std::unique_lock<std::mutex> oLock(oMutex);
    if (bHolding) {
        pSlots[iReading % iSlots].bReady = false;
        ++iReading;
        bHolding = false;
        oWorkers.notify_one();
    }
    for (;;) {
        if (pError) std::rethrow_exception(pError);
        const Slot& rSlot = pSlots[iReading % iSlots];
        if (rSlot.bReady) {
            bHolding = true;
            return rSlot.oBatch;
        }
        if (!bStop && Claimable()) {
            // Rather than wait, this thread makes the next chunk no thread took.
            const std::uint64_t iIndex = iNextChunk++;
            oLock.unlock();
            Make(iIndex, *pOwnLexer);
            Made(iIndex);
            oLock.lock();
            continue;
        }
        oReader.wait(oLock);
    }
}

}  // namespace xmlreader::detail
