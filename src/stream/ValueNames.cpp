// SPDX-License-Identifier: MIT
#include "stream/ValueNames.h"

#include <optional>
#include <utility>

namespace xmlreader::detail {

// A table lent the scratch gives it back, for the child's.
void ValueNames::GiveScratchBack() { TableOf(vElements.size() - 1).Fit(); }

void ValueNames::ClearTable(std::size_t iDepth) { TableOf(iDepth).Clear(); }

void ValueNames::Release() {
    // Swapping with an empty temporary frees the capacity too, which clear() would keep.
    decltype(vEntries)().swap(vEntries);
    std::string().swap(sBytes);
    decltype(vElements)().swap(vElements);
    decltype(vTables)().swap(vTables);
}

XMLreaderStorage::ElementTable& ValueNames::TableOf(std::size_t iDepth) {
    while (vTables.size() <= iDepth) vTables.push_back(nullptr);
    // A table is made on first use of its depth and then reused; growing vTables moves only the
    // pointers, so references to tables stay valid.
    if (!vTables[iDepth]) vTables[iDepth] = std::make_unique<XMLreaderStorage::ElementTable>();
    return *vTables[iDepth];
}

// The view points into sBytes or aShort, so it lasts only while both stay unchanged.
std::string_view ValueNames::NameOf(const Entry& rEntry, char (&aShort)[8]) const {
    if (rEntry.iSize > 8) return std::string_view(sBytes).substr(rEntry.iBegin, rEntry.iSize);
    // Short names are packed in the key, lowest byte first: size 2 with key 0x6261 gives "ab".
    for (std::size_t i = 0; i < rEntry.iSize; ++i)
        aShort[i] = static_cast<char>(rEntry.iKey >> (8 * i));
    return std::string_view(aShort, rEntry.iSize);
}

// The table holds each name's line in 8 bytes.
std::uint64_t ValueNames::StoreHashed(std::string_view sName, std::uint64_t iLine) {
    XMLreaderStorage::ElementTable& rTable = TableOf(vElements.size() - 1);
    Element& rElement = vElements.back();
    char aLine[sizeof(std::uint64_t)];
    if (!rElement.bHashed) {
        // The first call for an element moves its listed names into the table.
        for (std::size_t i = rElement.iFirst; i < vEntries.size(); ++i) {
            const Entry& rEntry = vEntries[i];
            std::memcpy(aLine, &rEntry.iLine, sizeof aLine);
            char aShort[8];
            rTable.Set(NameOf(rEntry, aShort), std::string_view(aLine, sizeof aLine), oScratch);
        }
        // The innermost element's names lie at the tail, so cutting there keeps its ancestors'
        // names.
        vEntries.resize(rElement.iFirst);
        sBytes.resize(rElement.iBytesBegin);
        rElement.bHashed = true;
    }
    // Zero tells the caller that the name is new.
    std::uint64_t iEarlier = 0;
    if (const std::optional<std::string_view> sEarlier = rTable.Find(sName))
        std::memcpy(&iEarlier, sEarlier->data(), sizeof iEarlier);
    std::memcpy(aLine, &iLine, sizeof aLine);
    // A repeated name now holds the later line, so the lookup must come first.
    rTable.Set(sName, std::string_view(aLine, sizeof aLine), oScratch);
    return iEarlier;
}

}  // namespace xmlreader::detail
