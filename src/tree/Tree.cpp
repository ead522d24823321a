// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "XMLreader.h"
#include "common/Threads.h"
#include "lines/Lines.h"
#include "storage/Pool.h"
#include "tree/LineOutcome.h"
#include "tree/ParallelTree.h"
#include "tree/TreeBuilder.h"

static_assert(alignof(XMLNode) >= 4, "the child table keeps two bits in node pointers");
static_assert(sizeof(void*) != 8 || sizeof(XMLNode) == 40, "millions of nodes: keep them small");
static_assert(sizeof(XMLNode) <= XMLreaderStorage::kPoolMaxBytes, "nodes come from the pool");

XMLreaderStorage::NodeCount XMLNode::iObjCnt;

// Every request is for one XMLNode: the class is final.
void* XMLNode::operator new(std::size_t /*iSize*/) {
    return XMLreaderStorage::PoolAllocate(sizeof(XMLNode));
}

void XMLNode::operator delete(void* pNode) noexcept {
    if (pNode != nullptr) XMLreaderStorage::PoolRelease(pNode, sizeof(XMLNode));
}

// ---- XMLNode --------------------------------------------------------------------------------

namespace {

// Wraps past the largest key instead of overflowing.
std::int32_t NextKey(std::int32_t iKey) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(iKey) + 1U);
}

// DeleteAll and ResetReading keep a node's position among its children in its counter.
std::int32_t PositionToCounter(std::size_t iPos) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(iPos));
}

std::size_t CounterToPosition(std::int32_t iCounter) {
    return static_cast<std::uint32_t>(iCounter);
}

constexpr std::size_t kPrefetchAhead = 8;  // see PrefetchChild

}  // namespace

// Walks over many siblings wait on memory: each asks early for a node a few places ahead, and
// for the element block of one half as far ahead, whose node has arrived by then. iPos is at
// least kPrefetchAhead.
void XMLNode::PrefetchChild(const XMLreaderStorage::ChildTable& rChildren, std::size_t iPos) {
#if defined(__GNUC__)
    if (const XMLNode* pChild = rChildren.DenseOrNull(iPos)) {
        __builtin_prefetch(pChild);
        __builtin_prefetch(reinterpret_cast<const char*>(pChild) + sizeof(XMLNode) - 1);
    }
    if (const XMLNode* pNearer = rChildren.DenseOrNull(iPos - kPrefetchAhead / 2))
        pNearer->mapElementVals.Prefetch();
#else
    (void)rChildren;
    (void)iPos;
#endif
}

XMLNode::XMLNode(std::string sName, XMLNode* pParent) : XMLNode(NameView{sName}, pParent) {}

XMLNode::XMLNode(NameView oName, XMLNode* pParent) : sNodeName(oName.sName), pParentNode(pParent) {
    ++iObjCnt;  // last, so a name that cannot be copied leaves the count alone
}

XMLNode* XMLNode::AddChildNode(std::string sName) { return AddChild(sName); }

XMLNode* XMLNode::AddChild(std::string_view sName) {
    std::unique_ptr<XMLNode> pChild(new XMLNode(NameView{sName}, this));
    XMLNode* pReplaced = mapChildNodes.Put(iNodeCntr, pChild.get());
    XMLNode* pAdded = pChild.release();
    iNodeCntr = NextKey(iNodeCntr);
    Unsettle();
    if (pReplaced != nullptr) {
        pReplaced->DeleteAll();
        delete pReplaced;
    }
    return pAdded;
}

void XMLNode::AddElementVal(std::string sName, std::string sValue) {
    mapElementVals.Set(sName, sValue);
}

std::string XMLNode::GetElementValue(std::string sName) {
    // A missing name reads as "" whether or not an empty entry is recorded for it, and nothing
    // else can tell the two apart, so none is recorded.
    return std::string(mapElementVals.Lookup(sName));
}

std::optional<std::string_view> XMLNode::FindElementVal(std::string_view sName) const {
    return mapElementVals.Find(sName);
}

int XMLNode::GetChildNodeCnt() const { return static_cast<int>(mapChildNodes.Count()); }

std::vector<std::pair<std::string, std::string>> XMLNode::GetElementVals() const {
    auto vViews = mapElementVals.Entries();
    std::sort(vViews.begin(), vViews.end());
    std::vector<std::pair<std::string, std::string>> vValues;
    vValues.reserve(vViews.size());
    for (const auto& [sName, sValue] : vViews) vValues.emplace_back(sName, sValue);
    return vValues;
}

std::vector<const XMLNode*> XMLNode::GetChildNodes() const {
    std::vector<const XMLNode*> vChildren;
    vChildren.reserve(mapChildNodes.Count());
    for (std::size_t i = 0; i < mapChildNodes.Count(); ++i)
        if (const XMLNode* pChild = mapChildNodes.At(i)) vChildren.push_back(pChild);
    return vChildren;
}

XMLNode* XMLNode::GetFirstChild() {
    iNodeCntr = 0;
    return NextChild();
}

XMLNode* XMLNode::GetNextChild() { return NextChild(); }

XMLNode* XMLNode::NextChild() {
    if (iNodeCntr >= 0) PrefetchChild(mapChildNodes, CounterToPosition(iNodeCntr) + kPrefetchAhead);
    XMLNode* pChild = mapChildNodes.Get(iNodeCntr);
    iNodeCntr = NextKey(iNodeCntr);
    Unsettle();
    return pChild;
}

// Stops at the first ancestor that is unsettled already: all above it are too.
void XMLNode::Unsettle() {
    for (XMLNode* pUp = pParentNode; pUp != nullptr && pUp->bSettled; pUp = pUp->pParentNode)
        pUp->bSettled = false;
}

namespace {
// Position of the first non-null entry at or after iPos, or Count() when there is none.
std::size_t NextLiveChild(const XMLreaderStorage::ChildTable& rChildren, std::size_t iPos = 0) {
    while (iPos < rChildren.Count() && rChildren.At(iPos) == nullptr) ++iPos;
    return iPos;
}
}  // namespace

// Post-order without recursion or a stack. A descendant on the way down keeps its position
// among its children in its own counter (it is released anyway), and the way back up is its
// parent pointer. A node with no live child after the one taken is released before that
// child is entered, and the child's parent pointer skips it: a chain is then released in one
// pass, top down.
void XMLNode::DeleteAll() {
    std::size_t iOwnPos = 0;  // this node's counter must stay as it is
    XMLNode* pNode = this;
    for (;;) {
        const XMLreaderStorage::ChildTable& rChildren = pNode->mapChildNodes;
        std::size_t iPos = pNode == this ? iOwnPos : CounterToPosition(pNode->iNodeCntr);
        XMLNode* pDescend = nullptr;
        while (pDescend == nullptr && iPos < rChildren.Count()) {
            PrefetchChild(rChildren, iPos + kPrefetchAhead);
            XMLNode* pChild = rChildren.At(iPos++);
            if (pChild == nullptr) continue;
            if (pChild->mapChildNodes.Count() != 0)
                pDescend = pChild;
            else
                delete pChild;
        }
        if (pDescend != nullptr) {
            pDescend->iNodeCntr = 0;
            iPos = NextLiveChild(rChildren, iPos);
            if (pNode == this) {
                iOwnPos = iPos;
            } else if (iPos < rChildren.Count()) {
                pNode->iNodeCntr = PositionToCounter(iPos);
            } else {
                pDescend->pParentNode = pNode->pParentNode;
                delete pNode;
            }
            pNode = pDescend;
            continue;
        }
        if (pNode == this) break;
        XMLNode* pUp = pNode->pParentNode;
        delete pNode;
        pNode = pUp;
    }
    mapChildNodes.Clear();
    mapElementVals.Clear();
    bSettled = true;
}

// Every node that has a non-null child ends at 0; a node without one is never touched. A settled
// child's subtree holds nothing to reset, so the walk enters only unsettled children, and a
// settled node is done at once. On the way down a node with a live child left to visit keeps
// that child's position in its counter (never 0: the child taken lies before it), and every
// other node on the path is set to 0 at once. The way back up is the parent pointer, and only as
// far as the nearest node with a child left; with none left on the path the walk ends where it is.
void XMLNode::ResetReading() {
    std::size_t iFirst = NextLiveChild(mapChildNodes);
    if (iFirst == mapChildNodes.Count()) return;
    if (bSettled) {
        iNodeCntr = 0;
        return;
    }
    iNodeCntr = PositionToCounter(iFirst);
    std::size_t iPendingOnPath = 0;
    XMLNode* pNode = this;
    for (;;) {
        const XMLreaderStorage::ChildTable& rChildren = pNode->mapChildNodes;
        std::size_t iPos = CounterToPosition(pNode->iNodeCntr);
        XMLNode* pDescend = nullptr;
        while (pDescend == nullptr && iPos < rChildren.Count()) {
            PrefetchChild(rChildren, iPos + kPrefetchAhead);
            XMLNode* pChild = rChildren.At(iPos++);
            if (pChild == nullptr) continue;
            iFirst = NextLiveChild(pChild->mapChildNodes);
            if (iFirst == pChild->mapChildNodes.Count()) continue;
            if (pChild->bSettled)
                pChild->iNodeCntr = 0;
            else
                pDescend = pChild;
        }
        pNode->bSettled = true;  // its subtree is done by the time the walk ends
        if (pDescend != nullptr) {
            iPos = NextLiveChild(rChildren, iPos);
            if (iPos < rChildren.Count()) {
                pNode->iNodeCntr = PositionToCounter(iPos);
                ++iPendingOnPath;
            } else {
                pNode->iNodeCntr = 0;
            }
            pDescend->iNodeCntr = PositionToCounter(iFirst);
            pNode = pDescend;
            continue;
        }
        pNode->iNodeCntr = 0;
        if (iPendingOnPath == 0) break;
        do pNode = pNode->pParentNode;
        while (pNode->iNodeCntr == 0);
        --iPendingOnPath;
    }
}

// ---- XMLRdr ---------------------------------------------------------------------------------

void XMLTreeDeleter::operator()(XMLNode* pRoot) const noexcept {
    pRoot->DeleteAll();
    delete pRoot;
}

// Running out of memory mid-read must not leave a half-built tree behind.
struct XMLRdr::TreeGuard {
    XMLRdr& rReader;
    int iExceptions = std::uncaught_exceptions();
    ~TreeGuard() {
        if (std::uncaught_exceptions() > iExceptions) rReader.ReleaseTree();
    }
};

XMLRdr::XMLRdr(std::string sFileName) : XMLRdr(std::move(sFileName), Options{}) {}

XMLRdr::XMLRdr(std::string sFileName, Options oOptions)
    : sDocName(std::move(sFileName)), bMessages(oOptions.bMessages) {
    Finish(ReadFile());
}

XMLRdr::XMLRdr(std::string sFileName, ReadOptions oOptions)
    : sDocName(std::move(sFileName)), bMessages(oOptions.bMessages) {
    const auto iThreads = static_cast<unsigned>(xmlreader::detail::ThreadsFor(oOptions.iThreads));
    if (iThreads <= 1) {
        Finish(ReadFile());
        return;
    }
    const XMLreaderLines::Descriptor oFile = XMLreaderLines::OpenForReading(sDocName, iErrno);
    Finish(oFile.Get() < 0 ? Status::OpenFailed
                           : ParallelTree::ReadDescriptor(*this, oFile.Get(), iThreads));
}

XMLRdr::XMLRdr(TextTag /*oTag*/, std::string_view sText, Options oOptions)
    : bMessages(oOptions.bMessages) {
    XMLreaderLines::LineSource oLines(sText);
    Finish(ReadLines(oLines));
}

XMLRdr::XMLRdr(DescriptorTag /*oTag*/, int iFd, Options oOptions) : bMessages(oOptions.bMessages) {
    XMLreaderLines::LineSource oLines(iFd);
    Finish(ReadLines(oLines));
}

XMLRdr XMLRdr::FromText(std::string_view sText) { return FromText(sText, Options{}); }

XMLRdr XMLRdr::FromText(std::string_view sText, Options oOptions) {
    return XMLRdr(TextTag{}, sText, oOptions);
}

XMLRdr XMLRdr::FromText(std::string_view sText, ReadOptions oOptions) {
    return XMLRdr(TextTag{}, sText, Options{oOptions.bMessages});
}

XMLRdr XMLRdr::FromDescriptor(int iFd) { return FromDescriptor(iFd, Options{}); }

XMLRdr XMLRdr::FromDescriptor(int iFd, Options oOptions) {
    return XMLRdr(DescriptorTag{}, iFd, oOptions);
}

XMLRdr XMLRdr::FromDescriptor(int iFd, ReadOptions oOptions) {
    return XMLRdr(DescriptorTag{}, iFd, oOptions);
}

XMLRdr::XMLRdr(DescriptorTag /*oTag*/, int iFd, ReadOptions oOptions)
    : bMessages(oOptions.bMessages) {
    const auto iThreads = static_cast<unsigned>(xmlreader::detail::ThreadsFor(oOptions.iThreads));
    Finish(ParallelTree::ReadDescriptor(*this, iFd, iThreads));
}

XMLRdr::~XMLRdr() {
    ReleaseTree();
    if (bMessages && XMLNode::GetObjectCnt() == 0) std::fputs("\nAll Node Objects deleted", stdout);
}

std::string_view XMLRdr::GetStatusName(Status eStatus) {
    switch (eStatus) {
        case Status::Ok: return "Ok";
        case Status::OpenFailed: return "OpenFailed";
        case Status::ReadFailed: return "ReadFailed";
        case Status::ZeroByte: return "ZeroByte";
        case Status::BlankLine: return "BlankLine";
        case Status::Text: return "Text";
        case Status::NothingOpen: return "NothingOpen";
        case Status::AfterRoot: return "AfterRoot";
        case Status::LeftOpen: return "LeftOpen";
    }
    return "";  // a value cast from outside the enumeration
}

std::string XMLRdr::GetErrorText() const {
    return XMLreaderLines::ErrorText(XMLreaderLines::FromPublic(eStatus), iErrno, sOpenName);
}

std::string XMLRdr::GetDocName() const { return sDocName; }

std::string XMLRdr::GetRootName() const { return sRootName; }

XMLNode* XMLRdr::GetRootNode() const { return pRootNode; }

void XMLRdr::ReleaseTree() {
    DeleteAll();
    delete pRootNode;
    pRootNode = nullptr;
    pCurNode = nullptr;
}

// Records the outcome of the read, cuts the tree back after a rejected line and writes the
// message. The line is counted on the line that failed, or is the opening line of the
// innermost element left open.
void XMLRdr::Finish(Status eOutcome) {
    eStatus = eOutcome;
    switch (eOutcome) {
        case Status::Ok:
        case Status::OpenFailed: break;
        case Status::LeftOpen:
            iErrorLine = static_cast<int>(std::min<std::uint32_t>(vOpenLines.back(), INT_MAX));
            sOpenName = std::string(pCurNode->sNodeName.View());
            break;
        case Status::ReadFailed: DeleteAll(); break;
        default:  // a line that failed
            iErrorLine = static_cast<int>(std::min<std::uint64_t>(iLine, INT_MAX));
            DeleteAll();
            break;
    }
    pCurNode = nullptr;
    std::vector<std::uint32_t>().swap(vOpenLines);
    if (bMessages)
        std::fputs(eOutcome == Status::Ok ? "Fle opened successfuly" : "Unable to open file",
                   stdout);
}

XMLRdr::Status XMLRdr::ReadFile() {
    const XMLreaderLines::Descriptor oFile = XMLreaderLines::OpenForReading(sDocName, iErrno);
    if (oFile.Get() < 0) return Status::OpenFailed;
    XMLreaderLines::LineSource oLines(oFile.Get());
    return ReadLines(oLines);
}

// The whole read: every line through the line rules into the tree, to the first that fails.
XMLRdr::Status XMLRdr::ReadLines(XMLreaderLines::LineSource& rLines) {
    using Got = XMLreaderLines::LineSource::Got;
    TreeGuard oGuard{*this};
    TreeBuilder<std::uint32_t> oBuilder(pRootNode, pCurNode, vOpenLines, oOpenValues, iLine);
    std::string_view sLine;
    for (;;) {
        switch (rLines.Next(sLine)) {
            case Got::Line: break;
            case Got::ZeroByte: ++iLine; return Status::ZeroByte;
            case Got::End: return pCurNode == nullptr ? Status::Ok : Status::LeftOpen;
            case Got::Failed: iErrno = rLines.Errno(); return Status::ReadFailed;
        }
        ++iLine;
        const Status eLine =
            XMLreaderLines::ToPublic(XMLreaderLines::Interpret(sLine, rLines.Readable(), oBuilder));
        if (eLine != Status::Ok) return eLine;
    }
}
