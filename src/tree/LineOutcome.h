// SPDX-License-Identifier: MIT
// The grammar's outcomes and notes as the public classes name them: the line layer has
// enumerations of its own, so that it needs no header above it, with the same enumerators in the
// same order as XMLRdr::Status and XMLStream::Note; this is where the two are held equal.
#ifndef XMLREADER_TREE_LINE_OUTCOME_H
#define XMLREADER_TREE_LINE_OUTCOME_H

#include "XMLreader.h"
#include "lines/Lines.h"

namespace XMLreaderLines {

constexpr XMLRdr::Status ToPublic(Status eStatus) { return static_cast<XMLRdr::Status>(eStatus); }
constexpr Status FromPublic(XMLRdr::Status eStatus) { return static_cast<Status>(eStatus); }
constexpr XMLStream::Note ToPublic(Note eNote) { return static_cast<XMLStream::Note>(eNote); }
constexpr Note FromPublic(XMLStream::Note eNote) { return static_cast<Note>(eNote); }

// Every enumerator is checked, so that one added to either side alone fails here.
#define XMLREADER_SAME_STATUS(NAME) \
    static_assert(ToPublic(Status::NAME) == XMLRdr::Status::NAME, "XMLRdr::Status::" #NAME)
XMLREADER_SAME_STATUS(Ok);
XMLREADER_SAME_STATUS(OpenFailed);
XMLREADER_SAME_STATUS(ReadFailed);
XMLREADER_SAME_STATUS(ZeroByte);
XMLREADER_SAME_STATUS(BlankLine);
XMLREADER_SAME_STATUS(Text);
XMLREADER_SAME_STATUS(NothingOpen);
XMLREADER_SAME_STATUS(AfterRoot);
XMLREADER_SAME_STATUS(LeftOpen);
#undef XMLREADER_SAME_STATUS
#define XMLREADER_SAME_NOTE(NAME) \
    static_assert(ToPublic(Note::NAME) == XMLStream::Note::NAME, "XMLStream::Note::" #NAME)
XMLREADER_SAME_NOTE(Replaced);
XMLREADER_SAME_NOTE(ClosingName);
XMLREADER_SAME_NOTE(SelfClosing);
XMLREADER_SAME_NOTE(Tail);
XMLREADER_SAME_NOTE(Attributes);
XMLREADER_SAME_NOTE(Skipped);
XMLREADER_SAME_NOTE(OpenComment);
XMLREADER_SAME_NOTE(ByteOrderMark);
XMLREADER_SAME_NOTE(Dropped);
#undef XMLREADER_SAME_NOTE

}  // namespace XMLreaderLines

#endif  // XMLREADER_TREE_LINE_OUTCOME_H
