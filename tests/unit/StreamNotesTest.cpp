// SPDX-License-Identifier: MIT
// XMLStream's notes: what each kind of line gives, with its line, depth, name and text; where
// the notes come among the other events; the notes of the lines ReadSubtree reads. That notes
// change none of the other events, trees or outcomes is shown by StreamTest's events test,
// which reads all its inputs with notes on too.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "TestSupport.h"
#include "XMLreader.h"

namespace {

using Event = XMLStream::Event;
using Note = XMLStream::Note;
using xmltest::Lines;

constexpr XMLStream::Options kNotes{true};

const char* KindOf(Note eNote) {
    switch (eNote) {
        case Note::Replaced: return "Replaced";
        case Note::ClosingName: return "ClosingName";
        case Note::SelfClosing: return "SelfClosing";
        case Note::Tail: return "Tail";
        case Note::Attributes: return "Attributes";
        case Note::Skipped: return "Skipped";
        case Note::OpenComment: return "OpenComment";
        case Note::ByteOrderMark: return "ByteOrderMark";
        case Note::Dropped: return "Dropped";
    }
    return "?";
}

// The event the stream stands at: "KIND lLINE dDEPTH 'NAME': TEXT" for a note (the name as
// GetName gives it), "Open NAME dDEPTH lLINE", "Value NAME=VALUE dDEPTH lLINE", "Close NAME
// dDEPTH lLINE" or "End lLINE"; a value where there should be none follows a '!'. With
// bStatus, a status other than Ok follows as its text in brackets.
std::string Shown(const XMLStream& rStream, bool bStatus) {
    const std::string sName(rStream.GetName());
    const std::string sValue(rStream.GetValue());
    const std::string sLine = std::to_string(rStream.GetLine());
    const std::string sDepth = std::to_string(rStream.GetDepth());
    std::string sShown;
    switch (rStream.GetEvent()) {
        case Event::Note:
            sShown = std::string(KindOf(rStream.GetNote())) + " l" + sLine + " d" + sDepth + " '" + sName +
                     "': " + rStream.GetNoteText();
            break;
        case Event::Open: sShown = "Open " + sName + " d" + sDepth + " l" + sLine; break;
        case Event::Value: sShown = "Value " + sName + "=" + sValue + " d" + sDepth + " l" + sLine; break;
        case Event::Close: sShown = "Close " + sName + " d" + sDepth + " l" + sLine; break;
        case Event::End: sShown = "End l" + sLine; break;
    }
    if (rStream.GetEvent() != Event::Value && !sValue.empty()) sShown += " !" + sValue;
    if (bStatus && !rStream.IsOk()) sShown += " [" + rStream.GetErrorText() + "]";
    return sShown;
}

// The notes of a text read with notes on, to the End.
std::vector<std::string> NotesOf(std::string_view sText) {
    XMLStream oStream = XMLStream::FromText(sText, kNotes);
    std::vector<std::string> vNotes;
    while (oStream.Next() != Event::End)
        if (oStream.GetEvent() == Event::Note) vNotes.push_back(Shown(oStream, false));
    return vNotes;
}

// Every event of a text read with notes on, to the End and one Next after it, each with the
// status. Right after an Open of sSubtreeOf, ReadSubtree instead, shown as "subtree TREE
// VALUES" (the tree as DescribeTree writes it, the root's values as NAME=VALUE).
std::vector<std::string> EventsOf(std::string_view sText, std::string_view sSubtreeOf = {}) {
    XMLStream oStream = XMLStream::FromText(sText, kNotes);
    std::vector<std::string> vEvents;
    const auto Status = [&] { return oStream.IsOk() ? "" : " [" + oStream.GetErrorText() + "]"; };
    while (oStream.Next() != Event::End) {
        vEvents.push_back(Shown(oStream, true));
        if (oStream.GetEvent() != Event::Open || oStream.GetName() != sSubtreeOf) continue;
        const XMLTree pTree = oStream.ReadSubtree();
        std::string sTree = "subtree " + xmltest::DescribeTree(pTree.get());
        if (pTree != nullptr)
            for (const auto& [sName, sValue] : pTree->GetElementVals()) sTree += " " + sName + "=" + sValue;
        vEvents.push_back(sTree + Status());
    }
    vEvents.push_back(Shown(oStream, true));
    oStream.Next();
    vEvents.push_back(Shown(oStream, true));
    return vEvents;
}

// The lines between a root's opening and closing tags, which are lines 1 and the last.
std::string InRoot(std::vector<std::string> vLines) {
    vLines.insert(vLines.begin(), "<r>");
    vLines.emplace_back("</r>");
    return Lines(vLines);
}

struct NotesCase {
    const char* sWhat;
    std::string sText;
    std::vector<std::string> vNotes;
};

TEST(StreamNotes, EachKindOfLineGivesItsNotes) {
    const std::string s64(64, 'n');
    const std::string s65(65, 'm');
    const std::string sShown65 = std::string(64, 'm') + "...";
    const std::string sOther70(70, 'o');
    const std::string sOtherShown = std::string(64, 'o') + "...";
    const NotesCase aCases[] = {
        {"blanks, tabs and a carriage return are never a tail, nor blanks before the '>' of a closing tag",
         InRoot({"<a>1</a >", "<b>2</b\t>", "<c >", "<d>3</d>\r", "</c\t>", "<e>\t\r", "</e> \r", "<f></f>"}),
         {}},
        {"a CRLF file",
         "<?xml version=\"1.0\"?>\r\n<r>\r\n<a x='1'>\r\n<k>v</k>\r\n<e/>\r\n</e/>\r\n</a>\r\n</r>\r\n",
         {"Skipped l1 d0 '': comment or declaration not kept", "Attributes l3 d1 'a': attributes of 'a' are not kept",
          "SelfClosing l5 d2 'e/': '<e/>' opens an element that its own line does not close"}},
        {"a value followed by more than its closing tag",
         InRoot(
             {"<a>1</b>", "<b>2</b>x", "<c>3</c><d>4</d>", "<d>4</ d>", "<e>5</e", "<f>6<", "<g>7</g>>", "<h>8</h\r>"}),
         {"Tail l2 d0 'a': text after the value of 'a' is not kept",
          "Tail l3 d0 'b': text after the value of 'b' is not kept",
          "Tail l4 d0 'c': text after the value of 'c' is not kept",
          "Tail l5 d0 'd': text after the value of 'd' is not kept",
          "Tail l6 d0 'e': text after the value of 'e' is not kept",
          "Tail l7 d0 'f': text after the value of 'f' is not kept",
          "Tail l8 d0 'g': text after the value of 'g' is not kept",
          "Tail l9 d0 'h': text after the value of 'h' is not kept"}},
        {"text after an opening or closing tag",
         InRoot({"<a>text", "</a><b>1</b>", "<b>>", "</b> x"}),
         {"Tail l2 d1 'a': text after the opening tag of 'a' is not kept",
          "Tail l3 d1 'a': text after the closing tag of 'a' is not kept",
          "Tail l4 d1 'b': text after the opening tag of 'b' is not kept",
          "Tail l5 d1 'b': text after the closing tag of 'b' is not kept"}},
        {"opening tags that look closed",
         InRoot({"<e/>", "</e/>", "<e />", "</e>", "<e a=\"1\"/>", "</e>", "<e/ >", "</e/>", "<e/", "</e/>", "<e/ a>",
                 "</e/>"}),
         {"SelfClosing l2 d1 'e/': '<e/>' opens an element that its own line does not close",
          "SelfClosing l4 d1 'e': '<e>' opens an element that its own line does not close",
          "SelfClosing l6 d1 'e': '<e>' opens an element that its own line does not close",
          "Attributes l6 d1 'e': attributes of 'e' are not kept",
          "SelfClosing l8 d1 'e/': '<e/>' opens an element that its own line does not close",
          "SelfClosing l10 d1 'e/': '<e/>' opens an element that its own line does not close",
          "Attributes l12 d1 'e/': attributes of 'e/' are not kept"}},
        {"attributes of opening tags and whole elements",
         InRoot({"<a x=\"1\">", "</a>", "<a\tx>", "</a>", "<k x=\"1\">v</k>", "<m >v</m>", "<n\t>v</n>"}),
         {"Attributes l2 d1 'a': attributes of 'a' are not kept",
          "Attributes l4 d1 'a': attributes of 'a' are not kept",
          "Attributes l6 d0 'k': attributes of 'k' are not kept"}},
        {"closing tags that name another element, on the line that opened it",
         Lines({"<r>", "<a>", "<k>v</k>", "</x>", "<b>", "</b\t/>", "<c>", "</c/>", "<s>", "</", "</>"}),
         {"ClosingName l4 d1 'a': '</x>' closes element 'a' opened on line 2",
          "ClosingName l8 d1 'c': '</c/>' closes element 'c' opened on line 7",
          "ClosingName l10 d1 's': '</>' closes element 's' opened on line 9",
          "ClosingName l11 d0 'r': '</>' closes element 'r' opened on line 1"}},
        {"values that replace one of the same element, on the line of the one replaced",
         Lines({"<r>", "<k>1</k>", "<c>", "<k>2</k>", "</c>", "<c>", "<k>3</k>", "</c>", "<k>4</k>", "<k>5</k>",
                "<K>6</K>", "</r>"}),
         {"Replaced l9 d0 'k': value 'k' replaces the one on line 2",
          "Replaced l10 d0 'k': value 'k' replaces the one on line 9"}},
        {"comments and declarations, before, in and after the root",
         Lines({"<?xml version=\"1.0\"?>", "<!DOCTYPE r>", "<r>", "<a>", "<!-- c -->", "</a>", "</r>", "<!-- end -->"}),
         {"Skipped l1 d0 '': comment or declaration not kept", "Skipped l2 d0 '': comment or declaration not kept",
          "Skipped l5 d0 '': comment or declaration not kept", "Skipped l8 d0 '': comment or declaration not kept"}},
        {"a failure after comments that do not end on their line names the last",
         Lines({"<r>", "<!-- a", "<!-- b -->", "<!-- c", "<k>v</k>", "-->", "</r>"}),
         {"Skipped l2 d0 '': comment or declaration not kept", "Skipped l3 d0 '': comment or declaration not kept",
          "Skipped l4 d0 '': comment or declaration not kept",
          "OpenComment l4 d0 '': the comment opened on line 4 does not end on its line"}},
        {"a zero byte after a comment that does not end",
         std::string("<r>\n<!-- a\n<k>\0</k>\n", 20),
         {"Skipped l2 d0 '': comment or declaration not kept",
          "OpenComment l2 d0 '': the comment opened on line 2 does not end on its line"}},
        {"a comment that does not end, in a read that succeeds",
         Lines({"<r>", "<!-- a", "</r>"}),
         {"Skipped l2 d0 '': comment or declaration not kept"}},
        {"a comment that does not end, in a read left open",
         Lines({"<r>", "<!-- a"}),
         {"Skipped l2 d0 '': comment or declaration not kept"}},
        {"a byte-order mark",
         "\xEF\xBB\xBF<r>\n</r>\n",
         {"ByteOrderMark l1 d0 '': the file starts with a byte-order mark"}},
        {"a byte-order mark and a zero byte on line 1",
         std::string("\xEF\xBB\xBF<r>\0\n", 8),
         {"ByteOrderMark l1 d0 '': the file starts with a byte-order mark"}},
        {"a byte-order mark on line 2", "<r>\n\xEF\xBB\xBF<k>v</k>\n", {}},
        {"names cut after 64 bytes",
         Lines({"<r>", "<" + s64 + " x>", "</" + s64 + ">", "<" + s65 + " x>", "</" + sOther70 + ">", "</r>"}),
         {"Attributes l2 d1 '" + s64 + "': attributes of '" + s64 + "' are not kept",
          "Attributes l4 d1 '" + s65 + "': attributes of '" + sShown65 + "' are not kept",
          "ClosingName l5 d1 '" + s65 + "': '</" + sOtherShown + ">' closes element '" + sShown65 +
              "' opened on line 4"}},
        // A blank or tab ends a name, so no name holds one; other bytes below 0x20 and 0x7F are
        // escaped, and so is the backslash.
        {"names escaped",
         "<r>\r\n<a\\b\x01\x7f x>\r\n</c\\d\r>\r\n<a\r\n</a>\r\n</r>\r\n",
         {"Attributes l2 d1 'a\\b\x01\x7f': attributes of 'a\\\\b\\x01\\x7F' are not kept",
          "ClosingName l3 d1 'a\\b\x01\x7f': '</c\\\\d\\r>' closes element 'a\\\\b\\x01\\x7F' opened on line 2",
          "ClosingName l5 d1 'a\r': '</a>' closes element 'a\\r' opened on line 4"}},
    };
    for (const NotesCase& rCase : aCases) {
        SCOPED_TRACE(rCase.sWhat);
        EXPECT_EQ(NotesOf(rCase.sText), rCase.vNotes);
    }
}

// A line's notes come right before its own event, in the order of the enumeration; those on
// why the read failed come right before the End, with the status Ok until the End itself.
TEST(StreamNotes, ComeBeforeTheirLinesEventAndFailureNotesBeforeTheEnd) {
    const std::string sText = Lines({"<?xml?>", "<r x=\"1\">", "<k>1</k>", "<k a=\"2\">2</k>tail", "<e a=\"1\"/>more",
                                     "</x>rest", "<!-- open", "-->", "</r>"});
    const std::vector<std::string> vWant = {
        "Skipped l1 d0 '': comment or declaration not kept",
        "Attributes l2 d0 'r': attributes of 'r' are not kept",
        "Open r d0 l2",
        "Value k=1 d0 l3",
        "Replaced l4 d0 'k': value 'k' replaces the one on line 3",
        "Tail l4 d0 'k': text after the value of 'k' is not kept",
        "Attributes l4 d0 'k': attributes of 'k' are not kept",
        "Value k=2 d0 l4",
        "SelfClosing l5 d1 'e': '<e>' opens an element that its own line does not close",
        "Tail l5 d1 'e': text after the opening tag of 'e' is not kept",
        "Attributes l5 d1 'e': attributes of 'e' are not kept",
        "Open e d1 l5",
        "ClosingName l6 d1 'e': '</x>' closes element 'e' opened on line 5",
        "Tail l6 d1 'e': text after the closing tag of 'e' is not kept",
        "Close e d1 l6",
        "Skipped l7 d0 '': comment or declaration not kept",
        "OpenComment l7 d0 '': the comment opened on line 7 does not end on its line",
        "End l8 [text outside a tag]",
        "End l8 [text outside a tag]",
    };
    EXPECT_EQ(EventsOf(sText), vWant);
    EXPECT_EQ(EventsOf("\xEF\xBB\xBF<r>\n</r>\n"),
              (std::vector<std::string>{"ByteOrderMark l1 d0 '': the file starts with a byte-order mark",
                                        "End l1 [text outside a tag]", "End l1 [text outside a tag]"}));
}

// ReadSubtree keeps the notes of the lines it reads, and the calls of Next after it return them
// first, in line order: when it gives the element, when a line inside is rejected (then the
// status says why at once, and the notes on the failure follow the kept ones), and when the
// input ends inside it.
TEST(StreamNotes, ReadSubtreeKeepsTheNotesOfItsLines) {
    EXPECT_EQ(EventsOf(Lines({"<r>", "<s x=\"1\">", "<k>1</k>", "<k>2</k>", "<t>x", "</u>", "<!-- c -->", "</s>", "<s>",
                              "<k>3</k>", "</s>", "</r>"}),
                       "s"),
              (std::vector<std::string>{
                  "Open r d0 l1",
                  "Attributes l2 d1 's': attributes of 's' are not kept",
                  "Open s d1 l2",
                  "subtree s(t) k=2",
                  "Replaced l4 d1 'k': value 'k' replaces the one on line 3",
                  "Tail l5 d2 't': text after the opening tag of 't' is not kept",
                  "ClosingName l6 d2 't': '</u>' closes element 't' opened on line 5",
                  "Skipped l7 d0 '': comment or declaration not kept",
                  "Open s d1 l9",
                  "subtree s k=3",
                  "Close r d0 l12",
                  "End l12",
                  "End l12",
              }));
    const std::string sFailure = " [text outside a tag]";
    EXPECT_EQ(EventsOf(Lines({"<r>", "<s>", "<!-- open", "<k>1</k>", "<k>2</k>", "text", "</s>", "</r>"}), "s"),
              (std::vector<std::string>{
                  "Open r d0 l1",
                  "Open s d1 l2",
                  "subtree null" + sFailure,
                  "Skipped l3 d0 '': comment or declaration not kept" + sFailure,
                  "Replaced l5 d1 'k': value 'k' replaces the one on line 4" + sFailure,
                  "OpenComment l3 d0 '': the comment opened on line 3 does not end on its line" + sFailure,
                  "End l6" + sFailure,
                  "End l6" + sFailure,
              }));
    const std::string sLeftOpen = " [element 't/' is not closed]";
    EXPECT_EQ(EventsOf(Lines({"<r>", "<s>", "<t/>"}), "s"),
              (std::vector<std::string>{
                  "Open r d0 l1",
                  "Open s d1 l2",
                  "subtree s(t/)" + sLeftOpen,
                  "SelfClosing l3 d2 't/': '<t/>' opens an element that its own line does not close" + sLeftOpen,
                  "End l3" + sLeftOpen,
                  "End l3" + sLeftOpen,
              }));
}

// The Replaced notes of generated documents against a model of the names each open element
// holds: names of 1 to 20 bytes that share their first and last bytes (so that only their middle
// tells them apart), elements of a few values and of many (past the few a scan looks at), values
// of a parent before and after its children.
TEST(StreamNotes, ReplacedMatchesAModelOfEachOpenElementsNames) {
    std::mt19937 oRandom(20270103);
    const auto Below = [&oRandom](int iEnd) { return static_cast<int>(oRandom() % static_cast<unsigned>(iEnd)); };
    const auto Name = [&] {
        const int iSize = 1 + Below(20);
        std::string sName(static_cast<std::size_t>(iSize), 'a');
        sName[static_cast<std::size_t>(Below(iSize))] = static_cast<char>('a' + Below(3));
        return sName;
    };
    for (int iDocument = 0; iDocument < 40; ++iDocument) {
        std::vector<std::string> vLines = {"<r>"};
        std::vector<std::map<std::string, std::size_t>> vOpen(1);  // name to line, per open element
        std::vector<std::string> vWant;
        const auto AddValue = [&] {
            const std::string sName = Name();
            const std::size_t iLine = vLines.size() + 1;
            vLines.push_back("<" + sName + ">v</" + sName + ">");
            auto [itName, bNew] = vOpen.back().emplace(sName, iLine);
            if (!bNew) {
                vWant.push_back("Replaced l" + std::to_string(iLine) + " d" + std::to_string(vOpen.size() - 1) + " '" +
                                sName + "': value '" + sName + "' replaces the one on line " +
                                std::to_string(itName->second));
                itName->second = iLine;
            }
        };
        for (int iStep = 0; iStep < 400; ++iStep) {
            const int iWhat = Below(10);
            if (iWhat < 6 || vOpen.size() == 1) {
                const int iValues = Below(4) == 0 ? 40 : 1;
                for (int i = 0; i < iValues; ++i) AddValue();
            }
            if ((iWhat == 6 || iWhat == 7) && vOpen.size() < 8) {
                vLines.emplace_back("<e>");
                vOpen.emplace_back();
            } else if (iWhat >= 8 && vOpen.size() > 1) {
                vLines.emplace_back("</e>");
                vOpen.pop_back();
            }
        }
        while (!vOpen.empty()) {
            vLines.emplace_back(vOpen.size() == 1 ? "</r>" : "</e>");
            vOpen.pop_back();
        }
        SCOPED_TRACE("document " + std::to_string(iDocument));
        const std::string sText = Lines(vLines);
        EXPECT_EQ(NotesOf(sText), vWant);
    }
}

// A record of 200 comments and 71 values of one name (70 replaced), then one of 64 of each: the
// first keeps 64 of each kind in line order, then a Dropped note for each kind, in the order of
// the enumeration, on the line of the first note not kept; the second keeps all, since each call
// counts its own. Next alone gives every note.
TEST(StreamNotes, ReadSubtreeKeeps64OfEachKindAndCountsTheRest) {
    std::vector<std::string> vLines = {"<r>"};
    std::vector<std::string> vWant = {"Open r d0 l1"};
    const auto Line = [&] { return std::to_string(vLines.size()); };
    const auto AddRecord = [&](int iComments, int iValues) {
        vLines.emplace_back("<s>");
        vWant.insert(vWant.end(), {"Open s d1 l" + Line(), "subtree s k=" + std::to_string(iValues - 1)});
        std::string sValueLine;
        for (int i = 0; i < iComments || i < iValues; ++i) {
            if (i < iComments) {
                vLines.push_back("<!-- " + std::to_string(i) + " -->");
                if (i < 64) vWant.push_back("Skipped l" + Line() + " d0 '': comment or declaration not kept");
            }
            if (i >= iValues) continue;
            vLines.push_back("<k>" + std::to_string(i) + "</k>");
            if (i > 0 && i <= 64)
                vWant.push_back("Replaced l" + Line() + " d1 'k': value 'k' replaces the one on line " + sValueLine);
            sValueLine = Line();
        }
    };
    AddRecord(200, 71);
    vWant.insert(vWant.end(), {"Dropped l134 d1 '': 6 more notes like 'value 'k' replaces the one on line 130'",
                               "Dropped l131 d0 '': 136 more notes like 'comment or declaration not kept'"});
    vLines.insert(vLines.end(), {"</s>", "<!-- between -->"});
    vWant.push_back("Skipped l" + Line() + " d0 '': comment or declaration not kept");
    AddRecord(64, 65);
    vLines.insert(vLines.end(), {"</s>", "</r>"});
    vWant.insert(vWant.end(), {"Close r d0 l" + Line(), "End l" + Line(), "End l" + Line()});
    const std::string sText = Lines(vLines);
    EXPECT_EQ(EventsOf(sText, "s"), vWant);

    std::map<std::string, int> mapCounts;
    for (const std::string& sNote : NotesOf(sText)) ++mapCounts[sNote.substr(0, sNote.find(' '))];
    EXPECT_EQ(mapCounts, (std::map<std::string, int>{{"Replaced", 134}, {"Skipped", 265}}));
}

// The notes on a failure are never dropped, and come after the Dropped notes, which come after
// all the kept ones: when a line inside is rejected and when the input ends inside. The text of
// the last kept note is shown as it is, its names escaped once.
TEST(StreamNotes, DroppedNotesComeBeforeThoseOnAFailure) {
    // Lines 3 to 67 each give an Attributes note, and from line 4 on a Replaced one.
    std::vector<std::string> vLines = {"<r>", "<s>"};
    for (int i = 0; i < 65; ++i) vLines.emplace_back("<v\x01 x>1</v\x01>");
    vLines.emplace_back("<!-- open");
    const std::string sReplaced = "Replaced l67 d1 'v\x01': value 'v\\x01' replaces the one on line 66";
    const std::string sAttributes = "Dropped l67 d1 '': 1 more notes like 'attributes of 'v\\x01' are not kept'";
    const std::string sFailure = " [text outside a tag]";
    const std::string sLeftOpen = " [element 's' is not closed]";
    std::vector<std::string> vRejected = vLines;
    vRejected.emplace_back("text");
    for (int i = 0; i < 64; ++i) vLines.emplace_back("<!-- c -->");  // lines 69 to 132
    const struct {
        const char* sWhat;
        std::string sText;
        std::size_t iNotesKept;
        std::vector<std::string> vLast;
    } aCases[] = {
        {"a line rejected inside",
         Lines(vRejected),
         64 + 64 + 1,
         {sReplaced + sFailure, "Skipped l68 d0 '': comment or declaration not kept" + sFailure, sAttributes + sFailure,
          "OpenComment l68 d0 '': the comment opened on line 68 does not end on its line" + sFailure,
          "End l69" + sFailure, "End l69" + sFailure}},
        {"the input ending inside",
         Lines(vLines),
         64 + 64 + 64,
         {"Skipped l131 d0 '': comment or declaration not kept" + sLeftOpen, sAttributes + sLeftOpen,
          "Dropped l132 d0 '': 1 more notes like 'comment or declaration not kept'" + sLeftOpen, "End l2" + sLeftOpen,
          "End l2" + sLeftOpen}},
    };
    for (const auto& rCase : aCases) {
        SCOPED_TRACE(rCase.sWhat);
        const std::vector<std::string> vEvents = EventsOf(rCase.sText, "s");
        std::size_t iKept = 0;
        for (const std::string& sEvent : vEvents)
            for (const char* pKind : {"Replaced ", "Attributes ", "Skipped "})
                if (sEvent.rfind(pKind, 0) == 0) ++iKept;
        EXPECT_EQ(iKept, rCase.iNotesKept);
        ASSERT_GE(vEvents.size(), rCase.vLast.size());
        EXPECT_EQ(
            std::vector<std::string>(vEvents.end() - static_cast<std::ptrdiff_t>(rCase.vLast.size()), vEvents.end()),
            rCase.vLast);
    }
}

#if defined(__linux__) && !defined(XMLREADER_TEST_SANITIZED)
// The bytes of address space this process has mapped.
rlim_t AddressSpaceInUse() {
    std::ifstream oStatm("/proc/self/statm");
    rlim_t iPages = 0;
    oStatm >> iPages;
    return iPages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}
#endif

// The notes of a record of 200,000 comments read with a few MiB of address space to spare,
// where keeping them all would take some 20 MB. Run in a child process.
TEST(StreamNotes, RecordOfManyCommentsReadInBoundedMemory) {
#if defined(XMLREADER_TEST_SANITIZED) || !defined(__linux__)
    GTEST_SKIP() << "needs Linux without a sanitizer, which reserves far more address space than the limit";
#else
    constexpr int kComments = 200000;
    std::string sText = "<r>\n<s>\n";
    for (int i = 0; i < kComments; ++i) sText += "<!-- c -->\n";
    sText += "</s>\n</r>\n";
    auto Run = [&] {
        rlimit oLimit{};
        getrlimit(RLIMIT_AS, &oLimit);
        oLimit.rlim_cur = AddressSpaceInUse() + (8 << 20);
        if (setrlimit(RLIMIT_AS, &oLimit) != 0) std::_Exit(2);
        try {
            XMLStream oStream = XMLStream::FromText(sText, kNotes);
            if (oStream.Next() != Event::Open || oStream.Next() != Event::Open) std::_Exit(3);
            if (oStream.ReadSubtree() == nullptr) std::_Exit(4);
            int iSkipped = 0;
            while (oStream.Next() == Event::Note && oStream.GetNote() == Note::Skipped) ++iSkipped;
            if (iSkipped != 64 || oStream.GetEvent() != Event::Note || oStream.GetNote() != Note::Dropped ||
                oStream.GetNoteText() != "199936 more notes like 'comment or declaration not kept'")
                std::_Exit(5);
            if (oStream.Next() != Event::Close || oStream.Next() != Event::End || !oStream.IsOk()) std::_Exit(6);
        } catch (const std::bad_alloc&) {
            std::_Exit(7);
        }
        std::_Exit(0);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(Run(), testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
