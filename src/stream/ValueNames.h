// SPDX-License-Identifier: MIT
// The names of the values each open element holds, with the line of each, for the stream's
// Replaced note.
#ifndef XMLREADER_STREAM_VALUE_NAMES_H
#define XMLREADER_STREAM_VALUE_NAMES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "XMLreader/detail/ElementTable.h"
#include "lines/Lines.h"

namespace xmlreader::detail {

// Values go to the innermost open element only, so the names of all open elements are one
// stack: an element's names are those pushed since it opened, and they go when it closes. A
// record holds a few names, found by a scan of packed keys; an element that gets more than
// kScanned names moves them into a hashed table of its depth (keyed per process, as the
// tree's), so that no choice of names makes the work grow faster than the input.
class ValueNames {
public:
    ValueNames() = default;
    ValueNames(const ValueNames&) = delete;
    ValueNames& operator=(const ValueNames&) = delete;

    // An element opens inside the innermost (or as the root): it holds no names yet.
    void Open() {
        if (!vElements.empty() && vElements.back().bHashed) GiveScratchBack();
        vElements.push_back({vEntries.size(), sBytes.size(), 0, false});
    }
    // The innermost element closes.
    void Close() {
        const Element oElement = vElements.back();
        vElements.pop_back();
        if (oElement.bHashed) ClearTable(vElements.size());
        vEntries.erase(vEntries.begin() + static_cast<std::ptrdiff_t>(oElement.iFirst),
                       vEntries.end());
        if (sBytes.size() != oElement.iBytesBegin) sBytes.resize(oElement.iBytesBegin);
    }
    // The innermost element stores a value named sName on line iLine: the line of the value
    // it replaces, or 0 when it holds none of that name.
    std::uint64_t Store(std::string_view sName, std::uint64_t iLine);
    // Forgets everything and gives back the memory.
    void Release();
    // The open elements, outermost first.
    std::size_t Depth() const { return vElements.size(); }
    // The names open element iElement (0: the outermost) holds, each with its line, in no
    // particular order: fNamed(std::string_view sName, std::uint64_t iLine).
    template <class Named>
    void ForEachName(std::size_t iElement, Named&& fNamed) const;

private:
    static constexpr std::size_t kScanned = 16;

    struct Entry {
        std::uint64_t iKey;  // a name of up to 8 bytes is its key, and is not in sBytes
        std::uint64_t iLine;
        std::size_t iSize;
        std::size_t iBegin;  // in sBytes
    };
    // Where each open element's names begin, and whether they moved to its table.
    struct Element {
        std::size_t iFirst;
        std::size_t iBytesBegin;
        std::uint64_t iSeen;  // a bit a key held (see BitOf): a new name mostly needs no scan
        bool bHashed;
    };

    static std::uint64_t KeyOf(std::string_view sName);
    static std::uint64_t BitOf(std::uint64_t iKey) {
        return std::uint64_t{1} << ((iKey * 0x9E3779B97F4A7C15U) >> 58);
    }
    std::string_view NameOf(const Entry& rEntry, char (&aShort)[8]) const;
    void GiveScratchBack();
    void ClearTable(std::size_t iDepth);
    std::uint64_t StoreHashed(std::string_view sName, std::uint64_t iLine);
    XMLreaderStorage::ElementTable& TableOf(std::size_t iDepth);

    std::vector<Entry> vEntries;
    std::string sBytes;
    std::vector<Element> vElements;                                        // one an open element
    std::vector<std::unique_ptr<XMLreaderStorage::ElementTable>> vTables;  // by depth
    XMLreaderStorage::ElementScratch oScratch;
};

// The scan is the hot path of a read with notes: inline, as the grammar is.
XMLREADER_HOT_PATH std::uint64_t ValueNames::KeyOf(std::string_view sName) {
    const char* p = sName.data();
    const std::size_t iSize = sName.size();
    if (iSize > 8) {
        std::uint64_t iFirst;
        std::uint64_t iLast;
        std::memcpy(&iFirst, p, 8);
        std::memcpy(&iLast, p + iSize - 8, 8);
        return iFirst ^ ((iLast << 29) | (iLast >> 35));
    }
    // The name's bytes in order, the rest zero: two loads that overlap, or three bytes.
    if (iSize >= 4) {
        std::uint32_t iLow;
        std::uint32_t iHigh;
        std::memcpy(&iLow, p, 4);
        std::memcpy(&iHigh, p + iSize - 4, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        iLow = __builtin_bswap32(iLow);
        iHigh = __builtin_bswap32(iHigh);
#endif
        return iLow | (std::uint64_t{iHigh} << (8 * (iSize - 4)));
    }
    if (iSize == 0) return 0;
    const auto Byte = [p](std::size_t i) {
        return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    };
    return Byte(0) | Byte(iSize / 2) | Byte(iSize - 1);
}

XMLREADER_HOT_PATH std::uint64_t ValueNames::Store(std::string_view sName, std::uint64_t iLine) {
    Element& rElement = vElements.back();
    if (rElement.bHashed) return StoreHashed(sName, iLine);
    const std::uint64_t iKey = KeyOf(sName);
    const std::size_t iSize = sName.size();
    const std::uint64_t iBit = BitOf(iKey);
    Entry* const pEnd = (rElement.iSeen & iBit) != 0 ? vEntries.data() + vEntries.size()
                                                     : vEntries.data() + rElement.iFirst;
    for (Entry* pEntry = vEntries.data() + rElement.iFirst; pEntry != pEnd; ++pEntry) {
        if (pEntry->iKey != iKey || pEntry->iSize != iSize) continue;
        if (iSize > 8 && std::memcmp(sBytes.data() + pEntry->iBegin, sName.data(), iSize) != 0)
            continue;  // a name of up to 8 bytes is its key
        const std::uint64_t iEarlier = pEntry->iLine;
        pEntry->iLine = iLine;
        return iEarlier;
    }
    if (vEntries.size() - rElement.iFirst == kScanned) return StoreHashed(sName, iLine);
    const std::size_t iBegin = sBytes.size();
    if (iSize > 8) sBytes.append(sName);
    vEntries.push_back({iKey, iLine, iSize, iBegin});
    rElement.iSeen |= iBit;
    return 0;
}

template <class Named>
void ValueNames::ForEachName(std::size_t iElement, Named&& fNamed) const {
    const Element& rElement = vElements[iElement];
    if (rElement.bHashed) {
        std::vector<std::pair<std::string_view, std::string_view>> vNamed;
        vTables[iElement]->Entries(vNamed);
        for (const auto& [sName, sLine] : vNamed) {
            std::uint64_t iLine = 0;
            std::memcpy(&iLine, sLine.data(), sizeof iLine);
            fNamed(sName, iLine);
        }
        return;
    }
    const std::size_t iEnd =
        iElement + 1 < vElements.size() ? vElements[iElement + 1].iFirst : vEntries.size();
    for (std::size_t i = rElement.iFirst; i < iEnd; ++i) {
        char aShort[8];
        fNamed(NameOf(vEntries[i], aShort), vEntries[i].iLine);
    }
}

}  // namespace xmlreader::detail

#endif  // XMLREADER_STREAM_VALUE_NAMES_H
