// SPDX-License-Identifier: MIT
#include "XMLreader/detail/ChildTable.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "storage/Pool.h"

namespace XMLreaderStorage {

namespace {

using SortedEntry = std::pair<std::int32_t, XMLNode*>;

bool KeyBefore(const SortedEntry& rEntry, std::int32_t iKey) { return rEntry.first < iKey; }

// Small arrays come from the pool; a large one grows with realloc, which moves it by remapping
// its pages instead of copying them.
constexpr std::size_t kFirstArrayEntries = 2;

}  // namespace

// Returns the place of the key's node, adding one that holds null if the key is new. It points
// into the table's own storage, so a later call that grows the array or inserts an entry can leave
// it dangling.
XMLNode** ChildTable::Slot(std::int32_t iKey) {
    const auto iIndex = static_cast<std::uint32_t>(iKey);
    // The single entry has key 0, so key 1 follows it directly: the array made here has iCount 1,
    // and key 1 is then appended below.
    if (IsSingle() && iIndex == 1) GrowArray();
    if (IsArray()) {
        Array* pArray = GetArray();
        if (iIndex < pArray->iCount) return &pArray->Entries()[iIndex];
        // An array holds exactly the keys 0 to iCount - 1. With iCount 3, key 3 is appended, while
        // 5, or -1 (4294967295 as iIndex), makes the table sorted.
        if (iIndex == pArray->iCount && iKey >= 0) {
            if (pArray->iCount == pArray->iCap) GrowArray();
            pArray = GetArray();
            XMLNode** ppSlot = &pArray->Entries()[pArray->iCount++];
            *ppSlot = nullptr;
            return ppSlot;
        }
    }
    if ((iWord & kTags) != kSorted) MakeSorted();
    SortedEntries& rSorted = *GetSorted();
    auto it = std::lower_bound(rSorted.begin(), rSorted.end(), iKey, KeyBefore);
    if (it == rSorted.end() || it->first != iKey) it = rSorted.insert(it, {iKey, nullptr});
    return &it->second;
}

std::size_t ChildTable::SortedCount() const { return GetSorted()->size(); }

XMLNode* ChildTable::SortedAt(std::size_t iPos) const { return (*GetSorted())[iPos].second; }

// From a single entry to an array of two, or to an array of twice the capacity.
void ChildTable::GrowArray() {
    const std::size_t iOldCap = IsArray() ? GetArray()->iCap : 0;
    const std::size_t iOldBytes = sizeof(Array) + iOldCap * sizeof(XMLNode*);
    const std::size_t iNewCap = iOldCap == 0 ? kFirstArrayEntries : iOldCap * 2;
    const std::size_t iNewBytes = sizeof(Array) + iNewCap * sizeof(XMLNode*);
    Array* pGrown = nullptr;
    // Only a block above kPoolMaxBytes came from malloc, so only that may go to realloc. Its
    // iCount moves along with it, and if realloc fails the old array is still in place.
    if (iOldCap != 0 && iOldBytes > kPoolMaxBytes) {
        pGrown = static_cast<Array*>(std::realloc(GetArray(), iNewBytes));
        if (pGrown == nullptr) throw std::bad_alloc();
    } else {
        if (iNewBytes <= kPoolMaxBytes) {
            pGrown = static_cast<Array*>(PoolAllocate(iNewBytes));
        } else {
            pGrown = static_cast<Array*>(std::malloc(iNewBytes));
            if (pGrown == nullptr) throw std::bad_alloc();
        }
        if (iOldCap == 0) {
            pGrown->iCount = 1;
            pGrown->Entries()[0] = SingleNode();
        } else {
            Array* pOld = GetArray();
            pGrown->iCount = pOld->iCount;
            std::copy(pOld->Entries(), pOld->Entries() + pOld->iCount, pGrown->Entries());
            PoolRelease(pOld, iOldBytes);
        }
    }
    pGrown->iCap = static_cast<std::uint32_t>(iNewCap);
    iWord = reinterpret_cast<std::uintptr_t>(pGrown);
}

// The vector is complete before Clear, so running out of memory leaves the table as it was.
// Walking the keys upwards yields them sorted, and the extra place is for the entry Slot inserts
// next.
void ChildTable::MakeSorted() {
    auto pSorted = std::make_unique<SortedEntries>();
    const std::size_t iCount = Count();
    pSorted->reserve(iCount + 1);
    for (std::size_t i = 0; i < iCount; ++i)
        pSorted->emplace_back(static_cast<std::int32_t>(i), At(i));
    Clear();
    iWord = reinterpret_cast<std::uintptr_t>(pSorted.release()) | kSorted;
}

void ChildTable::ReleaseStorage() noexcept {
    if ((iWord & kTags) == kSorted) {
        delete GetSorted();
        return;
    }
    // The size must be computed as in GrowArray, since it alone tells whether the block goes back
    // to the pool or to free.
    const std::size_t iBytes = sizeof(Array) + GetArray()->iCap * sizeof(XMLNode*);
    if (iBytes > kPoolMaxBytes)
        std::free(GetArray());
    else
        PoolRelease(GetArray(), iBytes);
}

}  // namespace XMLreaderStorage
