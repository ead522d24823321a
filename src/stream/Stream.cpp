// SPDX-License-Identifier: MIT
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "XMLreader.h"
#include "common/Escape.h"
#include "lines/Lines.h"
#include "stream/ChunkEvents.h"
#include "stream/ValueNames.h"
#include "tree/LineOutcome.h"
#include "tree/TreeBuilder.h"

using Status = XMLRdr::Status;
using xmlreader::detail::LineKind;
using XMLreaderLines::LineNote;
using XMLreaderLines::Phase;
using XMLreaderLines::TailOf;

namespace {
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The notes of each kind that one ReadSubtree keeps; those past them are only counted, so that
// a record of many comments costs no more than its tree.
constexpr std::uint64_t kKeptPerKind = 64;
// The kinds a line gives; Dropped is ReadSubtree's own.
constexpr std::size_t kLineKinds = static_cast<std::size_t>(XMLStream::Note::Dropped);

// The text of a note, from the fields it keeps (see XMLStream::State::KeptNote). A function of
// its own, not a member, so that the shared library does not export it.
std::string NoteText(XMLStream::Note eKind, TailOf eTailOf, std::string_view sName,
                     std::string_view sDetail, std::uint64_t iDetailLine) {
    using Note = XMLStream::Note;
    const std::string sNoted = "'" + xmlreader::detail::Shown(sName, false) + "'";
    const std::string sDetailLine = std::to_string(iDetailLine);
    switch (eKind) {
        case Note::Replaced: return "value " + sNoted + " replaces the one on line " + sDetailLine;
        case Note::ClosingName:
            return "'</" + xmlreader::detail::Shown(sDetail, false) + ">' closes element " +
                   sNoted + " opened on line " + sDetailLine;
        case Note::SelfClosing:
            return "'<" + xmlreader::detail::Shown(sName, false) +
                   ">' opens an element that its own line does not close";
        case Note::Tail: {
            const char* pWhat = eTailOf == TailOf::Value     ? "the value"
                                : eTailOf == TailOf::Opening ? "the opening tag"
                                                             : "the closing tag";
            return std::string("text after ") + pWhat + " of " + sNoted + " is not kept";
        }
        case Note::Attributes: return "attributes of " + sNoted + " are not kept";
        case Note::Skipped: return "comment or declaration not kept";
        case Note::OpenComment:
            return "the comment opened on line " + sDetailLine + " does not end on its line";
        case Note::ByteOrderMark: return "the file starts with a byte-order mark";
        case Note::Dropped: return sDetailLine + " more notes like '" + std::string(sDetail) + "'";
    }
    return "";
}
}  // namespace

// Everything but the current event. The open elements are a stack of their names, packed one
// after the other, and their opening lines; with notes, also the names of the values stored in
// each, with their lines.
struct XMLStream::State {
    struct OpenElement {
        std::uint64_t iLine;
        std::size_t iNameBegin;  // in sOpenNames
    };
    // A note waiting to be returned; it owns its names, as ReadSubtree keeps notes of many lines.
    // A Dropped note holds its count in iDetailLine and the last kept note's text in sDetail.
    struct KeptNote {
        Note eKind;
        TailOf eTailOf;
        std::string sName;
        std::string sDetail;
        std::uint64_t iDetailLine;
        std::uint64_t iLine;
        std::size_t iDepth;
    };
    // The notes waiting, in order. Slots are reused once every note was taken, names and all,
    // so that a note allocates nothing once the slots have grown.
    class NoteQueue {
    public:
        bool Empty() const { return iFirst == iEnd; }
        KeptNote& Front() { return vSlots[iFirst]; }
        void PopFront() {
            if (++iFirst == iEnd) iFirst = iEnd = 0;
        }
        KeptNote& Push(Note eKind, TailOf eTailOf, std::string_view sNoteName,
                       std::string_view sDetail, std::uint64_t iDetailLine, std::uint64_t iNoteLine,
                       std::size_t iNoteDepth) {
            if (iEnd == vSlots.size()) vSlots.emplace_back();
            KeptNote& rSlot = vSlots[iEnd];
            Assign(rSlot.sName, sNoteName);
            Assign(rSlot.sDetail, sDetail);
            rSlot.eKind = eKind;
            rSlot.eTailOf = eTailOf;
            rSlot.iDetailLine = iDetailLine;
            rSlot.iLine = iNoteLine;
            rSlot.iDepth = iNoteDepth;
            ++iEnd;
            return rSlot;
        }
        // The last note of a kind waiting, or null.
        const KeptNote* LastOf(Note eKind) const {
            for (std::size_t i = iEnd; i > iFirst; --i)
                if (vSlots[i - 1].eKind == eKind) return &vSlots[i - 1];
            return nullptr;
        }

    private:
        // Most notes have no detail: clearing is inline, assigning is not.
        static void Assign(std::string& rTo, std::string_view sFrom) {
            if (sFrom.empty())
                rTo.clear();
            else
                rTo.assign(sFrom);
        }

        std::vector<KeptNote> vSlots;
        std::size_t iFirst = 0;
        std::size_t iEnd = 0;
    };
    // The notes of a kind that ReadSubtree counted past the kept ones: how many, and the line
    // and depth of the first.
    struct DroppedNotes {
        std::uint64_t iCount = 0;
        std::uint64_t iLine = 0;
        std::size_t iDepth = 0;
    };
    // The event of a line whose notes go first.
    struct HeldEvent {
        Event eEvent;
        std::string_view sName;
        std::string_view sValue;
        std::size_t iDepth;
        std::uint64_t iLine;
    };

    State(std::string_view sText, Options oOptions) : oLines(sText), bNotes(oOptions.bNotes) {}
    State(int iFd, Options oOptions) : oLines(iFd), bNotes(oOptions.bNotes) {}
    State(XMLreaderLines::Descriptor oOwnedFile, int iOpenErrno, Options oOptions)
        : oFile(std::move(oOwnedFile)),
          oLines(oFile.Get()),
          bNotes(oOptions.bNotes),
          iErrno(iOpenErrno) {}

    XMLreaderLines::Descriptor oFile;  // the file opened by name, if any
    XMLreaderLines::LineSource oLines;
    // A regular file read on several threads: the batches of its chunks, the one read, and where
    // it starts. vOpen then holds the elements opened in earlier chunks (and oValueNames their
    // values): those opened in the chunk are the batch's.
    std::unique_ptr<xmlreader::detail::ChunkEvents> pChunks;
    const xmlreader::detail::ChunkBatch* pBatch = nullptr;
    const xmlreader::detail::LineEvent* pNextLine = nullptr;  // in pBatch->vLines
    const xmlreader::detail::LineEvent* pLinesEnd = nullptr;
    std::uint32_t iBatchNotes = 0;
    std::uint64_t iBaseLine = 0;
    std::int64_t iBaseDepth = 0;
    std::uint64_t iLinesRead = 0;
    const bool bNotes;

    std::vector<OpenElement> vOpen;
    std::string sOpenNames;
    bool bRootSeen = false;
    bool bClosePending = false;    // the last event was a Close: its element is still on the stack
    bool bSubtreeAllowed = false;  // the last event was an Open

    bool bOpenFailed = false;  // told by the first Next
    bool bEndPending = false;  // the read failed; its notes go before the End
    bool bEnded = false;
    Status eStatus = Status::Ok;
    int iErrno = 0;  // of a failed open or read
    std::uint64_t iErrorLine = 0;
    std::string sLeftOpenName;

    // Packs the values of the element ReadSubtree fills, as XMLRdr does; and the opening lines of
    // the elements open in it, kept for the next.
    XMLreaderStorage::ElementScratch oScratch;
    std::vector<std::uint64_t> vSubtreeLines;

    // Notes: the names of the values stored in the open elements, with their lines.
    xmlreader::detail::ValueNames oValueNames;
    NoteQueue oNotes;
    bool bNoteShown = false;  // the first of oNotes is the current event
    bool bEventHeld = false;
    HeldEvent oHeld{};
    std::uint64_t iOpenCommentLine = 0;
    bool bByteOrderMark = false;
    // While ReadSubtree reads: the notes of each kind kept, and those counted past them.
    bool bCapped = false;
    std::array<std::uint64_t, kLineKinds> aKept{};
    std::array<DroppedNotes, kLineKinds> aDropped{};

    void PopOpen() {
        if (bNotes) oValueNames.Close();
        sOpenNames.resize(vOpen.back().iNameBegin);
        vOpen.pop_back();
    }
    void PushOpen(std::string_view sElement) {
        if (bNotes) oValueNames.Open();
        vOpen.push_back({iLinesRead, sOpenNames.size()});
        sOpenNames.append(sElement);
        bRootSeen = true;
    }

    // The notes sink of both consumers (see XMLreaderLines::NoteClosing).
    std::string_view CurrentName() const {
        return std::string_view(sOpenNames).substr(vOpen.back().iNameBegin);
    }
    std::uint64_t CurrentLine() const { return vOpen.back().iLine; }
    XMLREADER_HOT_PATH void CheckReplaced(std::string_view sValueName) {
        const std::uint64_t iEarlier = oValueNames.Store(sValueName, iLinesRead);
        if (iEarlier != 0) Note({XMLreaderLines::Note::Replaced, sValueName, {}, iEarlier});
    }
    void Note(const LineNote& rNote) {
        const bool bAboutElement = rNote.eKind != XMLreaderLines::Note::Skipped;
        const std::size_t iNoteDepth = !bAboutElement   ? 0
                                       : rNote.bOpening ? vOpen.size()
                                                        : vOpen.size() - 1;
        Keep(rNote.eKind, rNote.eTailOf, rNote.sName, rNote.sDetail, rNote.iDetailLine, iNoteDepth);
    }
    // A note on the line iLinesRead, counted past the kept ones while ReadSubtree reads.
    void Keep(XMLreaderLines::Note eKind, TailOf eTailOf, std::string_view sNoteName,
              std::string_view sDetail, std::uint64_t iDetailLine, std::size_t iNoteDepth) {
        if (bCapped) {
            const auto iKind = static_cast<std::size_t>(eKind);
            if (aKept[iKind] == kKeptPerKind) {
                DroppedNotes& rDropped = aDropped[iKind];
                if (rDropped.iCount++ == 0) {
                    rDropped.iLine = iLinesRead;
                    rDropped.iDepth = iNoteDepth;
                }
                return;
            }
            ++aKept[iKind];
        }
        oNotes.Push(XMLreaderLines::ToPublic(eKind), eTailOf, sNoteName, sDetail, iDetailLine,
                    iLinesRead, iNoteDepth);
    }
    void CommentOpened() { iOpenCommentLine = iLinesRead; }

    static std::string TextOf(const KeptNote& rNote) {
        return NoteText(rNote.eKind, rNote.eTailOf, rNote.sName, rNote.sDetail, rNote.iDetailLine);
    }

    // ReadSubtree begins: its notes are capped until EndCap.
    void BeginCap() {
        bCapped = true;
        aKept.fill(0);
        aDropped.fill({});
    }
    // ReadSubtree ends: a Dropped note for each kind it counted notes of, after all it kept and
    // before the notes on a failure.
    void EndCap() {
        bCapped = false;
        for (std::size_t iKind = 0; iKind < kLineKinds; ++iKind) {
            const DroppedNotes& rDropped = aDropped[iKind];
            if (rDropped.iCount == 0) continue;
            const auto eKind = static_cast<XMLStream::Note>(iKind);
            const std::string sLastText = TextOf(*oNotes.LastOf(eKind));
            oNotes.Push(XMLStream::Note::Dropped, TailOf::Value, {}, sLastText, rDropped.iCount,
                        rDropped.iLine, rDropped.iDepth);
        }
    }
    // sLine: the start of the line just read.
    void NoteByteOrderMark(std::string_view sLine) {
        if (iLinesRead == 1 && sLine.substr(0, kByteOrderMark.size()) == kByteOrderMark)
            bByteOrderMark = true;
    }

    // ---- a file read on several threads ----

    // A line of a batch once what depends on the lines before its chunk is settled.
    struct SettledLine {
        LineKind eKind;
        std::string_view sName;
        std::string_view sValue;
        std::size_t iDepth;
        std::uint64_t iLine;
    };

    // The next line of the batches that gives an event or notes, the next chunk taken when one
    // ends; false at the end of the input or a failure, with the status to end with. The
    // batches are given back once the stream ends.
    XMLREADER_HOT_PATH bool NextChunkLine(const xmlreader::detail::LineEvent*& rLine,
                                          Status& rEnd) {
        if (pNextLine != pLinesEnd) {
            rLine = pNextLine++;
            return true;
        }
        return NextChunk(rLine, rEnd);
    }
    // The same at a chunk's end, or before the first.
    bool NextChunk(const xmlreader::detail::LineEvent*& rLine, Status& rEnd) {
        for (;;) {
            if (pNextLine != pLinesEnd) {
                rLine = pNextLine++;
                return true;
            }
            if (pBatch != nullptr) {
                const xmlreader::detail::ChunkBatch& rBatch = *pBatch;
                if (rBatch.eFail != XMLreaderLines::Status::Ok) {
                    iLinesRead = iBaseLine + rBatch.iFailLine;
                    rEnd = XMLreaderLines::ToPublic(rBatch.eFail);
                    return false;
                }
                if (rBatch.bReadFailed) {
                    iLinesRead = iBaseLine + rBatch.iLines;
                    iErrno = rBatch.iErrno;
                    rEnd = Status::ReadFailed;
                    return false;
                }
                LeaveChunk(rBatch);
                if (rBatch.bEnd) {
                    rEnd = vOpen.empty() ? Status::Ok : Status::LeftOpen;
                    return false;
                }
            }
            pBatch = &pChunks->Next();
            pNextLine = pBatch->vLines.data();
            pLinesEnd = pNextLine + pBatch->vLines.size();
            iBatchNotes = 0;
            if (pBatch->bByteOrderMark) bByteOrderMark = true;
        }
    }

    // The chunk's end: the elements it left open join the stack, with their values' names.
    void LeaveChunk(const xmlreader::detail::ChunkBatch& rBatch) {
        std::size_t iStored = 0;
        for (const xmlreader::detail::LeftOpenElement& rOpen : rBatch.vLeftOpen) {
            vOpen.push_back({iBaseLine + rOpen.iLine, sOpenNames.size()});
            sOpenNames.append(rOpen.Name());
            if (bNotes) {
                oValueNames.Open();
                for (; iStored < rOpen.iStoredEnd; ++iStored) {
                    const xmlreader::detail::StoredName& rName = rBatch.vStored[iStored];
                    oValueNames.Store(
                        std::string_view(rBatch.sStoredNames).substr(rName.iBegin, rName.iSize),
                        iBaseLine + rName.iLine);
                }
            }
        }
        iBaseLine += rBatch.iLines;
        iLinesRead = iBaseLine;
        iBaseDepth = static_cast<std::int64_t>(vOpen.size());
    }

    // Settles a line of the batch: the failure of a tag line at depth 0 but the root's, the
    // names of and in the elements opened in earlier chunks, the notes that they decide, and
    // the line's notes, kept in order. A Close of an element of vOpen leaves it there.
    template <bool kNotes>
    Status Settle(const xmlreader::detail::LineEvent& rLine, SettledLine& rSettled) {
        const std::int64_t iLineDepth = iBaseDepth + rLine.iDepth;
        iLinesRead = iBaseLine + rLine.iLine;
        const std::uint32_t iNotesBegin = iBatchNotes;
        iBatchNotes = rLine.iNotesEnd;
        if (rLine.eKind == LineKind::Open) {
            if (iLineDepth == 0) {
                if (bRootSeen) return Status::AfterRoot;
                bRootSeen = true;
            }
        } else if (iLineDepth < 0 && rLine.eKind != LineKind::None) {
            return bRootSeen ? Status::AfterRoot : Status::NothingOpen;
        }
        rSettled = {rLine.eKind, rLine.Name(), rLine.Value(), static_cast<std::size_t>(iLineDepth),
                    iLinesRead};
        if ((rLine.iFlags & xmlreader::detail::kOutside) != 0) {
            if (rLine.eKind == LineKind::Close) {
                rSettled.sName = CurrentName();
                if constexpr (kNotes) NoteOutsideClose(rLine);
            } else if constexpr (kNotes) {
                const std::uint64_t iEarlier = oValueNames.Store(rLine.Name(), iLinesRead);
                if (iEarlier != 0)
                    Keep(XMLreaderLines::Note::Replaced, TailOf::Value, rLine.Name(), {}, iEarlier,
                         rSettled.iDepth);
            }
        }
        if constexpr (kNotes) {
            if ((rLine.iFlags & xmlreader::detail::kCommentOpened) != 0)
                iOpenCommentLine = iLinesRead;
            for (std::uint32_t i = iNotesBegin; i < rLine.iNotesEnd; ++i) {
                const xmlreader::detail::ChunkNote& rNote = pBatch->vNotes[i];
                const bool bInChunkLine = rNote.eKind == XMLreaderLines::Note::Replaced ||
                                          rNote.eKind == XMLreaderLines::Note::ClosingName;
                Keep(rNote.eKind, rNote.eTailOf, rNote.Name(), rNote.Detail(),
                     bInChunkLine ? iBaseLine + rNote.iDetailLine : 0,
                     rNote.eKind == XMLreaderLines::Note::Skipped ? 0 : rSettled.iDepth);
            }
        }
        return Status::Ok;
    }

    // The notes on the closing tag of an element opened in an earlier chunk.
    void NoteOutsideClose(const xmlreader::detail::LineEvent& rLine) {
        const std::string_view sElement = CurrentName();
        const std::size_t iCloseDepth = vOpen.size() - 1;
        if (rLine.Name() != sElement)
            Keep(XMLreaderLines::Note::ClosingName, TailOf::Value, sElement, rLine.Name(),
                 CurrentLine(), iCloseDepth);
        if ((rLine.iFlags & xmlreader::detail::kClosingTail) != 0)
            Keep(XMLreaderLines::Note::Tail, TailOf::Closing, sElement, {}, 0, iCloseDepth);
    }

    // Stops the threads and gives back the batches.
    void EndChunks() {
        pBatch = nullptr;
        pNextLine = pLinesEnd = nullptr;
        pChunks.reset();
    }

    template <bool kNotes>
    Event NextChunked(XMLStream& rStream);
    template <bool kNotes>
    XMLTree ReadChunked(XMLStream& rStream);
};

// The consumer of the line rules that turns a line into the stream's event.
template <bool kWithNotes>
struct XMLStream::Events {
    static constexpr bool kNotes = kWithNotes;

    XMLStream& rStream;
    State& rState;
    bool bGot = false;

    Phase GetPhase() const {
        if (!rState.vOpen.empty()) return Phase::Inside;
        return rState.bRootSeen ? Phase::AfterRoot : Phase::BeforeRoot;
    }
    void Open(std::string_view sElement) {
        rStream.iDepth = rState.vOpen.size();
        rState.PushOpen(sElement);
        Got(Event::Open, sElement, {});
    }
    void Value(std::string_view sValueName, std::string_view sText) {
        rStream.iDepth = rState.vOpen.size() - 1;
        Got(Event::Value, sValueName, sText);
    }
    void Close() {
        rStream.iDepth = rState.vOpen.size() - 1;
        // The name stays on the stack until the next event, so that its view stays valid.
        rState.bClosePending = true;
        Got(Event::Close, rState.CurrentName(), {});
    }
    void Got(Event eNewEvent, std::string_view sEventName, std::string_view sEventValue) {
        rStream.eEvent = eNewEvent;
        rStream.sName = sEventName;
        rStream.sValue = sEventValue;
        rStream.iLine = rState.iLinesRead;
        bGot = true;
    }

    State& Notes() { return rState; }
};

// The consumer for ReadSubtree: the tree builder's, and with notes the stream's stack too, so
// that the notes of the lines read are those that events would have given.
template <bool kWithNotes>
class XMLStream::SubtreeBuilder : public XMLRdr::TreeBuilder<std::uint64_t> {
public:
    static constexpr bool kNotes = kWithNotes;

    SubtreeBuilder(XMLNode*& rRoot, XMLNode*& rCurrent, State& rStreamState)
        : XMLRdr::TreeBuilder<std::uint64_t>(rRoot, rCurrent, rStreamState.vSubtreeLines,
                                             rStreamState.oScratch, rStreamState.iLinesRead),
          rState(rStreamState) {}

    void Open(std::string_view sElement) {
        TreeBuilder::Open(sElement);
        if constexpr (kNotes) rState.PushOpen(sElement);
    }
    void Close() {
        TreeBuilder::Close();
        if constexpr (kNotes) {
            // The element ReadSubtree reads stays on the stack: ReadSubtree takes it off.
            if (GetPhase() == Phase::Inside) rState.PopOpen();
        }
    }

    State& Notes() { return rState; }

private:
    State& rState;
};

XMLStream::XMLStream(std::unique_ptr<State> pNewState) : pState(std::move(pNewState)) {}

XMLStream::XMLStream(std::string sFileName) : XMLStream(std::move(sFileName), Options{}) {}

XMLStream::XMLStream(std::string sFileName, Options oOptions) {
    int iErrno = 0;
    XMLreaderLines::Descriptor oFile = XMLreaderLines::OpenForReading(sFileName, iErrno);
    pState = std::make_unique<State>(std::move(oFile), iErrno, oOptions);
    pState->bOpenFailed = pState->oFile.Get() < 0;
}

// A regular file of two chunks or more is read on the threads asked for, the rest on one: the
// events are the same.
XMLStream::XMLStream(std::string sFileName, ReadOptions oOptions)
    : XMLStream(std::move(sFileName), Options{oOptions.bNotes}) {
    if (pState->oFile.Get() >= 0)
        pState->pChunks = xmlreader::detail::ChunkEvents::ForDescriptor(
            pState->oFile.Get(), oOptions.iThreads, oOptions.bNotes);
}

XMLStream XMLStream::FromText(std::string_view sText) { return FromText(sText, Options{}); }

XMLStream XMLStream::FromText(std::string_view sText, ReadOptions oOptions) {
    return FromText(sText, Options{oOptions.bNotes});
}

XMLStream XMLStream::FromDescriptor(int iFd, ReadOptions oOptions) {
    XMLStream oStream = FromDescriptor(iFd, Options{oOptions.bNotes});
    oStream.pState->pChunks =
        xmlreader::detail::ChunkEvents::ForDescriptor(iFd, oOptions.iThreads, oOptions.bNotes);
    return oStream;
}

XMLStream XMLStream::FromText(std::string_view sText, Options oOptions) {
    return XMLStream(std::make_unique<State>(sText, oOptions));
}

XMLStream XMLStream::FromDescriptor(int iFd) { return FromDescriptor(iFd, Options{}); }

XMLStream XMLStream::FromDescriptor(int iFd, Options oOptions) {
    return XMLStream(std::make_unique<State>(iFd, oOptions));
}

XMLStream::~XMLStream() = default;
XMLStream::XMLStream(XMLStream&& rOther) noexcept = default;
XMLStream& XMLStream::operator=(XMLStream&& rOther) noexcept = default;

XMLRdr::Status XMLStream::GetStatus() const {
    return pState->bEnded ? pState->eStatus : Status::Ok;
}

std::uint64_t XMLStream::GetErrorLine() const { return pState->bEnded ? pState->iErrorLine : 0; }

std::string XMLStream::GetErrorText() const {
    if (!pState->bEnded) return "";
    return XMLreaderLines::ErrorText(XMLreaderLines::FromPublic(pState->eStatus), pState->iErrno,
                                     pState->sLeftOpenName);
}

XMLStream::Note XMLStream::GetNote() const {
    return pState->bNoteShown ? pState->oNotes.Front().eKind : Note::Replaced;
}

std::string XMLStream::GetNoteText() const {
    return pState->bNoteShown ? State::TextOf(pState->oNotes.Front()) : "";
}

// The End event: the error line, or the number of lines read.
XMLStream::Event XMLStream::End() {
    State& rState = *pState;
    rState.bSubtreeAllowed = false;
    eEvent = Event::End;
    sName = sValue = {};
    iDepth = 0;
    iLine = rState.eStatus == Status::Ok ? rState.iLinesRead : rState.iErrorLine;
    return Event::End;
}

// The next kept note as the current event, dropping the one shown before; false when none is
// left.
bool XMLStream::TakeNote() {
    State& rState = *pState;
    if (rState.bNoteShown) {
        rState.oNotes.PopFront();
        rState.bNoteShown = false;
    }
    if (rState.oNotes.Empty()) return false;
    const State::KeptNote& rNote = rState.oNotes.Front();
    eEvent = Event::Note;
    sName = rNote.sName;
    sValue = {};
    iDepth = rNote.iDepth;
    iLine = rNote.iLine;
    rState.bNoteShown = true;
    return true;
}

// Records how the stream ends: eStatus, and for LeftOpen the innermost open element and its
// line. With notes, those on why a line failed are kept for the calls of Next before the End.
void XMLStream::RecordEnd(Status eStatus) {
    State& rState = *pState;
    rState.eStatus = eStatus;
    bool bLineFailed = false;
    switch (eStatus) {
        case Status::Ok:
        case Status::OpenFailed:
        case Status::ReadFailed: break;
        case Status::LeftOpen: {
            const State::OpenElement& rInnermost = rState.vOpen.back();
            rState.iErrorLine = rInnermost.iLine;
            rState.sLeftOpenName = rState.sOpenNames.substr(rInnermost.iNameBegin);
            break;
        }
        default:
            rState.iErrorLine = rState.iLinesRead;
            bLineFailed = true;
            break;
    }
    // Nothing of the input is needed any more.
    rState.EndChunks();
    rState.vOpen = {};
    rState.sOpenNames = {};
    rState.oValueNames.Release();
    rState.oLines = XMLreaderLines::LineSource(std::string_view());
    if (rState.bNotes && bLineFailed) {
        if (rState.iOpenCommentLine != 0)
            rState.oNotes.Push(Note::OpenComment, TailOf::Value, {}, {}, rState.iOpenCommentLine,
                               rState.iOpenCommentLine, 0);
        if (rState.bByteOrderMark && rState.iErrorLine == 1)
            rState.oNotes.Push(Note::ByteOrderMark, TailOf::Value, {}, {}, 0, 1, 0);
    }
}

// Ends the stream: the End event, or first the notes that go before it.
XMLStream::Event XMLStream::Fail(Status eStatus) {
    RecordEnd(eStatus);
    if (pState->bNotes && TakeNote()) {
        pState->bEndPending = true;
        return Event::Note;
    }
    pState->bEnded = true;
    return End();
}

XMLStream::Event XMLStream::Next() {
    return pState->bNotes ? NextEvent<true>() : NextEvent<false>();
}

template <bool kNotes>
XMLStream::Event XMLStream::NextEvent() {
    using Got = XMLreaderLines::LineSource::Got;
    State& rState = *pState;
    rState.bSubtreeAllowed = false;
    if constexpr (kNotes) {
        if ((rState.bNoteShown || !rState.oNotes.Empty()) && TakeNote()) return Event::Note;
        if (rState.bEventHeld) {
            rState.bEventHeld = false;
            const State::HeldEvent& rHeld = rState.oHeld;
            eEvent = rHeld.eEvent;
            sName = rHeld.sName;
            sValue = rHeld.sValue;
            iDepth = rHeld.iDepth;
            iLine = rHeld.iLine;
            rState.bSubtreeAllowed = eEvent == Event::Open;
            return eEvent;
        }
        if (rState.bEndPending) {
            rState.bEndPending = false;
            rState.bEnded = true;
        }
    }
    if (rState.bEnded) return End();
    if (rState.bOpenFailed) return Fail(Status::OpenFailed);
    if (rState.bClosePending) {
        rState.PopOpen();
        rState.bClosePending = false;
    }
    if (rState.pChunks) return rState.NextChunked<kNotes>(*this);
    Events<kNotes> oEvents{*this, rState};
    std::string_view sLine;
    for (;;) {
        switch (rState.oLines.Next(sLine)) {
            case Got::Line: break;
            case Got::ZeroByte:
                ++rState.iLinesRead;
                if constexpr (kNotes) rState.NoteByteOrderMark(sLine);
                return Fail(Status::ZeroByte);
            case Got::End: return rState.vOpen.empty() ? Fail(Status::Ok) : Fail(Status::LeftOpen);
            case Got::Failed:
                rState.iErrno = rState.oLines.Errno();
                return Fail(Status::ReadFailed);
        }
        ++rState.iLinesRead;
        if constexpr (kNotes) rState.NoteByteOrderMark(sLine);
        const Status eLine = XMLreaderLines::ToPublic(
            XMLreaderLines::Interpret(sLine, rState.oLines.Readable(), oEvents));
        if (eLine != Status::Ok) return Fail(eLine);
        if constexpr (kNotes) {
            if (!rState.oNotes.Empty()) {
                if (oEvents.bGot) {
                    rState.oHeld = {eEvent, sName, sValue, iDepth, iLine};
                    rState.bEventHeld = true;
                }
                TakeNote();
                return Event::Note;
            }
        }
        if (oEvents.bGot) {
            rState.bSubtreeAllowed = eEvent == Event::Open;
            return eEvent;
        }
    }
}

XMLTree XMLStream::ReadSubtree() {
    return pState->bNotes ? ReadElement<true>() : ReadElement<false>();
}

template <bool kNotes>
XMLTree XMLStream::ReadElement() {
    using Got = XMLreaderLines::LineSource::Got;
    State& rState = *pState;
    if (!rState.bSubtreeAllowed) return nullptr;
    rState.bSubtreeAllowed = false;
    if (rState.pChunks) return rState.ReadChunked<kNotes>(*this);

    // The element is open on the stream's stack; the tree's builder keeps its own lines.
    XMLNode* pRoot = nullptr;
    XMLNode* pCurrent = nullptr;
    rState.vSubtreeLines.clear();
    if constexpr (kNotes) rState.BeginCap();
    SubtreeBuilder<kNotes> oBuilder(pRoot, pCurrent, rState);
    XMLTree pTree;
    oBuilder.TreeBuilder::Open(sName);
    pTree.reset(pRoot);
    sName = sValue = {};

    std::string_view sLine;
    Status eFailure = Status::Ok;
    while (pCurrent != nullptr && eFailure == Status::Ok) {
        switch (rState.oLines.Next(sLine)) {
            case Got::Line:
                ++rState.iLinesRead;
                eFailure = XMLreaderLines::ToPublic(
                    XMLreaderLines::Interpret(sLine, rState.oLines.Readable(), oBuilder));
                break;
            case Got::ZeroByte:
                ++rState.iLinesRead;
                eFailure = Status::ZeroByte;
                break;
            case Got::End: {
                // Left open: the stream's error names the innermost element of the tree.
                rState.bEnded = true;
                rState.eStatus = Status::LeftOpen;
                rState.iErrorLine = rState.vSubtreeLines.back();
                rState.sLeftOpenName = pCurrent->GetNodeName();
                if constexpr (kNotes) rState.EndCap();
                End();
                return pTree;
            }
            case Got::Failed:
                rState.iErrno = rState.oLines.Errno();
                eFailure = Status::ReadFailed;
                break;
        }
    }
    if constexpr (kNotes) rState.EndCap();
    if (eFailure != Status::Ok) {
        pTree.reset();
        // The status says why at once; the notes, if any, still come before the End.
        RecordEnd(eFailure);
        rState.bEnded = true;
        End();
        return nullptr;
    }
    rState.PopOpen();
    return pTree;
}

template <bool kNotes>
XMLStream::Event XMLStream::State::NextChunked(XMLStream& rStream) {
    const xmlreader::detail::LineEvent* pLine = nullptr;
    Status eEnd = Status::Ok;
    SettledLine oLine{};
    for (;;) {
        if (!NextChunkLine(pLine, eEnd)) return rStream.Fail(eEnd);
        const Status eLine = Settle<kNotes>(*pLine, oLine);
        if (eLine != Status::Ok) return rStream.Fail(eLine);
        if (oLine.eKind != LineKind::None) {
            // The name of an element of vOpen stays there until the next event.
            if (oLine.eKind == LineKind::Close &&
                (pLine->iFlags & xmlreader::detail::kOutside) != 0)
                bClosePending = true;
            rStream.eEvent = oLine.eKind == LineKind::Open    ? Event::Open
                             : oLine.eKind == LineKind::Value ? Event::Value
                                                              : Event::Close;
            rStream.sName = oLine.sName;
            rStream.sValue = oLine.sValue;
            rStream.iDepth = oLine.iDepth;
            rStream.iLine = oLine.iLine;
        }
        if constexpr (kNotes) {
            if (!oNotes.Empty()) {
                if (oLine.eKind != LineKind::None) {
                    oHeld = {rStream.eEvent, rStream.sName, rStream.sValue, rStream.iDepth,
                             rStream.iLine};
                    bEventHeld = true;
                }
                rStream.TakeNote();
                return Event::Note;
            }
        }
        if (oLine.eKind != LineKind::None) {
            bSubtreeAllowed = rStream.eEvent == Event::Open;
            return rStream.eEvent;
        }
    }
}

template <bool kNotes>
XMLTree XMLStream::State::ReadChunked(XMLStream& rStream) {
    XMLNode* pRoot = nullptr;
    XMLNode* pCurrent = nullptr;
    vSubtreeLines.clear();
    if constexpr (kNotes) BeginCap();
    XMLRdr::TreeBuilder<std::uint64_t> oBuilder(pRoot, pCurrent, vSubtreeLines, oScratch,
                                                iLinesRead);
    XMLTree pTree;
    oBuilder.Open(rStream.sName);
    pTree.reset(pRoot);
    rStream.sName = rStream.sValue = {};

    const xmlreader::detail::LineEvent* pLine = nullptr;
    SettledLine oLine{};
    Status eFailure = Status::Ok;
    while (pCurrent != nullptr) {
        if (!NextChunkLine(pLine, eFailure)) {
            if (eFailure != Status::Ok && eFailure != Status::LeftOpen) break;
            // Left open: the stream's error names the innermost element of the tree.
            bEnded = true;
            eStatus = Status::LeftOpen;
            iErrorLine = vSubtreeLines.back();
            sLeftOpenName = pCurrent->GetNodeName();
            if constexpr (kNotes) EndCap();
            EndChunks();
            rStream.End();
            return pTree;
        }
        eFailure = Settle<kNotes>(*pLine, oLine);
        if (eFailure != Status::Ok) break;
        switch (oLine.eKind) {
            case LineKind::Open: oBuilder.Open(oLine.sName); break;
            case LineKind::Value: oBuilder.Value(oLine.sName, oLine.sValue); break;
            case LineKind::Close:
                oBuilder.Close();
                if ((pLine->iFlags & xmlreader::detail::kOutside) != 0) PopOpen();
                break;
            case LineKind::None: break;
        }
    }
    if constexpr (kNotes) EndCap();
    if (eFailure != Status::Ok) {
        pTree.reset();
        // The status says why at once; the notes, if any, still come before the End.
        rStream.RecordEnd(eFailure);
        bEnded = true;
        rStream.End();
        return nullptr;
    }
    return pTree;
}
