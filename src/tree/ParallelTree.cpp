// SPDX-License-Identifier: MIT
#include "tree/ParallelTree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/Threads.h"
#include "lines/ChunkDepth.h"
#include "lines/ChunkFile.h"
#include "lines/Lines.h"
#include "tree/LineOutcome.h"

using XMLreaderLines::Phase;
using LineStatus = XMLreaderLines::Status;

namespace {
constexpr std::size_t kChunkBytes = std::size_t{4} << 20;
constexpr std::size_t kChunksPerThread = 2;
std::atomic<std::size_t> iChunkBytesSetting{kChunkBytes};
}  // namespace

void xmlreader::detail::SetTreeChunkBytesForTests(std::size_t iBytes) {
    iChunkBytesSetting.store(iBytes == 0 ? kChunkBytes : std::min<std::size_t>(iBytes, 1U << 30));
}

// What a chunk's lines do at the depth it starts at: a value stored in the element open there,
// an element opened there (a subtree the chunk built, whole or still open at its end), or the
// element open there closing. Lines are counted from 1 in the chunk.
struct XMLRdr::ParallelTree::Item {
    enum class Kind : std::uint8_t { Child, Value, Close };
    Kind eKind;
    std::uint32_t iLine;
    XMLNode* pNode;          // Child: owned until it is attached
    std::size_t iNameBegin;  // Value: in Chunk::sBytes, the name then the value
    std::size_t iNameSize;
    std::size_t iValueSize;
};

// One chunk, classified and built.
struct XMLRdr::ParallelTree::Chunk {
    xmlreader::detail::ChunkDepth oDepth;
    std::vector<Item> vItems;
    std::string sBytes;
    // The elements the chunk opened and left open, outermost first: their lines, and the
    // innermost; the outermost is the last Child item.
    std::vector<std::uint32_t> vOpenLines;
    XMLNode* pInnermost = nullptr;
    std::uint64_t iLines = 0;  // up to the rejected line, if any
    LineStatus eFail = LineStatus::Ok;
    std::uint32_t iFailLine = 0;  // the first line rejected whatever the depth
    bool bOpened = false;
    bool bEnd = false;
    bool bReadFailed = false;
    int iErrno = 0;

    Chunk() = default;
    ~Chunk() { Clear(); }
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;

    // Releases the subtrees not attached.
    void Clear() {
        for (Item& rItem : vItems)
            if (rItem.pNode != nullptr) {
                rItem.pNode->DeleteAll();
                delete rItem.pNode;
            }
        vItems.clear();
        sBytes.clear();
        oDepth.Clear();
        vOpenLines.clear();
        pInnermost = nullptr;
        iLines = 0;
        eFail = LineStatus::Ok;
        iFailLine = 0;
        bOpened = bEnd = bReadFailed = false;
        iErrno = 0;
    }
};

// The grammar's consumer for a chunk: every line is taken as if an element were open; what is
// inside an element the chunk opened is built as XMLRdr's TreeBuilder builds it, the rest
// becomes items.
class XMLRdr::ParallelTree::ChunkLines {
public:
    static constexpr bool kNotes = false;

    ChunkLines(Chunk& rChunkToFill, XMLreaderStorage::ElementScratch& rValuesScratch)
        : rChunk(rChunkToFill), rScratch(rValuesScratch) {}

    static Phase GetPhase() { return Phase::Inside; }
    void Open(std::string_view sName) {
        rChunk.oDepth.Tag(iLine, true, pCurrent != nullptr);
        rChunk.bOpened = true;
        rChunk.vOpenLines.push_back(iLine);
        if (pCurrent == nullptr) {
            rChunk.vItems.push_back({Item::Kind::Child, iLine, nullptr, 0, 0, 0});
            pCurrent = new XMLNode(XMLNode::NameView{sName}, nullptr);
            rChunk.vItems.back().pNode = pCurrent;
        } else {
            pCurrent->mapElementVals.Fit();
            pCurrent = pCurrent->AddChild(sName);
        }
    }
    void Value(std::string_view sName, std::string_view sValue) {
        rChunk.oDepth.Tag(iLine, false, pCurrent != nullptr);
        if (pCurrent != nullptr) {
            pCurrent->mapElementVals.Set(sName, sValue, rScratch);
            return;
        }
        rChunk.vItems.push_back(
            {Item::Kind::Value, iLine, nullptr, rChunk.sBytes.size(), sName.size(), sValue.size()});
        rChunk.sBytes.append(sName).append(sValue);
    }
    void Close() {
        rChunk.oDepth.Tag(iLine, false, pCurrent != nullptr);
        if (pCurrent == nullptr) {
            rChunk.oDepth.CloseBelow();
            rChunk.vItems.push_back({Item::Kind::Close, iLine, nullptr, 0, 0, 0});
            return;
        }
        CloseNode(*pCurrent, &rScratch);
        pCurrent = pCurrent->pParentNode;
        rChunk.vOpenLines.pop_back();
    }
    // The chunk is read: the tables of the elements still open give the scratch back, since
    // another thread fills them from now on.
    void Finish() {
        rChunk.pInnermost = pCurrent;
        for (XMLNode* pOpen = pCurrent; pOpen != nullptr; pOpen = pOpen->pParentNode)
            pOpen->mapElementVals.Fit();
    }

    // As TreeBuilder closes an element.
    static void CloseNode(XMLNode& rNode, XMLreaderStorage::ElementScratch* pScratch) {
        rNode.ResetNodeCntr();
        rNode.bSettled = true;
        if (pScratch != nullptr)
            rNode.mapElementVals.Compact(*pScratch);
        else
            rNode.mapElementVals.Compact();
    }

    std::uint32_t iLine = 0;

private:
    Chunk& rChunk;
    XMLreaderStorage::ElementScratch& rScratch;
    XMLNode* pCurrent = nullptr;
};

// Joins the chunks in file order into the reader's tree.
class XMLRdr::ParallelTree::Builder {
public:
    explicit Builder(XMLRdr& rTreeReader) : rReader(rTreeReader) {}

    // Adds the next chunk; true once the outcome is known (in rStatus).
    bool Join(Chunk& rChunk, Status& rStatus) {
        LineStatus eDepth = LineStatus::Ok;
        const std::uint32_t iDepthLine = rChunk.oDepth.FailingLine(iDepth, bRootSeen, eDepth);
        std::uint32_t iFailLine = rChunk.iFailLine;
        LineStatus eFail = rChunk.eFail;
        if (iDepthLine != 0 && (iFailLine == 0 || iDepthLine < iFailLine)) {
            iFailLine = iDepthLine;
            eFail = eDepth;
        }
        if (iFailLine != 0) {
            // The tree is released but for its root, whose counter is that of the lines before.
            Take(rChunk, iFailLine);
            rReader.iLine = iLines + iFailLine;
            rStatus = XMLreaderLines::ToPublic(eFail);
            return true;
        }
        Take(rChunk, std::numeric_limits<std::uint32_t>::max());
        if (rChunk.bReadFailed) {
            rReader.iErrno = rChunk.iErrno;
            rStatus = Status::ReadFailed;
            return true;
        }
        iDepth = iDepth - rChunk.oDepth.Below() + rChunk.vOpenLines.size();
        bRootSeen = bRootSeen || rChunk.bOpened;
        iLines += rChunk.iLines;
        if (!rChunk.bEnd) return false;
        rReader.iLine = iLines;
        rStatus = rReader.pCurNode == nullptr ? Status::Ok : Status::LeftOpen;
        for (const std::uint64_t iOpenLine : vOpenLines)
            rReader.vOpenLines.push_back(
                static_cast<std::uint32_t>(std::min<std::uint64_t>(iOpenLine, UINT32_MAX)));
        return true;
    }

private:
    // The chunk's items of the lines before iLimit.
    void Take(Chunk& rChunk, std::uint32_t iLimit) {
        XMLNode*& rCurrent = rReader.pCurNode;
        const std::size_t iItems = rChunk.vItems.size();
        for (std::size_t i = 0; i < iItems; ++i) {
            Item& rItem = rChunk.vItems[i];
            if (rItem.iLine >= iLimit) break;
            switch (rItem.eKind) {
                case Item::Kind::Child: {
                    XMLNode* pChild = rItem.pNode;
                    if (rReader.pRootNode == nullptr)
                        rReader.pRootNode = pChild;
                    else
                        Attach(*rCurrent, *pChild);
                    rItem.pNode = nullptr;
                    vOpenLines.push_back(iLines + rItem.iLine);
                    rCurrent = pChild;
                    if (i + 1 == iItems && rChunk.pInnermost != nullptr) {
                        // Left open at the chunk's end, with the elements inside it.
                        for (std::size_t iOpen = 1; iOpen < rChunk.vOpenLines.size(); ++iOpen)
                            vOpenLines.push_back(iLines + rChunk.vOpenLines[iOpen]);
                        rCurrent = rChunk.pInnermost;
                    } else {
                        // Whole: built and closed by the chunk.
                        rCurrent = pChild->pParentNode;
                        vOpenLines.pop_back();
                    }
                    break;
                }
                case Item::Kind::Value: {
                    const std::string_view sBytes(rChunk.sBytes);
                    rCurrent->mapElementVals.Set(
                        sBytes.substr(rItem.iNameBegin, rItem.iNameSize),
                        sBytes.substr(rItem.iNameBegin + rItem.iNameSize, rItem.iValueSize));
                    break;
                }
                case Item::Kind::Close:
                    ChunkLines::CloseNode(*rCurrent, nullptr);
                    rCurrent = rCurrent->pParentNode;
                    vOpenLines.pop_back();
                    break;
            }
        }
    }

    // As XMLNode::AddChild adds a child, for one built already.
    static void Attach(XMLNode& rParent, XMLNode& rChild) {
        rParent.mapElementVals.Fit();
        XMLNode* pReplaced = rParent.mapChildNodes.Put(rParent.iNodeCntr, &rChild);
        rChild.pParentNode = &rParent;
        rParent.iNodeCntr =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(rParent.iNodeCntr) + 1U);
        rChild.Unsettle();
        if (pReplaced != nullptr) {
            pReplaced->DeleteAll();
            delete pReplaced;
        }
    }

    XMLRdr& rReader;
    std::uint64_t iDepth = 0;
    bool bRootSeen = false;
    std::uint64_t iLines = 0;
    std::vector<std::uint64_t> vOpenLines;  // of the elements open, outermost first
};

// Threads take chunks in file order, at most kChunksPerThread each ahead of the join; whoever
// finishes the chunk next to be joined joins it, and those after it that are ready.
class XMLRdr::ParallelTree::Run {
public:
    Run(XMLRdr& rReader, int iFdToRead, off_t iBaseOffset, std::size_t iChunk,
        unsigned iThreadCount)
        : oBuilder(rReader),
          iFd(iFdToRead),
          iBase(iBaseOffset),
          iChunkBytes(iChunk),
          iThreads(iThreadCount),
          vSlots(kChunksPerThread * iThreadCount) {}
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    Status Go() {
        xmlreader::detail::WorkOnThreads(*this, iThreads);
        if (pError) std::rethrow_exception(pError);
        return eStatus;
    }

    void Work();

private:
    template <class Runner>
    friend void xmlreader::detail::WorkOnThreads(Runner& rRun, unsigned iThreads);

    struct Slot {
        Chunk oChunk;
        bool bReady = false;
    };

    void Stop() {
        {
            const std::lock_guard<std::mutex> oLock(oMutex);
            bDone = true;
        }
        oWake.notify_all();
    }

    static void Classify(const xmlreader::detail::FileChunk& rRead, Chunk& rChunk,
                         XMLreaderStorage::ElementScratch& rScratch) {
        using Got = XMLreaderLines::LineSource::Got;
        rChunk.Clear();
        rChunk.bEnd = rRead.bEnd;
        if (!rRead.bNoLineStarts) {
            XMLreaderLines::LineSource oLines(rRead.sLines);
            ChunkLines oConsumer(rChunk, rScratch);
            try {
                std::string_view sLine;
                for (;;) {
                    const Got eGot = oLines.Next(sLine);
                    if (eGot == Got::End) break;
                    ++oConsumer.iLine;
                    const LineStatus eLine =
                        eGot == Got::ZeroByte
                            ? LineStatus::ZeroByte
                            : XMLreaderLines::Interpret(sLine, oLines.Readable(), oConsumer);
                    if (eLine != LineStatus::Ok) {
                        rChunk.eFail = eLine;
                        rChunk.iFailLine = oConsumer.iLine;
                        break;
                    }
                }
            } catch (...) {
                oConsumer.Finish();
                throw;
            }
            oConsumer.Finish();
            rChunk.iLines = oConsumer.iLine;
        }
        if (rRead.bReadFailed) {
            // A zero byte in the line the failure cut is found before the failure, as the
            // one-thread reading finds it in the block it read.
            if (rChunk.iFailLine == 0 && rRead.bZeroInCutLine) {
                rChunk.eFail = LineStatus::ZeroByte;
                rChunk.iFailLine = static_cast<std::uint32_t>(rChunk.iLines + 1);
            }
            rChunk.bReadFailed = true;
            rChunk.iErrno = rRead.iErrno;
        }
    }

    Builder oBuilder;
    const int iFd;
    const off_t iBase;
    const std::size_t iChunkBytes;
    const unsigned iThreads;

    std::mutex oMutex;
    std::condition_variable oWake;
    std::vector<Slot> vSlots;  // chunk k in vSlots[k % size]
    std::uint64_t iNextChunk = 0;
    std::uint64_t iJoined = 0;
    std::uint64_t iLastChunk = std::numeric_limits<std::uint64_t>::max();
    bool bDone = false;
    Status eStatus = Status::Ok;
    std::exception_ptr pError;
};

void XMLRdr::ParallelTree::Run::Work() {
    try {
        xmlreader::detail::ChunkFile oFile(iFd, iBase, iChunkBytes, &::pread);
        XMLreaderStorage::ElementScratch oScratch;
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
            Classify(oFile.Read(iIndex), rSlot.oChunk, oScratch);
            {
                const std::lock_guard<std::mutex> oLock(oMutex);
                rSlot.bReady = true;
                const Chunk& rChunk = rSlot.oChunk;
                if (rChunk.bEnd || rChunk.bReadFailed || rChunk.iFailLine != 0)
                    iLastChunk = std::min(iLastChunk, iIndex);  // none after it is needed
                for (;;) {
                    Slot& rNext = vSlots[iJoined % vSlots.size()];
                    if (bDone || !rNext.bReady) break;
                    rNext.bReady = false;
                    ++iJoined;
                    bDone = oBuilder.Join(rNext.oChunk, eStatus);
                    rNext.oChunk.Clear();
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

bool XMLRdr::ParallelTree::Read(XMLRdr& rReader, int iFd, unsigned iThreads, Status& rStatus) {
    struct stat oStat {};
    if (::fstat(iFd, &oStat) != 0 || !S_ISREG(oStat.st_mode)) return false;
    const off_t iBase = ::lseek(iFd, 0, SEEK_CUR);
    if (iBase < 0) return false;
    const std::size_t iChunk = iChunkBytesSetting.load();
    const std::uint64_t iBytes =
        oStat.st_size > iBase ? static_cast<std::uint64_t>(oStat.st_size - iBase) : 0;
    if (iBytes < 2 * static_cast<std::uint64_t>(iChunk)) return false;
    const std::uint64_t iChunks = iBytes / iChunk + 1;
    const auto iUsed = static_cast<unsigned>(std::min<std::uint64_t>(iThreads, iChunks));
    Run oRun(rReader, iFd, iBase, iChunk, std::max(iUsed, 1U));
    rStatus = oRun.Go();
    return true;
}

XMLRdr::Status XMLRdr::ParallelTree::ReadDescriptor(XMLRdr& rReader, int iFd, unsigned iThreads) {
    Status eStatus = Status::Ok;
    if (iThreads > 1) {
        try {
            if (Read(rReader, iFd, iThreads, eStatus)) return eStatus;
        } catch (...) {
            rReader.ReleaseTree();  // running out of memory leaves no half-built tree
            throw;
        }
    }
    XMLreaderLines::LineSource oLines(iFd);
    return rReader.ReadLines(oLines);
}
