// SPDX-License-Identifier: MIT
#include "XMLreader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "XMLreaderAtomicFile.h"
#include "XMLreaderEscape.h"

static_assert(alignof(XMLNode) >= 4, "the child table keeps two bits in node pointers");
static_assert(sizeof(void*) != 8 || sizeof(XMLNode) == 40, "millions of nodes: keep them small");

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
    return std::string(mapElementVals.Find(sName));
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

namespace {

struct FileCloser {
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

constexpr std::size_t kBlockBytes = 64 * 1024;

// The first comparison rules out most bytes at once; so in IsNameEnd.
bool IsTrimmed(char c) {
    return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\t' || c == '\n');
}

// Lines are short, so the scans below look at eight bytes at a time: a byte loop would pay a
// mispredicted exit on every line.
using Word = std::uint64_t;
constexpr Word kEveryByte = 0x0101010101010101U;
constexpr Word kHighBits = 0x8080808080808080U;

Word LoadWord(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The lowest flagged byte is exactly the first zero byte of w (flags above it may be false).
Word ZeroBytes(Word w) { return (w - kEveryByte) & ~w & kHighBits; }

// Offset of the first nonzero byte of a nonzero word, counted from its first byte in memory.
std::size_t FirstFlagged(Word wFlags) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return static_cast<std::size_t>(__builtin_ctzll(wFlags)) / 8;
#else
    std::size_t i = 0;
    unsigned char aBytes[sizeof wFlags];
    std::memcpy(aBytes, &wFlags, sizeof wFlags);
    while (aBytes[i] == 0) ++i;
    return i;
#endif
}

// The first c in [p, pEnd), or null. The first words are scanned here, since most lines and
// tags end within them; a longer search goes on with memchr.
const char* FindByte(const char* p, const char* const pEnd, char c) {
    constexpr int kInlineWords = 2;
    const Word wPattern = kEveryByte * static_cast<unsigned char>(c);
    for (int i = 0; i < kInlineWords && pEnd - p >= static_cast<std::ptrdiff_t>(sizeof(Word));
         ++i, p += sizeof(Word)) {
        const Word wFound = ZeroBytes(LoadWord(p) ^ wPattern);
        if (wFound != 0) return p + FirstFlagged(wFound);
    }
    if (pEnd - p < static_cast<std::ptrdiff_t>(sizeof(Word))) {
        for (; p < pEnd; ++p)
            if (*p == c) return p;
        return nullptr;
    }
    return static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(pEnd - p)));
}

// The offset of the first c in sText at or after iFrom, or npos.
std::size_t FindInLine(std::string_view sText, std::size_t iFrom, char c) {
    if (iFrom >= sText.size()) return std::string_view::npos;
    const char* pFound = FindByte(sText.data() + iFrom, sText.data() + sText.size(), c);
    return pFound == nullptr ? std::string_view::npos
                             : static_cast<std::size_t>(pFound - sText.data());
}

bool IsNameEnd(char c) {
    return static_cast<unsigned char>(c) <= '>' && (c == ' ' || c == '\t' || c == '>');
}

// A name ends at the first blank, tab or '>'.
std::size_t NameLength(std::string_view sText) {
    std::size_t i = 0;
    for (; i + sizeof(Word) <= sText.size(); i += sizeof(Word)) {
        const Word w = LoadWord(sText.data() + i);
        const Word wEnds = ZeroBytes(w ^ (kEveryByte * ' ')) | ZeroBytes(w ^ (kEveryByte * '\t')) |
                           ZeroBytes(w ^ (kEveryByte * '>'));
        if (wEnds != 0) return i + FirstFlagged(wEnds);
    }
    while (i < sText.size() && !IsNameEnd(sText[i])) ++i;
    return i;
}

}  // namespace

// Running out of memory mid-read must not leave a half-built tree behind.
struct XMLRdr::TreeGuard {
    XMLRdr& rReader;
    int iExceptions = std::uncaught_exceptions();
    ~TreeGuard() {
        if (std::uncaught_exceptions() > iExceptions) rReader.ReleaseTree();
    }
};

// Splits the input, given in blocks, into lines, which may run across blocks, and interprets
// each one; a line feed ends a line, and the bytes after the last one are the last line.
class XMLRdr::LineFeeder {
public:
    explicit LineFeeder(XMLRdr& rOwner) : rReader(rOwner) {}

    // Every line that ends in [p, pEnd); the rest waits for the next block or the end.
    Status Feed(const char* p, const char* const pEnd) {
        const auto* pZero = static_cast<const char*>(std::memchr(p, '\0', std::size_t(pEnd - p)));
        if (pZero == nullptr) pZero = pEnd;
        while (p < pEnd) {
            const char* pFeed = FindByte(p, pEnd, '\n');
            if (pZero < (pFeed != nullptr ? pFeed : pEnd)) return ZeroInLine();
            if (pFeed == nullptr) {
                sCarry.append(p, pEnd);
                break;
            }
            std::string_view sLine(p, static_cast<std::size_t>(pFeed - p));
            if (!sCarry.empty()) sLine = sCarry.append(sLine);
            const Status eLine = Line(sLine);
            if (eLine != Status::Ok) return eLine;
            sCarry.clear();
            p = pFeed + 1;
        }
        return Status::Ok;
    }

    // The end of the input: the last line, if no line feed ends it, then any element left open.
    Status End() {
        const Status eLast = sCarry.empty() ? Status::Ok : Line(sCarry);
        if (eLast != Status::Ok) return eLast;
        return rReader.pCurNode == nullptr ? Status::Ok : Status::LeftOpen;
    }

private:
    Status Line(std::string_view sLine) {
        ++rReader.iLine;
        return rReader.ProcessString(EatupWhiteSpace(sLine));
    }
    Status ZeroInLine() {
        ++rReader.iLine;
        return Status::ZeroByte;
    }

    XMLRdr& rReader;
    std::string sCarry;  // the start of a line that runs past the end of a block
};

XMLRdr::XMLRdr(std::string sFileName) : XMLRdr(std::move(sFileName), Options{}) {}

XMLRdr::XMLRdr(std::string sFileName, Options oOptions)
    : sDocName(std::move(sFileName)), bMessages(oOptions.bMessages) {
    Finish(ReadFile());
}

XMLRdr::XMLRdr(TextTag /*oTag*/, std::string_view sText, Options oOptions)
    : bMessages(oOptions.bMessages) {
    Finish(ReadText(sText));
}

XMLRdr XMLRdr::FromText(std::string_view sText) { return FromText(sText, Options{}); }

XMLRdr XMLRdr::FromText(std::string_view sText, Options oOptions) {
    return XMLRdr(TextTag{}, sText, oOptions);
}

XMLRdr::~XMLRdr() {
    ReleaseTree();
    if (bMessages && XMLNode::GetObjectCnt() == 0) std::fputs("\nAll Node Objects deleted", stdout);
}

std::string XMLRdr::GetErrorText() const {
    switch (eStatus) {
        case Status::Ok: return "";
        case Status::OpenFailed: return "cannot open file: " + XMLreaderFiles::SystemReason(iErrno);
        case Status::ReadFailed: return "cannot read file: " + XMLreaderFiles::SystemReason(iErrno);
        case Status::ZeroByte: return "zero byte in line";
        case Status::BlankLine: return "blank line";
        case Status::Text: return "text outside a tag";
        case Status::NothingOpen: return "tag with no element open";
        case Status::AfterRoot: return "tag after the root element was closed";
        case Status::LeftOpen:
            return "element '" + XMLreaderEscape::Shown(sOpenName, false) + "' is not closed";
    }
    return "";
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
    // A name with a zero byte in it would open a shorter name: no such file can be meant.
    if (sDocName.find('\0') != std::string::npos) {
        iErrno = EINVAL;
        return Status::OpenFailed;
    }
    FileHandle pFile(std::fopen(sDocName.c_str(), "rb"));
    if (!pFile) {
        iErrno = errno;
        return Status::OpenFailed;
    }
    std::setvbuf(pFile.get(), nullptr, _IONBF, 0);  // blocks go straight into our buffer

    TreeGuard oGuard{*this};
    LineFeeder oFeeder(*this);
    std::unique_ptr<char[]> pBlock(new char[kBlockBytes]);
    for (;;) {
        const std::size_t iRead = std::fread(pBlock.get(), 1, kBlockBytes, pFile.get());
        const Status eBlock = oFeeder.Feed(pBlock.get(), pBlock.get() + iRead);
        if (eBlock != Status::Ok) return eBlock;
        if (std::ferror(pFile.get()) != 0) {
            iErrno = errno;
            return Status::ReadFailed;
        }
        if (iRead < kBlockBytes) break;  // fread comes up short only at the end or on an error
    }
    return oFeeder.End();
}

XMLRdr::Status XMLRdr::ReadText(std::string_view sText) {
    TreeGuard oGuard{*this};
    LineFeeder oFeeder(*this);
    const Status eOutcome = oFeeder.Feed(sText.data(), sText.data() + sText.size());
    return eOutcome != Status::Ok ? eOutcome : oFeeder.End();
}

inline std::string_view XMLRdr::EatupWhiteSpace(std::string_view sLine) {
    std::size_t iBegin = 0;
    std::size_t iEnd = sLine.size();
    // Indentation is mostly blanks. (cppcheck takes sLine for a view of a dead local: the caller's
    // carry buffer outlives the call.)
    while (iEnd - iBegin >= sizeof(Word)) {
        // cppcheck-suppress invalidLifetime
        const Word wOther = LoadWord(sLine.data() + iBegin) ^ (kEveryByte * ' ');
        if (wOther != 0) {
            iBegin += FirstFlagged(wOther);
            break;
        }
        iBegin += sizeof(Word);
    }
    while (iBegin < iEnd && IsTrimmed(sLine[iBegin])) ++iBegin;
    while (iEnd > iBegin && IsTrimmed(sLine[iEnd - 1])) --iEnd;
    return sLine.substr(iBegin, iEnd - iBegin);
}

// Why a tag that needs an open element fails.
XMLRdr::Status XMLRdr::NoElementOpen() const {
    return pRootNode == nullptr ? Status::NothingOpen : Status::AfterRoot;
}

XMLRdr::Status XMLRdr::ProcessString(std::string_view sLine) {
    if (sLine.empty()) return Status::BlankLine;
    if (sLine[0] != '<') return Status::Text;
    const char cSecond = sLine.size() > 1 ? sLine[1] : '\0';
    if (cSecond == '/') {
        if (pCurNode == nullptr) return NoElementOpen();
        pCurNode->ResetNodeCntr();
        pCurNode->bSettled = true;  // every element below it is closed, so every counter is 0
        pCurNode->mapElementVals.Compact(oOpenValues);  // a closed element gets no more values
        pCurNode = pCurNode->GetParentNode();
        vOpenLines.pop_back();
        return Status::Ok;
    }
    if (cSecond == '!' || cSecond == '?') return Status::Ok;

    const std::string_view sText = sLine.substr(1);
    const std::size_t iNameEnd = NameLength(sText);
    const std::string_view sName = sText.substr(0, iNameEnd);
    const std::size_t iFirstOpen = FindInLine(sText, 0, '<');
    if (iFirstOpen == std::string_view::npos) {
        if (pRootNode != nullptr && pCurNode == nullptr) return Status::AfterRoot;
        vOpenLines.push_back(
            static_cast<std::uint32_t>(std::min<std::uint64_t>(iLine, UINT32_MAX)));
        if (pRootNode == nullptr) {
            pRootNode = new XMLNode(XMLNode::NameView{sName}, nullptr);
            pCurNode = pRootNode;
        } else {
            // The child takes the scratch; the parent gets a fitted block.
            pCurNode->mapElementVals.Fit();
            pCurNode = pCurNode->AddChild(sName);
        }
        return Status::Ok;
    }
    if (pCurNode == nullptr) return NoElementOpen();
    // The value runs from after the first '>' (or from the start when there is none) to the
    // next '<'. The name holds no '>', so the search for it starts where the name ends.
    const std::size_t iCloseAngle = iNameEnd < sText.size() && sText[iNameEnd] == '>'
                                        ? iNameEnd
                                        : FindInLine(sText, iNameEnd, '>');
    const std::size_t iValueBegin = iCloseAngle == std::string_view::npos ? 0 : iCloseAngle + 1;
    const std::size_t iValueEnd =
        iFirstOpen >= iValueBegin ? iFirstOpen : FindInLine(sText, iValueBegin, '<');
    pCurNode->mapElementVals.Set(sName, sText.substr(iValueBegin, iValueEnd - iValueBegin),
                                 oOpenValues);
    return Status::Ok;
}
