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
// Nothing is recursive: an input may nest as deep as it is long. Every tree is released, and
// after each input no node is left alive.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "XMLreader.h"
#include "XMLreaderEscape.h"

namespace {

using Status = XMLRdr::Status;
using Event = XMLStream::Event;

[[noreturn]] void Fail(const std::string& sWhat) {
    std::fprintf(stderr, "fuzz_stream: %s\n", sWhat.c_str());
    std::abort();
}

std::string Shown(std::string_view sName) { return "'" + XMLreaderEscape::Shown(sName, false) + "'"; }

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

struct Expected {
    std::string_view sInput;
    Outcome oOutcome;
    // The input up to the line XMLRdr rejected, or all of it: XMLRdr reads there the tree it had
    // built when it stopped, since a rejected line leaves only the root of it.
    std::string_view sBuilt;
    std::uint64_t iLines = 0;  // lines in the input
};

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
};

EventView ViewOf(const XMLStream& rStream) {
    return {rStream.GetEvent(),
            std::string(rStream.GetName()),
            std::string(rStream.GetValue()),
            rStream.GetDepth(),
            rStream.GetLine(),
            OutcomeOf(rStream)};
}

void CheckNoSubtree(XMLStream& rStream, const char* sWhen) {
    const EventView oBefore = ViewOf(rStream);
    if (rStream.ReadSubtree() != nullptr) Fail(std::string("ReadSubtree gave a tree ") + sWhen);
    const EventView oAfter = ViewOf(rStream);
    if (oAfter.eEvent != oBefore.eEvent || oAfter.sName != oBefore.sName || oAfter.sValue != oBefore.sValue ||
        oAfter.iDepth != oBefore.iDepth || oAfter.iLine != oBefore.iLine ||
        !SameOutcome(oAfter.oOutcome, oBefore.oOutcome))
        Fail(std::string("ReadSubtree that gave null changed the stream ") + sWhen);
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

// Follows the stream to its end; bSubtrees: calls ReadSubtree where the input's hash picks.
void Run(const Expected& rExpected, bool bSubtrees) {
    Picker oPicker(rExpected.sInput, bSubtrees);
    Replay oReplay;
    const XMLRdr oBuilt = XMLRdr::FromText(rExpected.sBuilt, kQuiet);
    {
        XMLStream oStream = XMLStream::FromText(rExpected.sInput);
        for (;;) {
            const Event eEvent = oStream.Next();
            if (eEvent != oStream.GetEvent()) Fail("GetEvent is not the event Next gave");
            if (eEvent == Event::End) break;
            if (!SameOutcome(OutcomeOf(oStream), Outcome{})) Fail("before End: " + Describe(OutcomeOf(oStream)));
            if (oStream.GetLine() <= oReplay.iLastLine)
                Fail("an event on line " + std::to_string(oStream.GetLine()) + " after one on line " +
                     std::to_string(oReplay.iLastLine));
            oReplay.iLastLine = oStream.GetLine();
            if (eEvent != Event::Value && !oStream.GetValue().empty()) Fail("a value on an Open or Close");
            if (eEvent == Event::Open) {
                OnOpen(oStream, oReplay);
                if (oPicker.Pick()) TakeSubtree(oStream, oReplay, rExpected);
                continue;
            }
            if (oReplay.vOpen.empty()) Fail("a Value or Close with no element open");
            Frame& rCurrent = oReplay.vOpen.back();
            if (oStream.GetDepth() != oReplay.vOpen.size() - 1)
                Fail("an event at depth " + std::to_string(oStream.GetDepth()) + " in an element at depth " +
                     std::to_string(oReplay.vOpen.size() - 1));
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t iSize) {
    const std::string_view sInput(reinterpret_cast<const char*>(pData), iSize);
    const Expected oExpected = Expect(sInput);
    Run(oExpected, false);
    Run(oExpected, true);
    if (XMLNode::GetObjectCnt() != 0) Fail(std::to_string(XMLNode::GetObjectCnt()) + " nodes alive after the input");
    return 0;
}
