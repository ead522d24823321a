// SPDX-License-Identifier: MIT
#include "stream/CheckNotes.h"

#include <memory>
#include <vector>

#include "common/Escape.h"
#include "stream/ChunkEvents.h"
#include "stream/ValueNames.h"
#include "tree/LineOutcome.h"

namespace xmlreader::detail {

// Checks a document read from a descriptor, giving notes to a sink and building no tree.
// CheckNotes asks ChunkEvents for lean batches, whose line numbers and depths count from their own
// chunk, and NoteSettler::Run settles them in file order against the elements still open from
// earlier chunks. LeaveChunk moves that shared state on only after all lines of a batch are
// settled. NoteText stands apart and turns the fields of one note into its sentence.
std::string NoteText(XMLStream::Note eKind, XMLreaderLines::TailOf eTailOf, std::string_view sName,
                     std::string_view sDetail, std::uint64_t iDetailLine) {
    using Note = XMLStream::Note;
    using XMLreaderLines::TailOf;
    const std::string sNoted = "'" + Shown(sName, false) + "'";
    const std::string sDetailLine = std::to_string(iDetailLine);
    switch (eKind) {
        case Note::Replaced: return "value " + sNoted + " replaces the one on line " + sDetailLine;
        case Note::ClosingName:
            // Here sName is the element that is open and sDetail the name its closing tag gave.
            return "'</" + Shown(sDetail, false) + ">' closes element " + sNoted +
                   " opened on line " + sDetailLine;
        case Note::SelfClosing:
            return "'<" + Shown(sName, false) +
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
        // For this kind iDetailLine is a count, not a line: 12 gives "12 more notes like ...".
        case Note::Dropped: return sDetailLine + " more notes like '" + std::string(sDetail) + "'";
    }
    return "";
}

namespace {

using XMLreaderLines::Status;
using XMLreaderLines::TailOf;

// Settles the lean batches in file order, as XMLStream settles its batches (Stream.cpp): the
// elements opened in earlier chunks are a stack of their names, packed, and opening lines,
// with the names of their values.
class NoteSettler {
public:
    NoteSettler(unsigned iNoteKinds, NoteSink& rNoteSink) : iKinds(iNoteKinds), rSink(rNoteSink) {}

    // Ends at the first failure or after the last batch. Settled lines come before the batch's own
    // failure, and that before a failed read, so the order of these tests decides which one is
    // reported.
    CheckOutcome Run(ChunkEvents& rChunks) {
        for (;;) {
            const ChunkBatch& rBatch = rChunks.Next();
            if (rBatch.bByteOrderMark) bByteOrderMark = true;
            // iNotesEnd counts within one batch, so the running position starts again at 0.
            iBatchNotes = 0;
            for (const LineEvent& rLine : rBatch.vLines) {
                const Status eLine = Settle(rBatch, rLine);
                if (eLine != Status::Ok) return LineFailed(eLine);
            }
            if (rBatch.eFail != Status::Ok) {
                iLinesRead = iBaseLine + rBatch.iFailLine;
                return LineFailed(rBatch.eFail);
            }
            CheckOutcome oOutcome;
            if (rBatch.bReadFailed) {
                oOutcome.eStatus = Status::ReadFailed;
                oOutcome.iErrno = rBatch.iErrno;
                return oOutcome;
            }
            // Must come before the test for the end: elements opened in the last chunk join vOpen
            // only here, and would otherwise not count as left open.
            LeaveChunk(rBatch);
            if (rBatch.bEnd) {
                if (!vOpen.empty()) {
                    oOutcome.eStatus = Status::LeftOpen;
                    oOutcome.iErrorLine = vOpen.back().iLine;
                    oOutcome.sOpenName = sOpenNames.substr(vOpen.back().iNameBegin);
                }
                return oOutcome;
            }
        }
    }

private:
    // The end of a name is not stored: it is where the next one begins, or the end of the string.
    // "root" and "item" are packed as "rootitem" with begins 0 and 4.
    struct OpenElement {
        std::uint64_t iLine;
        // cppcheck-suppress unusedStructMember ; read through vOpen.back()
        std::size_t iNameBegin;  // in sOpenNames
    };

    bool Wanted(XMLStream::Note eKind) const { return (iKinds & NoteBit(eKind)) != 0; }

    // The names are views into the batch or sOpenNames, both of which change later, so a sink that
    // keeps a note beyond Take must copy them.
    void Give(XMLStream::Note eKind, TailOf eTailOf, std::string_view sName,
              std::string_view sDetail, std::uint64_t iDetailLine, std::uint64_t iLine,
              std::size_t iDepth) {
        if (Wanted(eKind)) rSink.Take({eKind, eTailOf, sName, sDetail, iDetailLine, iLine, iDepth});
    }

    // Needs a non-empty vOpen. Works only for the innermost element, whose name runs to the end of
    // sOpenNames; the view ends with the next change to that string.
    std::string_view CurrentName() const {
        return std::string_view(sOpenNames).substr(vOpen.back().iNameBegin);
    }

    // A line of the batch: see XMLStream::State::Settle.
    Status Settle(const ChunkBatch& rBatch, const LineEvent& rLine) {
        // Signed, as a chunk may close more than it opened: base 2 and a line at -1 give depth 1,
        // while -3 gives -1, outside every element.
        const std::int64_t iDepth = iBaseDepth + rLine.iDepth;
        iLinesRead = iBaseLine + rLine.iLine;
        // The line's notes run from the end of the previous line's to its own: ends 3 and 5 leave
        // it notes 3 and 4.
        const std::uint32_t iNotesBegin = iBatchNotes;
        iBatchNotes = rLine.iNotesEnd;
        if (rLine.eKind == LineKind::Open) {
            // Depth 0 is the root's, so a second opening there is refused.
            if (iDepth == 0) {
                if (bRootSeen) return Status::AfterRoot;
                bRootSeen = true;
            }
        } else if (iDepth < 0 && rLine.eKind != LineKind::None) {
            return bRootSeen ? Status::AfterRoot : Status::NothingOpen;
        }
        const auto iLineDepth = static_cast<std::size_t>(iDepth);
        bool bPop = false;
        if ((rLine.iFlags & kOutside) != 0) {
            if (rLine.eKind == LineKind::Close) {
                const std::string_view sElement = CurrentName();
                const std::size_t iElementDepth = vOpen.size() - 1;
                // A different name in the closing tag is only noted; the element is closed all the
                // same.
                if (rLine.Name() != sElement)
                    Give(XMLStream::Note::ClosingName, TailOf::Value, sElement, rLine.Name(),
                         vOpen.back().iLine, iLinesRead, iElementDepth);
                if ((rLine.iFlags & kClosingTail) != 0)
                    Give(XMLStream::Note::Tail, TailOf::Closing, sElement, {}, 0, iLinesRead,
                         iElementDepth);
                // The pop waits until the notes are given, because sElement is a view into
                // sOpenNames, which it shortens.
                bPop = true;
            } else {
                // Store returns the line that held the name before, or 0 if it is new.
                const std::uint64_t iEarlier = oValueNames.Store(rLine.Name(), iLinesRead);
                if (iEarlier != 0)
                    Give(XMLStream::Note::Replaced, TailOf::Value, rLine.Name(), {}, iEarlier,
                         iLinesRead, iLineDepth);
            }
        }
        if ((rLine.iFlags & kCommentOpened) != 0) iOpenCommentLine = iLinesRead;
        for (std::uint32_t i = iNotesBegin; i < rLine.iNotesEnd; ++i) {
            const ChunkNote& rNote = rBatch.vNotes[i];
            // Only these two kinds carry a line number as detail, counted within the chunk, so the
            // base is added: 200 and 5 give 205. The others pass 0.
            const bool bInChunkLine = rNote.eKind == XMLreaderLines::Note::Replaced ||
                                      rNote.eKind == XMLreaderLines::Note::ClosingName;
            Give(XMLreaderLines::ToPublic(rNote.eKind), rNote.eTailOf, rNote.Name(), rNote.Detail(),
                 bInChunkLine ? iBaseLine + rNote.iDetailLine : 0, iLinesRead,
                 rNote.eKind == XMLreaderLines::Note::Skipped ? 0 : iLineDepth);
        }
        if (bPop) {
            // The value names, the packed names and vOpen are one stack in three parts and must
            // shrink together. The resize reads vOpen.back(), so it comes before pop_back.
            oValueNames.Close();
            sOpenNames.resize(vOpen.back().iNameBegin);
            vOpen.pop_back();
        }
        return Status::Ok;
    }

    // The chunk's end: the elements it left open join the stack, with their values' names.
    void LeaveChunk(const ChunkBatch& rBatch) {
        // Runs on across the elements, since iStoredEnd is cumulative: with ends 2 and 5 the first
        // element gets names 0 and 1, the second 2 to 4.
        std::size_t iStored = 0;
        for (const LeftOpenElement& rOpen : rBatch.vLeftOpen) {
            vOpen.push_back({iBaseLine + rOpen.iLine, sOpenNames.size()});
            sOpenNames.append(rOpen.Name());
            // Opened before its names are stored, so that they go to this element and not to its
            // parent.
            oValueNames.Open();
            for (; iStored < rOpen.iStoredEnd; ++iStored) {
                const StoredName& rName = rBatch.vStored[iStored];
                oValueNames.Store(
                    std::string_view(rBatch.sStoredNames).substr(rName.iBegin, rName.iSize),
                    iBaseLine + rName.iLine);
            }
        }
        // Moved only now, because the lines stored above still count from this chunk's base.
        iBaseLine += rBatch.iLines;
        iBaseDepth = static_cast<std::int64_t>(vOpen.size());
    }

    // A line rejected: its number, after the notes that tell why it may have been.
    CheckOutcome LineFailed(Status eStatus) {
        // Given only when a line is rejected; a document that passes gets neither this note nor
        // the next.
        if (iOpenCommentLine != 0)
            Give(XMLStream::Note::OpenComment, TailOf::Value, {}, {}, iOpenCommentLine,
                 iOpenCommentLine, 0);
        if (bByteOrderMark && iLinesRead == 1)
            Give(XMLStream::Note::ByteOrderMark, TailOf::Value, {}, {}, 0, 1, 0);
        CheckOutcome oOutcome;
        oOutcome.eStatus = eStatus;
        oOutcome.iErrorLine = iLinesRead;
        return oOutcome;
    }

    const unsigned iKinds;
    NoteSink& rSink;
    std::vector<OpenElement> vOpen;
    std::string sOpenNames;
    ValueNames oValueNames;
    bool bRootSeen = false;
    bool bByteOrderMark = false;
    // 0 while no comment line was flagged; a later one overwrites it.
    std::uint64_t iOpenCommentLine = 0;
    std::uint64_t iBaseLine = 0;
    std::int64_t iBaseDepth = 0;
    std::uint64_t iLinesRead = 0;
    std::uint32_t iBatchNotes = 0;
};

// The kinds a lean batch keeps: those of a line (OpenComment and ByteOrderMark are the
// settler's own), as the grammar numbers them.
unsigned LineKinds(unsigned iKinds) {
    return iKinds & ~(NoteBit(XMLStream::Note::OpenComment) |
                      NoteBit(XMLStream::Note::ByteOrderMark) | NoteBit(XMLStream::Note::Dropped));
}

}  // namespace

std::optional<CheckOutcome> CheckNotes(int iFd, int iThreads, unsigned iKinds, NoteSink& rSink) {
    // A batch with no kind asked is lean all the same: a bit no line note has.
    const unsigned iLean = LineKinds(iKinds) | NoteBit(XMLStream::Note::Dropped);
    const std::unique_ptr<ChunkEvents> pChunks =
        ChunkEvents::ForDescriptor(iFd, iThreads, true, iLean);
    // No chunks means that nothing was checked, which the caller can tell from an outcome with a
    // failed status.
    if (!pChunks) return std::nullopt;
    // Takes iKinds as asked, not iLean, which lacks the two kinds that the settler gives itself.
    NoteSettler oSettler(iKinds, rSink);
    return oSettler.Run(*pChunks);
}

}  // namespace xmlreader::detail
