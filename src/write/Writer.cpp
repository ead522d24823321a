// SPDX-License-Identifier: MIT
// XMLNode::WriteTree and XMLNode::SaveTree: the tree as text that reads back as the same tree.
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "XMLreader.h"
#include "XMLreader/detail/Bytes.h"
#include "common/Escape.h"
#include "write/AtomicFile.h"
#include "write/Writable.h"

namespace {

using xmlreader::detail::ElementFault;
using xmlreader::detail::ElementNameFits;
using xmlreader::detail::FirstValueStop;
using xmlreader::detail::NodeNameFault;
using xmlreader::detail::NodeNameFits;

constexpr int kMaxIndent = 8;
constexpr std::size_t kIndentedLevels = 32;  // deeper lines keep this indentation
// Lines are put together in a chunk of this size, which then goes out in one piece.
constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\"?>\n";
constexpr std::string_view kOpen = "<";
constexpr std::string_view kClose = "</";
constexpr std::string_view kEnd = ">";
constexpr std::string_view kEndLine = ">\n";

constexpr char kSpaces[kIndentedLevels * kMaxIndent + 1] =
    "                                                                "
    "                                                                "
    "                                                                "
    "                                                                ";

// The first eight bytes of a name as a number that sorts as they do, the missing ones as 0.
std::uint64_t NameKey(std::string_view sName) {
    std::uint64_t iKey = 0;
    const std::size_t iBytes = std::min(sName.size(), sizeof iKey);
    for (std::size_t i = 0; i < iBytes; ++i)
        iKey = iKey << 8 | static_cast<unsigned char>(sName[i]);
    return iBytes == 0 ? 0 : iKey << (8 * (sizeof iKey - iBytes));
}

// Element names that one write has found to hold no stop, by where their bytes lie: most names
// are shared by many nodes, and no byte of the tree moves while it is written.
class FitNames {
public:
    bool Fits(std::string_view sName) {
        Slot& rSlot = aSlots[(reinterpret_cast<std::uintptr_t>(sName.data()) >> 4) % kSlots];
        if (rSlot.pData == sName.data() && rSlot.iSize == sName.size() && sName.data() != nullptr)
            return true;
        if (!ElementNameFits(sName)) return false;
        rSlot = {sName.data(), sName.size()};
        return true;
    }

private:
    static constexpr std::size_t kSlots = 64;
    struct Slot {
        const char* pData = nullptr;
        std::size_t iSize = 0;
    };
    Slot aSlots[kSlots];
};

using Values = std::vector<std::pair<std::string_view, std::string_view>>;

// Sorts a node's values by name, bytewise, as GetElementVals does (names in a table are
// distinct). A node holds a few: an insertion sort that compares the keys of the names, and the
// names themselves only when the keys are equal.
void SortByName(Values& rValues) {
    constexpr std::size_t kFew = 32;
    if (rValues.size() > kFew) {
        std::sort(rValues.begin(), rValues.end());
        return;
    }
    std::uint64_t aKeys[kFew];
    for (std::size_t i = 0; i < rValues.size(); ++i) {
        const std::pair<std::string_view, std::string_view> oEntry = rValues[i];
        const std::uint64_t iKey = NameKey(oEntry.first);
        std::size_t j = i;
        for (; j > 0 &&
               (iKey != aKeys[j - 1] ? iKey < aKeys[j - 1] : oEntry.first < rValues[j - 1].first);
             --j) {
            aKeys[j] = aKeys[j - 1];
            rValues[j] = rValues[j - 1];
        }
        aKeys[j] = iKey;
        rValues[j] = oEntry;
    }
}

bool CheckOptions(const XMLNode::WriteOptions& rOptions, std::string& rWhy) {
    if (rOptions.iIndent >= 0 && rOptions.iIndent <= kMaxIndent) return true;
    rWhy = "an indentation of " + std::to_string(rOptions.iIndent) + " is not between 0 and " +
           std::to_string(kMaxIndent);
    return false;
}

// Copies a piece of a line and returns the end of the copy.
char* Put(char* pOut, std::string_view sPiece) {
    XMLreaderStorage::CopyBytes(reinterpret_cast<unsigned char*>(pOut), sPiece.data(),
                                sPiece.size());
    return pOut + sPiece.size();
}

// ---- where the text goes --------------------------------------------------------------------

// An output takes the text in pieces (Take) and is told when it has all of it (End); both answer
// false with the reason on an output error. kEmits false, for the check of a whole tree before
// any of it goes to a stream, skips putting the lines together at all; kChecked true, for the
// stream written after that check, skips checking the names and values again.

// A large text grows in memory that the kernel may back with huge pages, and as far as the
// walk expects it to reach: fresh memory costs a page fault a page, which a text of many MiB
// would otherwise spend more time on than on its lines, and every time the text moves it is
// copied into fresh memory again.
class StringOutput {
public:
    static constexpr bool kEmits = true;
    static constexpr bool kChecked = false;
    explicit StringOutput(std::string& rInto) : rText(rInto) {}
    bool Take(std::string_view sText, std::size_t iExpected, std::string& /*rWhy*/) {
        if (sText.size() > rText.capacity() - rText.size()) Grow(sText.size(), iExpected);
        rText.append(sText);
        return true;
    }
    static bool End(std::string& /*rWhy*/) { return true; }

private:
    static constexpr std::size_t kHugePage = std::size_t{2} << 20;
    // How far past what is needed now iExpected is trusted to reach.
    static constexpr std::size_t kMaxLeap = 16;

    // The estimate may be far off (the first children of a root may hold all the text), so it is
    // trusted only as far as twice what is needed now: the text's capacity then never exceeds
    // twice the text, whatever the tree's shape.
    void Grow(std::size_t iMore, std::size_t iExpected) {
        const std::size_t iNeed = rText.size() + iMore;
        std::size_t iCapacity = std::max(rText.capacity() * 2, iNeed);
        if (iCapacity < 2 * kHugePage) return;  // append grows it as usual
        if (iExpected / kMaxLeap < iNeed)
            iCapacity = std::max(iCapacity, std::min(iExpected + iExpected / 8, 2 * iNeed));
        std::string sBigger;
        sBigger.reserve(iCapacity);
        AdviseHugePages(sBigger);
        sBigger.append(rText);
        rText.swap(sBigger);
    }
    // Only the whole huge pages that lie in the unused capacity; a hint the kernel may ignore.
    static void AdviseHugePages(std::string& rBuffer) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        const auto iBegin = reinterpret_cast<std::uintptr_t>(rBuffer.data());
        const std::uintptr_t iFirst = (iBegin + kHugePage - 1) & ~(kHugePage - 1);
        const std::uintptr_t iEnd = (iBegin + rBuffer.capacity()) & ~(kHugePage - 1);
        if (iEnd <= iFirst) return;
        void* pFirst = reinterpret_cast<void*>(iFirst);  // NOLINT(performance-no-int-to-ptr)
        madvise(pFirst, iEnd - iFirst, MADV_HUGEPAGE);
#else
        static_cast<void>(rBuffer);
#endif
    }

    std::string& rText;
};

class NoOutput {
public:
    static constexpr bool kEmits = false;
    static constexpr bool kChecked = false;
    static bool Take(std::string_view /*sText*/, std::size_t /*iExpected*/, std::string& /*rWhy*/) {
        return true;
    }
    static bool End(std::string& /*rWhy*/) { return true; }
};

class StreamOutput {
public:
    static constexpr bool kEmits = true;
    static constexpr bool kChecked = true;
    explicit StreamOutput(std::ostream& rInto) : rOut(rInto) {}
    bool Take(std::string_view sText, std::size_t /*iExpected*/, std::string& rWhy) {
        rOut.write(sText.data(), static_cast<std::streamsize>(sText.size()));
        return Good(rWhy);
    }
    bool End(std::string& rWhy) {
        rOut.flush();
        return Good(rWhy);
    }

private:
    bool Good(std::string& rWhy) const {
        if (rOut) return true;
        rWhy = "writing to the stream failed";
        return false;
    }

    std::ostream& rOut;
};

class FileOutput {
public:
    static constexpr bool kEmits = true;
    static constexpr bool kChecked = false;
    explicit FileOutput(xmlreader::detail::AtomicFile& rInto) : rFile(rInto) {}
    bool Take(std::string_view sText, std::size_t /*iExpected*/, std::string& rWhy) {
        return rFile.Write(sText, rWhy);
    }
    static bool End(std::string& /*rWhy*/) { return true; }

private:
    xmlreader::detail::AtomicFile& rFile;
};

}  // namespace

// ---- the walk -------------------------------------------------------------------------------

// Writes the tree under one node in pre-order, with a stack of the open nodes instead of
// recursion, so that depth costs memory in proportion and nothing else. Every name and value
// is checked as it is written; the first that would read back otherwise ends the walk.
class XMLNode::TreeWriter {
public:
    TreeWriter(const XMLNode& rWritten, const WriteOptions& rOptions)
        : rTop(rWritten),
          iIndent(static_cast<std::size_t>(rOptions.iIndent)),
          bDeclaration(rOptions.bDeclaration) {}

    template <typename Output>
    bool Write(Output& rOut, std::string& rWhy);

private:
    struct Frame {
        const XMLNode* pNode;
        std::size_t iKey;       // among its parent's children, null entries skipped
        std::size_t iNextPos;   // in its child table, of the next entry to look at
        std::size_t iChildren;  // written so far
    };
    static constexpr std::size_t kTopKey = static_cast<std::size_t>(-1);  // found when needed

    template <typename Output>
    bool Open(const XMLNode& rNode, std::size_t iKey, Output& rOut, std::string& rWhy);
    template <typename Output, typename... Pieces>
    bool Line(Output& rOut, std::size_t iLevel, std::string& rWhy, const Pieces&... aPieces);
    template <typename Output>
    bool Flush(Output& rOut, std::string& rWhy) {
        const std::size_t iBytes = iUsed;
        iUsed = 0;
        iWritten += iBytes;
        return iBytes == 0 || rOut.Take(std::string_view(pChunk.get(), iBytes), Expected(), rWhy);
    }
    std::size_t Expected() const;
    bool Fits(std::string_view sElement, std::string_view sValue) {
        return oFitNames.Fits(sElement) && FirstValueStop(sValue) == std::string_view::npos;
    }
    bool AllFit(const Values& rValues) {
        for (const auto& [sElement, sValue] : rValues)
            if (!Fits(sElement, sValue)) return false;
        return true;
    }
    bool Refuse(const std::string& sWhat, std::string& rWhy) const;
    std::string Path() const;

    const XMLNode& rTop;
    std::size_t iIndent;
    bool bDeclaration;
    std::vector<Frame> vOpen;  // the nodes whose closing tag is still to come, top first
    Values vValues;
    FitNames oFitNames;
    std::unique_ptr<char[]> pChunk;
    std::size_t iUsed = 0;
    std::size_t iWritten = 0;  // by Flush
};

template <typename Output>
bool XMLNode::TreeWriter::Write(Output& rOut, std::string& rWhy) {
    if constexpr (Output::kEmits) {
        pChunk.reset(new char[kChunkBytes]);
        if (bDeclaration)
            iUsed = static_cast<std::size_t>(Put(pChunk.get(), kDeclaration) - pChunk.get());
    }
    if (!Open(rTop, kTopKey, rOut, rWhy)) return false;
    while (!vOpen.empty()) {
        Frame& rFrame = vOpen.back();
        const XMLreaderStorage::ChildTable& rChildren = rFrame.pNode->mapChildNodes;
        const XMLNode* pChild = nullptr;
        while (pChild == nullptr && rFrame.iNextPos < rChildren.Count())
            pChild = rChildren.At(rFrame.iNextPos++);
        if (pChild != nullptr) {
            if (!Open(*pChild, rFrame.iChildren++, rOut, rWhy)) return false;
            continue;
        }
        const std::string_view sName = rFrame.pNode->sNodeName.View();
        vOpen.pop_back();
        if (!Line(rOut, vOpen.size(), rWhy, kClose, sName, kEndLine)) return false;
    }
    return Flush(rOut, rWhy) && rOut.End(rWhy);
}

// The opening tag of a node and its values; the node joins the open ones.
template <typename Output>
bool XMLNode::TreeWriter::Open(const XMLNode& rNode, std::size_t iKey, Output& rOut,
                               std::string& rWhy) {
    const std::size_t iLevel = vOpen.size();
    vOpen.push_back({&rNode, iKey, 0, 0});
    const std::string_view sName = rNode.sNodeName.View();
    if (!Output::kChecked && !NodeNameFits(sName)) return Refuse(NodeNameFault(sName), rWhy);
    if (!Line(rOut, iLevel, rWhy, kOpen, sName, kEndLine)) return false;

    rNode.mapElementVals.Entries(vValues);
    if constexpr (!Output::kEmits) {
        // The check before a stream is written needs the order only to name the first fault.
        if (AllFit(vValues)) return true;
    }
    SortByName(vValues);
    for (const auto& [sElement, sValue] : vValues) {
        if (!Output::kChecked && !Fits(sElement, sValue))
            return Refuse(ElementFault(sElement, sValue), rWhy);
        if (!Line(rOut, iLevel + 1, rWhy, kOpen, sElement, kEnd, sValue, kClose, sElement,
                  kEndLine))
            return false;
    }
    return true;
}

// One line: the indentation, then the pieces. A line that does not fit in the chunk (only a
// huge value makes one) goes out piece by piece after what the chunk holds.
template <typename Output, typename... Pieces>
bool XMLNode::TreeWriter::Line(Output& rOut, std::size_t iLevel, std::string& rWhy,
                               const Pieces&... aPieces) {
    if constexpr (!Output::kEmits) {
        return true;
    } else {
        const std::string_view sSpaces(kSpaces, std::min(iLevel, kIndentedLevels) * iIndent);
        const std::size_t iBytes = sSpaces.size() + (std::string_view(aPieces).size() + ...);
        if (iBytes > kChunkBytes - iUsed && !Flush(rOut, rWhy)) return false;
        if (iBytes > kChunkBytes)
            return rOut.Take(sSpaces, 0, rWhy) &&
                   (rOut.Take(std::string_view(aPieces), 0, rWhy) && ...);
        char* pOut = Put(pChunk.get() + iUsed, sSpaces);
        ((pOut = Put(pOut, std::string_view(aPieces))), ...);
        iUsed = static_cast<std::size_t>(pOut - pChunk.get());
        return true;
    }
}

// How long the text will be, judged from how far the walk has come through the top node's
// children, when it has come far enough to tell; 0 otherwise.
std::size_t XMLNode::TreeWriter::Expected() const {
    constexpr std::size_t kFewest = 64;
    if (vOpen.empty()) return 0;
    const std::size_t iDone = vOpen.front().iNextPos;
    const std::size_t iAll = vOpen.front().pNode->mapChildNodes.Count();
    if (iAll < kFewest || iDone < kFewest / 4) return 0;
    return static_cast<std::size_t>(static_cast<double>(iWritten) * static_cast<double>(iAll) /
                                    static_cast<double>(iDone));
}

bool XMLNode::TreeWriter::Refuse(const std::string& sWhat, std::string& rWhy) const {
    rWhy = Path() + ": " + sWhat;
    return false;
}

// contacts[0]/person[41]: the open nodes' names with their keys as they read back, that is
// their places among their parent's children, null entries skipped; the top node's is 0 for a
// root.
std::string XMLNode::TreeWriter::Path() const {
    std::string sPath;
    for (const Frame& rFrame : vOpen) {
        std::size_t iKey = rFrame.iKey;
        if (iKey == kTopKey) {
            iKey = 0;
            if (const XMLNode* pParent = rTop.pParentNode) {
                const XMLreaderStorage::ChildTable& rSiblings = pParent->mapChildNodes;
                for (std::size_t i = 0; i < rSiblings.Count() && rSiblings.At(i) != &rTop; ++i)
                    iKey += rSiblings.At(i) != nullptr ? 1U : 0U;
            }
        }
        if (!sPath.empty()) sPath += '/';
        sPath += xmlreader::detail::Shown(rFrame.pNode->sNodeName.View(), false);
        sPath += '[' + std::to_string(iKey) + ']';
    }
    return sPath;
}

// ---- the operations -------------------------------------------------------------------------

namespace {

// Cuts the caller's string back to its old length when a write does not complete, running out
// of memory included.
class TextRestorer {
public:
    explicit TextRestorer(std::string& rKept) : rText(rKept), iOldSize(rKept.size()) {}
    ~TextRestorer() {
        if (!bKeep) rText.resize(iOldSize);
    }
    TextRestorer(const TextRestorer&) = delete;
    TextRestorer& operator=(const TextRestorer&) = delete;
    void Keep() { bKeep = true; }

private:
    std::string& rText;
    std::size_t iOldSize;
    bool bKeep = false;
};

}  // namespace

bool XMLNode::WriteTree(std::string& rText, WriteOptions oOptions, std::string& rWhy) const {
    if (!CheckOptions(oOptions, rWhy)) return false;
    TextRestorer oRestorer(rText);
    StringOutput oOut(rText);
    if (!TreeWriter(*this, oOptions).Write(oOut, rWhy)) return false;
    oRestorer.Keep();
    return true;
}

// A stream cannot take back what it was given: the whole tree is checked before a byte goes out.
bool XMLNode::WriteTree(std::ostream& rOut, WriteOptions oOptions, std::string& rWhy) const {
    if (!CheckOptions(oOptions, rWhy)) return false;
    NoOutput oCheck;
    if (!TreeWriter(*this, oOptions).Write(oCheck, rWhy)) return false;
    if (!rOut) {
        rWhy = "the stream has already failed";
        return false;
    }
    StreamOutput oOut(rOut);
    return TreeWriter(*this, oOptions).Write(oOut, rWhy);
}

bool XMLNode::SaveTree(const std::string& sFileName, WriteOptions oOptions,
                       std::string& rWhy) const {
    if (!CheckOptions(oOptions, rWhy)) return false;
    xmlreader::detail::AtomicFile oFile;
    if (!oFile.Find(sFileName, rWhy) || !oFile.Create(rWhy)) return false;
    FileOutput oOut(oFile);
    return TreeWriter(*this, oOptions).Write(oOut, rWhy) && oFile.Commit(rWhy);
}
