// SPDX-License-Identifier: MIT
// libFuzzer target: XMLStream against XMLRdr. The input is a document; both read it from memory.
//
// Twice per input, the stream's events rebuild a tree through the XMLNode API (Open: a new root,
// or AddChildNode on the current element, which becomes current; Value: AddElementVal; Close:
// ResetNodeCntr, then the parent is current; End after a rejected line: DeleteAll on the root,
// as XMLRdr does), and that tree must equal XMLRdr's: names, values, children in order, entry
// counts and where each walk counter stands. The stream's status, error line and error text
// must be XMLRdr's, and every event must agree with the elements open: its depth, the name a
// Close carries, lines that grow from one event to the next; End has an empty name and value,
// depth 0, and comes again on every Next after it.
//
// The first pass follows every Open with Next. The second calls ReadSubtree at Opens that a
// hash of the input picks: the tree it gives must equal the same element (found by its path of
// child indices) in the tree XMLRdr had built when it stopped, also when the input ends inside
// it (LeftOpen); a line rejected inside gives null and XMLRdr's status, line and text at once.
// The rebuilt tree gets nothing inside such an element. A second ReadSubtree after the same
// Open, or one after a Value or Close, gives null and changes nothing. The trees of ReadSubtree
// are compared after the stream is gone, so that they must not depend on its memory.
//
// Both passes run again with notes on. The events other than notes must be those of the pass
// with notes off (kind, name, value, depth, line; ReadSubtree at the same Opens, with the same
// trees), and so must the outcome. Every note has a valid kind, a text and no value, the status
// Ok until the End (but after a ReadSubtree that ended the stream) and ReadSubtree gives null
// at it. In the first pass the notes are checked against a model of the note rules written
// from the line format: before each event come the notes of the comment lines since the last
// event and those of the event's own line, exactly (kind, line, depth, name, text). In the
// second pass, where ReadSubtree hides the lines inside, notes come in line order and in the
// order of the enumeration within a line, after the line of the last event and not after that
// of the next (the input's last line read, at End), the Dropped notes aside. After a ReadSubtree
// come the notes of the lines it read, at most 64 of each kind, then its Dropped notes, in the
// order of the enumeration, each after 64 kept of its kind, on a line inside the element after
// the last of those, naming its text; then the notes of the lines after the element. In both,
// the Skipped notes (with the comments that Dropped notes count, the next ones after the last
// kept) are on exactly the comment and declaration lines read, and the End of a read that
// failed on a line comes right after the notes the model expects on the failure (OpenComment,
// ByteOrderMark).
//
// Nothing is recursive: an input may nest as deep as it is long. Every tree is released, and
// after each input no node is left alive.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "XMLreader.h"
#include "common/Escape.h"

namespace {

using Status = XMLRdr::Status;
using Event = XMLStream::Event;
using Note = XMLStream::Note;

[[noreturn]] void Fail(const std::string& sWhat) {
    std::fprintf(stderr, "fuzz_stream: %s\n", sWhat.c_str());
    std::abort();
}

std::string Shown(std::string_view sName) { return "'" + xmlreader::detail::Shown(sName, false) + "'"; }

const XMLRdr::Options kQuiet{false};

// ---- Outcomes ---------------------------------------------------------------------------------

struct Outcome {
    Status eStatus = Status::Ok;
    std::uint64_t iLine = 0;
    std::string sText;
};

Outcome OutcomeOf(const XMLRdr& rReader) {
    return {rReader.GetStatus(), static_cast<std::uint64_t>(rReader.GetErrorLine()), rReader.GetErrorText()};
}

Outcome OutcomeOf(const XMLStream& rStream) {
    return {rStream.GetStatus(), rStream.GetErrorLine(), rStream.GetErrorText()};
}

std::string Describe(const Outcome& rOutcome) {
    return "status " + std::to_string(static_cast<int>(rOutcome.eStatus)) + ", line " + std::to_string(rOutcome.iLine) +
           ", text " + Shown(rOutcome.sText);
}

// The stream's line is 64 bits wide, the reader's an int: they agree wherever the int holds it.
bool SameOutcome(const Outcome& rStream, const Outcome& rReader) {
    const bool bLineFits = rStream.iLine <= static_cast<std::uint64_t>(INT_MAX);
    return rStream.eStatus == rReader.eStatus && rStream.sText == rReader.sText &&
           (!bLineFits || rStream.iLine == rReader.iLine);
}

void CheckOutcome(const XMLStream& rStream, const Outcome& rExpected, const char* sWhen) {
    const Outcome oGot = OutcomeOf(rStream);
    if (!SameOutcome(oGot, rExpected))
        Fail(std::string(sWhen) + ": the stream says " + Describe(oGot) + ", the reader " + Describe(rExpected));
}

bool IsRejectedLine(Status eStatus) {
    return eStatus != Status::Ok && eStatus != Status::LeftOpen && eStatus != Status::OpenFailed &&
           eStatus != Status::ReadFailed;
}

// ---- Trees ------------------------------------------------------------------------------------

// Compares a tree rebuilt from events with one XMLRdr built, without recursion. The children
// are taken first (GetChildNodes moves nothing); then one GetNextChild on each side shows where
// the counters stand, and the entry counts after it show the entry that walk left. The nodes in
// rTaken are elements whose inside ReadSubtree read: they match by name and must hold nothing.
void CompareTrees(XMLNode* pRebuilt, XMLNode* pRead, const std::unordered_set<const XMLNode*>& rTaken,
                  const std::string& sWhat) {
    if ((pRebuilt == nullptr) != (pRead == nullptr)) Fail(sWhat + ": one tree has a root, the other none");
    if (pRebuilt == nullptr) return;
    std::vector<std::pair<XMLNode*, XMLNode*>> vPending{{pRebuilt, pRead}};
    while (!vPending.empty()) {
        const auto [pLeft, pRight] = vPending.back();
        vPending.pop_back();
        const std::string sName = pLeft->GetNodeName();
        const auto Differ = [&](const char* sHow) { Fail(sWhat + ": element " + Shown(sName) + ": " + sHow); };
        if (sName != pRight->GetNodeName()) Differ(("other name " + Shown(pRight->GetNodeName())).c_str());
        if (rTaken.count(pLeft) != 0) {
            if (pLeft->GetChildNodeCnt() != 0 || !pLeft->GetElementVals().empty())
                Differ("the events gave something inside an element that ReadSubtree read");
            continue;
        }
        if (pLeft->GetElementVals() != pRight->GetElementVals()) Differ("other values");
        if (pLeft->GetChildNodeCnt() != pRight->GetChildNodeCnt()) Differ("other entry count");
        const std::vector<const XMLNode*> vLeft = pLeft->GetChildNodes();
        const std::vector<const XMLNode*> vRight = pRight->GetChildNodes();
        if (vLeft.size() != vRight.size()) Differ("other number of children");
        for (std::size_t i = 0; i < vLeft.size(); ++i) {
            if (vLeft[i]->GetParentNode() != pLeft || vRight[i]->GetParentNode() != pRight)
                Differ("a child with another parent");
            // Both trees are this function's to walk; GetChildNodes lends them as const only.
            vPending.emplace_back(const_cast<XMLNode*>(vLeft[i]), const_cast<XMLNode*>(vRight[i]));
        }
        const auto IndexOf = [](const std::vector<const XMLNode*>& rChildren, const XMLNode* pChild) {
            std::size_t i = 0;
            while (i < rChildren.size() && rChildren[i] != pChild) ++i;
            return pChild == nullptr ? rChildren.size() + 1 : i;
        };
        const std::size_t iLeftAt = IndexOf(vLeft, pLeft->GetNextChild());
        const std::size_t iRightAt = IndexOf(vRight, pRight->GetNextChild());
        if (iLeftAt == vLeft.size() || iRightAt == vRight.size()) Differ("the walk gave a node that is no child");
        if (iLeftAt != iRightAt) Differ("the counter stands elsewhere");
        if (pLeft->GetChildNodeCnt() != pRight->GetChildNodeCnt()) Differ("other entry count after a walk");
    }
}

using Path = std::vector<std::size_t>;  // child indices from the root

XMLNode* AtPath(XMLNode* pRoot, const Path& rPath) {
    XMLNode* pNode = pRoot;
    for (const std::size_t i : rPath) {
        if (pNode == nullptr) break;
        const std::vector<const XMLNode*> vChildren = pNode->GetChildNodes();
        pNode = i < vChildren.size() ? const_cast<XMLNode*>(vChildren[i]) : nullptr;
    }
    if (pNode == nullptr) Fail("the reader's tree has no element where ReadSubtree read one");
    return pNode;
}

// ---- What the reader says -------------------------------------------------------------------

// A note as the stream gives it, or as the model expects it.
struct SeenNote {
    Note eKind;
    std::uint64_t iLine;
    std::size_t iDepth;
    std::string sName;
    std::string sText;

    bool operator==(const SeenNote& rOther) const {
        return eKind == rOther.eKind && iLine == rOther.iLine && iDepth == rOther.iDepth && sName == rOther.sName &&
               sText == rOther.sText;
    }
};

std::string Describe(const std::vector<SeenNote>& vNotes) {
    std::string sText = "[";
    for (const SeenNote& rNote : vNotes)
        sText += " {kind " + std::to_string(static_cast<int>(rNote.eKind)) + ", line " + std::to_string(rNote.iLine) +
                 ", depth " + std::to_string(rNote.iDepth) + ", name " + Shown(rNote.sName) + ", " +
                 Shown(rNote.sText) + "}";
    return sText + " ]";
}

struct Expected {
    std::string_view sInput;
    Outcome oOutcome;
    // The input up to the line XMLRdr rejected, or all of it: XMLRdr reads there the tree it had
    // built when it stopped, since a rejected line leaves only the root of it.
    std::string_view sBuilt;
    std::uint64_t iLines = 0;  // lines in the input
    // For the notes: the lines, the number of them read (all but from a rejected one on), the
    // comment and declaration lines among those, and the notes on a failure.
    std::vector<std::string_view> vLines;
    std::uint64_t iLinesRead = 0;
    std::vector<std::uint64_t> vSkipped;
    std::vector<SeenNote> vFailureNotes;
    // The line of each element's Open to that of its Close, for the notes ReadSubtree keeps.
    std::unordered_map<std::uint64_t, std::uint64_t> mapCloseLines;
};

// ---- The note rules -------------------------------------------------------------------------

std::string_view Trimmed(std::string_view sLine) {
    while (!sLine.empty() && (sLine.front() == ' ' || sLine.front() == '\t')) sLine.remove_prefix(1);
    while (!sLine.empty() && (sLine.back() == ' ' || sLine.back() == '\t')) sLine.remove_suffix(1);
    return sLine;
}

bool IsComment(std::string_view sTrimmed) {
    return sTrimmed.size() > 1 && sTrimmed[0] == '<' && (sTrimmed[1] == '!' || sTrimmed[1] == '?');
}

// Holds more than the bytes in sAllowed.
bool HoldsOther(std::string_view sText, std::string_view sAllowed) {
    return sText.find_first_not_of(sAllowed) != std::string_view::npos;
}

// A name runs to the first blank, tab or '>'.
std::string_view NameIn(std::string_view sText) { return sText.substr(0, sText.find_first_of(" \t>")); }

std::string TailText(const char* sOf, std::string_view sName) {
    return std::string("text after the ") + sOf + " of " + Shown(sName) + " is not kept";
}

std::string AttributesText(std::string_view sName) { return "attributes of " + Shown(sName) + " are not kept"; }

Expected Expect(std::string_view sInput) {
    Expected oExpected;
    oExpected.sInput = sInput;
    oExpected.sBuilt = sInput;
    {
        const XMLRdr oReader = XMLRdr::FromText(sInput, kQuiet);
        oExpected.oOutcome = OutcomeOf(oReader);
    }
    std::size_t iBreaks = 0;
    for (const char c : sInput) iBreaks += c == '\n' ? 1 : 0;
    oExpected.iLines = iBreaks + (!sInput.empty() && sInput.back() != '\n' ? 1 : 0);
    if (IsRejectedLine(oExpected.oOutcome.eStatus)) {
        std::size_t iAt = 0;
        for (std::uint64_t iLine = 1; iLine < oExpected.oOutcome.iLine; ++iLine) {
            iAt = sInput.find('\n', iAt);
            if (iAt == std::string_view::npos) Fail("the reader's error line is past the input");
            ++iAt;
        }
        oExpected.sBuilt = sInput.substr(0, iAt);
        const XMLRdr oBefore = XMLRdr::FromText(oExpected.sBuilt, kQuiet);
        if (oBefore.GetStatus() != Status::Ok && oBefore.GetStatus() != Status::LeftOpen)
            Fail("the lines before the rejected one do not read: " + Describe(OutcomeOf(oBefore)));
    }

    for (std::size_t iAt = 0; iAt < sInput.size();) {
        const std::size_t iFeed = std::min(sInput.find('\n', iAt), sInput.size());
        oExpected.vLines.push_back(sInput.substr(iAt, iFeed - iAt));
        iAt = iFeed + 1;
    }
    const bool bRejected = IsRejectedLine(oExpected.oOutcome.eStatus);
    oExpected.iLinesRead = bRejected ? oExpected.oOutcome.iLine - 1 : oExpected.iLines;
    std::uint64_t iOpenComment = 0;
    for (std::uint64_t iLine = 1; iLine <= oExpected.iLinesRead; ++iLine) {
        const std::string_view sLine = Trimmed(oExpected.vLines[iLine - 1]);
        if (!IsComment(sLine)) continue;
        oExpected.vSkipped.push_back(iLine);
        // The comment ends at a "-->" after its "<!--".
        if (sLine.substr(0, 4) == "<!--" && sLine.find("-->", 4) == std::string_view::npos) iOpenComment = iLine;
    }
    if (bRejected && iOpenComment != 0)
        oExpected.vFailureNotes.push_back(
            {Note::OpenComment, iOpenComment, 0, "",
             "the comment opened on line " + std::to_string(iOpenComment) + " does not end on its line"});
    if (bRejected && oExpected.oOutcome.iLine == 1 && sInput.substr(0, 3) == "\xEF\xBB\xBF")
        oExpected.vFailureNotes.push_back({Note::ByteOrderMark, 1, 0, "", "the file starts with a byte-order mark"});
    // The events without notes tell where each element closes (the passes check them against
    // XMLRdr's tree).
    XMLStream oStream = XMLStream::FromText(sInput);
    std::vector<std::uint64_t> vOpenLines;
    for (Event eEvent; (eEvent = oStream.Next()) != Event::End;) {
        if (eEvent == Event::Open) {
            vOpenLines.push_back(oStream.GetLine());
        } else if (eEvent == Event::Close) {
            if (vOpenLines.empty()) Fail("a Close with no element open");
            oExpected.mapCloseLines[vOpenLines.back()] = oStream.GetLine();
            vOpenLines.pop_back();
        }
    }
    return oExpected;
}

// ---- Replaying the stream ---------------------------------------------------------------------

// Picks where the second pass calls ReadSubtree: splitmix64 from a hash of the input, at a rate
// the hash picks too. A rate of 0 never picks.
class Picker {
public:
    Picker(std::string_view sInput, bool bOn) {
        std::uint64_t iHash = 14695981039346656037ULL;
        for (const char c : sInput) iHash = (iHash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
        iState = iHash;
        static constexpr unsigned kRates[] = {1, 2, 3, 8};
        iRate = bOn ? kRates[Draw() % 4] : 0;
    }
    bool Pick() { return iRate != 0 && Draw() % iRate == 0; }

private:
    std::uint64_t Draw() {
        std::uint64_t z = (iState += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31U);
    }
    std::uint64_t iState = 0;
    unsigned iRate = 0;
};

struct Frame {
    XMLNode* pNode;
    std::size_t iChildren;  // added so far
    std::uint64_t iLine;    // of its Open
    // For the notes: the line of the last value of each name in it.
    std::unordered_map<std::string, std::uint64_t> mapValueLines = {};
};

struct Subtree {
    Path vPath;
    XMLTree pTree;
};

// The tree rebuilt from the events, and what ReadSubtree gave.
struct Replay {
    XMLTree pRoot;
    std::vector<Frame> vOpen;  // outermost first
    std::unordered_set<const XMLNode*> setTaken;
    std::vector<Subtree> vSubtrees;
    bool bLeftOpenInSubtree = false;
    std::uint64_t iLastLine = 0;

    Path PathOfCurrent() const {
        Path vPath;
        for (std::size_t i = 0; i + 1 < vOpen.size(); ++i) vPath.push_back(vOpen[i].iChildren - 1);
        return vPath;
    }
};

// What an event shows, copied: ReadSubtree that gives null must change none of it.
struct EventView {
    Event eEvent;
    std::string sName;
    std::string sValue;
    std::size_t iDepth;
    std::uint64_t iLine;
    Outcome oOutcome;
    std::string sNote;  // at a Note, its kind and text
};

EventView ViewOf(const XMLStream& rStream) {
    const bool bNote = rStream.GetEvent() == Event::Note;
    return {rStream.GetEvent(),
            std::string(rStream.GetName()),
            std::string(rStream.GetValue()),
            rStream.GetDepth(),
            rStream.GetLine(),
            OutcomeOf(rStream),
            bNote ? std::to_string(static_cast<int>(rStream.GetNote())) + " " + rStream.GetNoteText() : ""};
}

void CheckNoSubtree(XMLStream& rStream, const char* sWhen) {
    const EventView oBefore = ViewOf(rStream);
    if (rStream.ReadSubtree() != nullptr) Fail(std::string("ReadSubtree gave a tree ") + sWhen);
    const EventView oAfter = ViewOf(rStream);
    if (oAfter.eEvent != oBefore.eEvent || oAfter.sName != oBefore.sName || oAfter.sValue != oBefore.sValue ||
        oAfter.iDepth != oBefore.iDepth || oAfter.iLine != oBefore.iLine ||
        !SameOutcome(oAfter.oOutcome, oBefore.oOutcome) || oAfter.sNote != oBefore.sNote)
        Fail(std::string("ReadSubtree that gave null changed the stream ") + sWhen);
}

// ---- Notes ------------------------------------------------------------------------------------

// The notes of the line of the stream's event (an Open, Value or Close) as the rules say, with
// the elements open before that line in rReplay; records the line of a Value in its element.
// The name and value of the event must be those the model reads in the line.
std::vector<SeenNote> LineNotes(const Expected& rExpected, const XMLStream& rStream, Replay& rReplay) {
    constexpr std::size_t kNotFound = std::string_view::npos;
    const std::uint64_t iLine = rStream.GetLine();
    const std::string_view sLine = Trimmed(rExpected.vLines[iLine - 1]);
    if (sLine.empty() || sLine[0] != '<') Fail("an event on line " + std::to_string(iLine) + ", which is no tag");
    std::vector<SeenNote> vNotes;
    const auto Add = [&](Note eKind, std::string_view sName, std::size_t iDepth, std::string sText) {
        vNotes.push_back({eKind, iLine, iDepth, std::string(sName), std::move(sText)});
    };
    const Event eEvent = rStream.GetEvent();
    if (eEvent == Event::Close) {
        const Frame& rCurrent = rReplay.vOpen.back();
        const std::string sElement = rCurrent.pNode->GetNodeName();
        const std::size_t iDepth = rReplay.vOpen.size() - 1;
        const std::string_view sClosing = NameIn(sLine.substr(2));
        if (sClosing != sElement)
            Add(Note::ClosingName, sElement, iDepth,
                "'</" + xmlreader::detail::Shown(sClosing, false) + ">' closes element " + Shown(sElement) +
                    " opened on line " + std::to_string(rCurrent.iLine));
        const std::size_t iAngle = sLine.find('>');
        if (iAngle != kNotFound && HoldsOther(sLine.substr(iAngle + 1), " \t\r"))
            Add(Note::Tail, sElement, iDepth, TailText("closing tag", sElement));
        return vNotes;
    }
    const std::string_view sText = sLine.substr(1);
    const std::string_view sName = NameIn(sText);
    if (sName != rStream.GetName())
        Fail("the model reads the name " + Shown(sName) + " on line " + std::to_string(iLine) + ", the event has " +
             Shown(rStream.GetName()));
    const std::size_t iAngle = sText.find('>');
    std::string_view sHead = sText.substr(0, iAngle);  // all of it when there is no '>'
    if (eEvent == Event::Open) {
        const std::size_t iDepth = rReplay.vOpen.size();
        while (!sHead.empty() && (sHead.back() == ' ' || sHead.back() == '\t')) sHead.remove_suffix(1);
        if (!sHead.empty() && sHead.back() == '/') {
            Add(Note::SelfClosing, sName, iDepth,
                "'<" + xmlreader::detail::Shown(sName, false) + ">' opens an element that its own line does not close");
            if (sHead.size() > sName.size()) sHead.remove_suffix(1);  // a '/' after the name is no attribute
        }
        if (iAngle != kNotFound && HoldsOther(sText.substr(iAngle + 1), " \t\r"))
            Add(Note::Tail, sName, iDepth, TailText("opening tag", sName));
        if (HoldsOther(sHead.substr(sName.size()), " \t")) Add(Note::Attributes, sName, iDepth, AttributesText(sName));
        return vNotes;
    }
    // A whole element: the value runs from after the first '>' (from the start when there is
    // none) to the next '<'.
    const std::size_t iDepth = rReplay.vOpen.size() - 1;
    const std::size_t iBegin = iAngle == kNotFound ? 0 : iAngle + 1;
    const std::size_t iEnd = std::min(sText.find('<', iBegin), sText.size());
    if (sText.substr(iBegin, iEnd - iBegin) != rStream.GetValue())
        Fail("the model reads another value than the event's on line " + std::to_string(iLine));
    const auto [itEarlier, bFirst] = rReplay.vOpen.back().mapValueLines.emplace(std::string(sName), iLine);
    if (!bFirst) {
        Add(Note::Replaced, sName, iDepth,
            "value " + Shown(sName) + " replaces the one on line " + std::to_string(itEarlier->second));
        itEarlier->second = iLine;
    }
    std::string_view sRest = sText.substr(iEnd);
    while (!sRest.empty() && (sRest.back() == ' ' || sRest.back() == '\t' || sRest.back() == '\r'))
        sRest.remove_suffix(1);
    const std::string sClosing = "</" + std::string(sName);
    const bool bClosed = sRest.size() > sClosing.size() && sRest.substr(0, sClosing.size()) == sClosing &&
                         sRest.back() == '>' &&
                         !HoldsOther(sRest.substr(sClosing.size(), sRest.size() - sClosing.size() - 1), " \t");
    if (!sRest.empty() && !bClosed) Add(Note::Tail, sName, iDepth, TailText("value", sName));
    if (HoldsOther(sHead.substr(sName.size()), " \t")) Add(Note::Attributes, sName, iDepth, AttributesText(sName));
    return vNotes;
}

// Checks the notes of one read with notes on as they come; bModel: every Open was followed by
// Next, so the model knows the notes of every line.
class NoteCheck {
public:
    NoteCheck(const Expected& rExpectedRead, bool bWithModel) : rExpected(rExpectedRead), bModel(bWithModel) {}

    void OnNote(const XMLStream& rStream) {
        const Note eKind = rStream.GetNote();
        if (static_cast<int>(eKind) < static_cast<int>(Note::Replaced) ||
            static_cast<int>(eKind) > static_cast<int>(Note::Dropped))
            Fail("a note of kind " + std::to_string(static_cast<int>(eKind)));
        SeenNote oNote{eKind, rStream.GetLine(), rStream.GetDepth(), std::string(rStream.GetName()),
                       rStream.GetNoteText()};
        if (oNote.sText.empty() || !rStream.GetValue().empty())
            Fail("a note with no text, or a value: " + Describe({oNote}));
        if (eKind == Note::Skipped) {
            if (oNote.iDepth != 0 || !oNote.sName.empty()) Fail("Skipped with a depth or a name");
            vSkipped.push_back(oNote.iLine);
        }
        if (eKind == Note::Dropped) OnDropped(oNote);
        vPending.push_back(std::move(oNote));
    }

    // Right before ReadSubtree, at the Open it reads from: the notes of its lines, through that
    // of the Close or to the end of what is read, come next.
    void OnSubtree(std::uint64_t iOpenLine) {
        bSubtreeRead = true;
        const auto itClose = rExpected.mapCloseLines.find(iOpenLine);
        iSubtreeEnd = itClose == rExpected.mapCloseLines.end() ? UINT64_MAX : itClose->second;
    }

    // At an Open, Value or Close, before the replay takes it.
    void OnEvent(const XMLStream& rStream, Replay& rReplay) {
        const std::uint64_t iLine = rStream.GetLine();
        if (bModel) {
            std::vector<SeenNote> vWant = SkippedBefore(iLine);
            const std::vector<SeenNote> vOfLine = LineNotes(rExpected, rStream, rReplay);
            vWant.insert(vWant.end(), vOfLine.begin(), vOfLine.end());
            if (vPending != vWant)
                Fail("before the event on line " + std::to_string(iLine) + ", the notes " + Describe(vPending) +
                     " instead of " + Describe(vWant));
        } else {
            CheckSubtreeNotes();
            CheckOrder(iLine);
        }
        vPending.clear();
        iLastLine = iLine;
        bSubtreeRead = false;
        vDroppedKinds.clear();
    }

    void OnEnd() {
        const std::vector<SeenNote>& vFailure = rExpected.vFailureNotes;
        if (vPending.size() < vFailure.size() ||
            !std::equal(vFailure.begin(), vFailure.end(),
                        vPending.end() - static_cast<std::ptrdiff_t>(vFailure.size())))
            Fail("before End, the notes " + Describe(vPending) + " do not end with " + Describe(vFailure));
        vPending.resize(vPending.size() - vFailure.size());
        if (bModel) {
            const std::vector<SeenNote> vWant = SkippedBefore(rExpected.iLinesRead + 1);
            if (vPending != vWant)
                Fail("before End, the notes " + Describe(vPending) + " instead of " + Describe(vWant));
        } else {
            CheckSubtreeNotes();
            CheckOrder(rExpected.iLinesRead);
        }
        if (vSkipped != rExpected.vSkipped)
            Fail("Skipped notes on other lines than the comments and declarations read");
    }

private:
    static constexpr std::size_t kKeptPerKind = 64;

    // A Dropped note: the notes before it since the last event are those ReadSubtree kept; its
    // kind, told by the text it names, has 64 of them, the last with that text and on an earlier
    // line, and comes after the kinds of the Dropped notes before it. The comments it counts are
    // the next ones after the last kept.
    void OnDropped(const SeenNote& rNote) {
        if (!bSubtreeRead) Fail("a Dropped note with no ReadSubtree since the last event: " + Describe({rNote}));
        const std::string_view sText = rNote.sText;
        const std::string_view sLike = " more notes like '";
        const std::size_t iLike = sText.find(sLike);
        const std::string_view sCount = sText.substr(0, iLike == std::string_view::npos ? 0 : iLike);
        if (!rNote.sName.empty() || sCount.empty() || HoldsOther(sCount, "0123456789") || sCount[0] == '0' ||
            sText.back() != '\'')
            Fail("a Dropped note of another form: " + Describe({rNote}));
        const std::uint64_t iCount = std::stoull(std::string(sCount));
        const std::string_view sLastText = sText.substr(iLike + sLike.size(), sText.size() - iLike - sLike.size() - 1);
        constexpr std::size_t kKinds = static_cast<std::size_t>(Note::Dropped);
        std::size_t aKept[kKinds] = {};
        const SeenNote* aLast[kKinds] = {};
        for (const SeenNote& rKept : vPending) {
            if (rKept.eKind == Note::Dropped) continue;
            const auto iKind = static_cast<std::size_t>(rKept.eKind);
            ++aKept[iKind];
            aLast[iKind] = &rKept;
        }
        // The texts of two kinds never match: a name holds no blank.
        const SeenNote* pLast = nullptr;
        for (const SeenNote* pKindLast : aLast)
            if (pKindLast != nullptr && pKindLast->sText == sLastText) pLast = pKindLast;
        if (pLast == nullptr) Fail("a Dropped note that names no last kept note: " + Describe({rNote}));
        const Note eOf = pLast->eKind;
        if (aKept[static_cast<std::size_t>(eOf)] != kKeptPerKind)
            Fail("a Dropped note after fewer than 64 kept of its kind: " + Describe(vPending) + Describe({rNote}));
        if (rNote.iLine <= pLast->iLine || rNote.iLine > iSubtreeEnd)
            Fail("a Dropped note before the last kept one or after the element: " + Describe({rNote}));
        if (!vDroppedKinds.empty() && vDroppedKinds.back() >= eOf)
            Fail("Dropped notes out of order: " + Describe(vPending) + Describe({rNote}));
        vDroppedKinds.push_back(eOf);
        if (eOf != Note::Skipped) return;
        if (rNote.iDepth != 0) Fail("a Dropped note of Skipped with a depth");
        const std::vector<std::uint64_t>& vLines = rExpected.vSkipped;
        auto it = std::upper_bound(vLines.begin(), vLines.end(), vSkipped.back());
        if (it == vLines.end() || *it != rNote.iLine || static_cast<std::uint64_t>(vLines.end() - it) < iCount)
            Fail("a Dropped note of Skipped that does not count the comments after the last kept: " +
                 Describe({rNote}));
        vSkipped.insert(vSkipped.end(), it, it + static_cast<std::ptrdiff_t>(iCount));
    }

    // After a ReadSubtree, the notes since the last event: first those of the lines it read, at
    // most 64 of each kind, then its Dropped notes, then those of the lines after it.
    void CheckSubtreeNotes() const {
        if (!bSubtreeRead) return;
        std::size_t aKept[static_cast<std::size_t>(Note::Dropped)] = {};
        int iPart = 0;  // 0: kept, 1: Dropped, 2: after the element
        for (const SeenNote& rNote : vPending) {
            const int iNotePart = rNote.eKind == Note::Dropped ? 1 : rNote.iLine <= iSubtreeEnd ? 0 : 2;
            if (iNotePart < iPart) Fail("after ReadSubtree, notes out of place: " + Describe(vPending));
            iPart = iNotePart;
            if (iNotePart == 0 && ++aKept[static_cast<std::size_t>(rNote.eKind)] > kKeptPerKind)
                Fail("more than 64 notes of a kind kept by ReadSubtree: " + Describe(vPending));
        }
    }

    // The notes of the comment lines after the last event and before iLine.
    std::vector<SeenNote> SkippedBefore(std::uint64_t iLine) const {
        std::vector<SeenNote> vNotes;
        const std::vector<std::uint64_t>& vLines = rExpected.vSkipped;
        for (auto it = std::upper_bound(vLines.begin(), vLines.end(), iLastLine); it != vLines.end() && *it < iLine;
             ++it)
            vNotes.push_back({Note::Skipped, *it, 0, "", "comment or declaration not kept"});
        return vNotes;
    }

    // Without the model: the notes since the last event are on its line's successors up to
    // iUpTo, in line order and, within a line, in the order of the enumeration, the Dropped ones
    // aside (OnDropped checks those); none is one on a failure.
    void CheckOrder(std::uint64_t iUpTo) const {
        const SeenNote* pBefore = nullptr;
        for (const SeenNote& rNote : vPending) {
            if (rNote.eKind == Note::OpenComment || rNote.eKind == Note::ByteOrderMark)
                Fail("a note on a failure before other notes or events: " + Describe({rNote}));
            if (rNote.iLine <= iLastLine || rNote.iLine > iUpTo)
                Fail("a note on line " + std::to_string(rNote.iLine) + " between events on lines " +
                     std::to_string(iLastLine) + " and " + std::to_string(iUpTo));
            if (rNote.eKind == Note::Dropped) continue;
            if (pBefore != nullptr &&
                (pBefore->iLine > rNote.iLine || (pBefore->iLine == rNote.iLine && pBefore->eKind >= rNote.eKind)))
                Fail("notes out of order: " + Describe(vPending));
            pBefore = &rNote;
        }
    }

    const Expected& rExpected;
    const bool bModel;
    std::vector<SeenNote> vPending;  // since the last event
    std::vector<std::uint64_t> vSkipped;
    std::uint64_t iLastLine = 0;      // of the last event
    bool bSubtreeRead = false;        // since the last event
    std::uint64_t iSubtreeEnd = 0;    // the last line it read, or UINT64_MAX
    std::vector<Note> vDroppedKinds;  // of the Dropped notes since the last event
};

// An event other than a note, in full, to compare the reads with notes on and off.
std::string Logged(const XMLStream& rStream) {
    return std::to_string(static_cast<int>(rStream.GetEvent())) + " " + std::to_string(rStream.GetName().size()) + ":" +
           std::string(rStream.GetName()) + " " + std::to_string(rStream.GetValue().size()) + ":" +
           std::string(rStream.GetValue()) + " d" + std::to_string(rStream.GetDepth()) + " l" +
           std::to_string(rStream.GetLine());
}

void OnOpen(const XMLStream& rStream, Replay& rReplay) {
    if (rStream.GetDepth() != rReplay.vOpen.size())
        Fail("Open at depth " + std::to_string(rStream.GetDepth()) + " with " + std::to_string(rReplay.vOpen.size()) +
             " elements open");
    const std::string sName(rStream.GetName());
    XMLNode* pNode = nullptr;
    if (rReplay.vOpen.empty()) {
        if (rReplay.pRoot) Fail("a second root opened: " + Shown(sName));
        rReplay.pRoot.reset(new XMLNode(sName, nullptr));
        pNode = rReplay.pRoot.get();
    } else {
        pNode = rReplay.vOpen.back().pNode->AddChildNode(sName);
        ++rReplay.vOpen.back().iChildren;
    }
    rReplay.vOpen.push_back({pNode, 0, rStream.GetLine()});
}

// Right after an Open: reads the element whole instead of following it.
void TakeSubtree(XMLStream& rStream, Replay& rReplay, const Expected& rExpected) {
    const Path vPath = rReplay.PathOfCurrent();
    XMLTree pTree = rStream.ReadSubtree();
    CheckNoSubtree(rStream, "the second time after the same Open");
    const Frame oFrame = rReplay.vOpen.back();
    rReplay.setTaken.insert(oFrame.pNode);
    const Status eStatus = rStream.GetStatus();
    if (pTree == nullptr) {
        if (!IsRejectedLine(eStatus)) Fail("ReadSubtree gave null with " + Describe(OutcomeOf(rStream)));
        CheckOutcome(rStream, rExpected.oOutcome, "ReadSubtree that gave null");
        return;
    }
    if (pTree->GetParentNode() != nullptr) Fail("the tree of ReadSubtree has a parent");
    if (eStatus == Status::LeftOpen) {
        CheckOutcome(rStream, rExpected.oOutcome, "ReadSubtree that ended inside");
        rReplay.bLeftOpenInSubtree = true;
    } else if (eStatus != Status::Ok) {
        Fail("ReadSubtree gave a tree with " + Describe(OutcomeOf(rStream)));
    } else {
        oFrame.pNode->ResetNodeCntr();  // as its Close would have
        rReplay.vOpen.pop_back();
    }
    rReplay.vSubtrees.push_back({vPath, std::move(pTree)});
}

void CheckEnd(XMLStream& rStream, const Replay& rReplay, const Expected& rExpected) {
    for (int iAgain = 0; iAgain < 3; ++iAgain) {
        if (iAgain > 0 && rStream.Next() != Event::End) Fail("Next after End gave another event");
        if (rStream.GetEvent() != Event::End || !rStream.GetName().empty() || !rStream.GetValue().empty() ||
            rStream.GetDepth() != 0)
            Fail("End with a name, a value or a depth");
        CheckOutcome(rStream, rExpected.oOutcome, "at End");
    }
    CheckNoSubtree(rStream, "after End");
    const Outcome oGot = OutcomeOf(rStream);
    if (oGot.eStatus == Status::Ok) {
        if (rStream.GetLine() != rExpected.iLines)
            Fail("End gives line " + std::to_string(rStream.GetLine()) + " of " + std::to_string(rExpected.iLines) +
                 " lines read");
        if (!rReplay.vOpen.empty()) Fail("Ok at End with elements open");
    } else if (rStream.GetLine() != oGot.iLine) {
        Fail("End gives line " + std::to_string(rStream.GetLine()) + ", the error line is " +
             std::to_string(oGot.iLine));
    }
    if (oGot.eStatus == Status::LeftOpen && !rReplay.bLeftOpenInSubtree &&
        (rReplay.vOpen.empty() || rReplay.vOpen.back().iLine != oGot.iLine))
        Fail("LeftOpen at line " + std::to_string(oGot.iLine) + ", not at the innermost open element's Open");
}

// Follows the stream to its end; bSubtrees: calls ReadSubtree where the input's hash picks;
// bNotes: with notes on. Gives the events other than notes, and what each ReadSubtree gave.
std::vector<std::string> Run(const Expected& rExpected, bool bSubtrees, bool bNotes) {
    Picker oPicker(rExpected.sInput, bSubtrees);
    Replay oReplay;
    NoteCheck oNotes(rExpected, !bSubtrees);
    std::vector<std::string> vEvents;
    const XMLRdr oBuilt = XMLRdr::FromText(rExpected.sBuilt, kQuiet);
    {
        XMLStream oStream = XMLStream::FromText(rExpected.sInput, XMLStream::Options{bNotes});
        bool bEnded = false;  // by a ReadSubtree, whose status holds from then on
        for (;;) {
            const Event eEvent = oStream.Next();
            if (eEvent != oStream.GetEvent()) Fail("GetEvent is not the event Next gave");
            if (eEvent == Event::End) break;
            if (!SameOutcome(OutcomeOf(oStream), bEnded ? rExpected.oOutcome : Outcome{}))
                Fail("before End: " + Describe(OutcomeOf(oStream)));
            if (eEvent == Event::Note) {
                if (!bNotes) Fail("a note with notes off");
                oNotes.OnNote(oStream);
                CheckNoSubtree(oStream, "at a note");
                continue;
            }
            vEvents.push_back(Logged(oStream));
            if (oStream.GetLine() <= oReplay.iLastLine)
                Fail("an event on line " + std::to_string(oStream.GetLine()) + " after one on line " +
                     std::to_string(oReplay.iLastLine));
            oReplay.iLastLine = oStream.GetLine();
            if (eEvent != Event::Value && !oStream.GetValue().empty()) Fail("a value on an Open or Close");
            if (eEvent == Event::Open) {
                if (bNotes) oNotes.OnEvent(oStream, oReplay);
                OnOpen(oStream, oReplay);
                if (oPicker.Pick()) {
                    if (bNotes) oNotes.OnSubtree(oStream.GetLine());
                    TakeSubtree(oStream, oReplay, rExpected);
                    bEnded = !oStream.IsOk();
                    vEvents.push_back("subtree " + std::to_string(oReplay.vSubtrees.size()) + " " +
                                      Describe(OutcomeOf(oStream)));
                }
                continue;
            }
            if (oReplay.vOpen.empty()) Fail("a Value or Close with no element open");
            if (oStream.GetDepth() != oReplay.vOpen.size() - 1)
                Fail("an event at depth " + std::to_string(oStream.GetDepth()) + " in an element at depth " +
                     std::to_string(oReplay.vOpen.size() - 1));
            if (bNotes) oNotes.OnEvent(oStream, oReplay);
            Frame& rCurrent = oReplay.vOpen.back();
            if (eEvent == Event::Value) {
                rCurrent.pNode->AddElementVal(std::string(oStream.GetName()), std::string(oStream.GetValue()));
            } else {
                const std::string sName = rCurrent.pNode->GetNodeName();
                if (oStream.GetName() != sName)
                    Fail("Close of " + Shown(oStream.GetName()) + " closes " + Shown(sName));
                rCurrent.pNode->ResetNodeCntr();
                oReplay.vOpen.pop_back();
            }
            if (oPicker.Pick()) CheckNoSubtree(oStream, "after a Value or Close");
        }
        if (bNotes) oNotes.OnEnd();
        vEvents.push_back(Logged(oStream));
        CheckEnd(oStream, oReplay, rExpected);
    }
    // The stream is gone: the trees of ReadSubtree must stand on their own.
    CompareTrees(oReplay.pRoot.get(), oBuilt.GetRootNode(), oReplay.setTaken, "the events' tree");
    for (const Subtree& rSubtree : oReplay.vSubtrees)
        CompareTrees(rSubtree.pTree.get(), AtPath(oBuilt.GetRootNode(), rSubtree.vPath), {}, "the tree of ReadSubtree");
    if (IsRejectedLine(rExpected.oOutcome.eStatus)) {
        if (oReplay.pRoot) oReplay.pRoot->DeleteAll();
        const XMLRdr oReader = XMLRdr::FromText(rExpected.sInput, kQuiet);
        CompareTrees(oReplay.pRoot.get(), oReader.GetRootNode(), {}, "the events' tree after DeleteAll");
    }
    return vEvents;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t iSize) {
    const std::string_view sInput(reinterpret_cast<const char*>(pData), iSize);
    const Expected oExpected = Expect(sInput);
    for (const bool bSubtrees : {false, true}) {
        const std::vector<std::string> vWithout = Run(oExpected, bSubtrees, false);
        const std::vector<std::string> vWith = Run(oExpected, bSubtrees, true);
        const auto [itWithout, itWith] = std::mismatch(vWithout.begin(), vWithout.end(), vWith.begin(), vWith.end());
        if (itWithout != vWithout.end() || itWith != vWith.end())
            Fail(std::string(bSubtrees ? "with ReadSubtree, " : "") + "event " +
                 std::to_string(itWithout - vWithout.begin()) + " with notes on is " +
                 (itWith == vWith.end() ? "none" : Shown(*itWith)) + ", with notes off " +
                 (itWithout == vWithout.end() ? "none" : Shown(*itWithout)));
    }
    if (XMLNode::GetObjectCnt() != 0) Fail(std::to_string(XMLNode::GetObjectCnt()) + " nodes alive after the input");
    return 0;
}
