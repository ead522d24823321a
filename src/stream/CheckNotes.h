// SPDX-License-Identifier: MIT
// The check of one regular file on several threads with its notes: what XMLStream with notes
// gives on one thread, without its events. Threads lex the chunks into lean batches
// (ChunkEvents.h) of the notes and the few lines whose outcome depends on the lines before; the
// calling thread settles those in file order and hands each note to a sink, then returns the
// outcome. Not installed; the tools reach it through XMLreader::internal.
#ifndef XMLREADER_STREAM_CHECK_NOTES_H
#define XMLREADER_STREAM_CHECK_NOTES_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "XMLreader.h"
#include "lines/Lines.h"
#include "lines/ParallelCheck.h"

namespace xmlreader::detail {

// The text of a note, as XMLStream::GetNoteText gives it, from the fields it is made of.
std::string NoteText(XMLStream::Note eKind, XMLreaderLines::TailOf eTailOf, std::string_view sName,
                     std::string_view sDetail, std::uint64_t iDetailLine);

// A note as the stream's Note event tells it; the views last until the sink returns.
struct FoundNote {
    XMLStream::Note eKind;
    XMLreaderLines::TailOf eTailOf;
    std::string_view sName;
    std::string_view sDetail;
    std::uint64_t iDetailLine;
    std::uint64_t iLine;  // GetLine
    std::size_t iDepth;   // GetDepth

    // GetNoteText: put into words only when asked.
    std::string Text() const { return NoteText(eKind, eTailOf, sName, sDetail, iDetailLine); }
};

class NoteSink {
public:
    virtual void Take(const FoundNote& rNote) = 0;

protected:
    NoteSink() = default;
    ~NoteSink() = default;
    NoteSink(const NoteSink&) = default;
    NoteSink& operator=(const NoteSink&) = default;
};

// The bit of a kind in CheckNotes's iKinds.
constexpr unsigned NoteBit(XMLStream::Note eKind) { return 1U << static_cast<unsigned>(eKind); }

// Checks the file iFd holds from its offset (which stays where it is) on iThreads threads (see
// ThreadsFor), giving rSink the notes of the kinds in iKinds (NoteBit) that XMLStream with notes
// would give, in its order, with their lines and depths; then the outcome, as GetStatus,
// GetErrorLine and GetErrorText tell it (ErrorText of eStatus, iErrno and sOpenName; iLines is
// not counted). Nothing, having read nothing, unless the threads are more than 1 and the file a
// regular one of two stream chunks or more: XMLStream reads it then. What a thread threw
// (std::bad_alloc) is thrown here.
std::optional<CheckOutcome> CheckNotes(int iFd, int iThreads, unsigned iKinds, NoteSink& rSink);

}  // namespace xmlreader::detail

#endif  // XMLREADER_STREAM_CHECK_NOTES_H
