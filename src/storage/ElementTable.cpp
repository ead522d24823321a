// SPDX-License-Identifier: MIT
// The element table's members. Its pieces are in headers of their own, included here
// alone (ElementEntry.h, ElementScratch.h, SmallTable.h, HashedTable.h): their internal
// functions then stay out of the library's symbols and inline into the members.
#include "XMLreader/detail/ElementTable.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/ElementEntry.h"
#include "storage/ElementScratch.h"
#include "storage/HashedTable.h"
#include "storage/NameIds.h"
#include "storage/Pool.h"
#include "storage/SmallTable.h"

namespace XMLreaderStorage {

namespace {

// A block taken with AllocateBytes, released unless kept.
class BlockGuard {
public:
    BlockGuard(void* pOwnedBlock, std::size_t iOwnedBytes)
        : pBlock(pOwnedBlock), iBytes(iOwnedBytes) {}
    ~BlockGuard() {
        if (pBlock != nullptr) ReleaseBytes(pBlock, iBytes);
    }
    // A copy would release the same block a second time.
    BlockGuard(const BlockGuard&) = delete;
    BlockGuard& operator=(const BlockGuard&) = delete;
    void Keep() { pBlock = nullptr; }

private:
    void* pBlock;
    std::size_t iBytes;
};

}  // namespace

// ---- the table ------------------------------------------------------------------------------

ElementScratch::~ElementScratch() { ElementTable::ScratchEnds(*this); }

// Scratch and table may end in either order. A block still lent is only marked orphaned here, and
// the borrowing table releases it in GiveBack.
void ElementTable::ScratchEnds(ElementScratch& rScratch) noexcept {
    if (rScratch.pRemembered != nullptr)
        ReleaseBytes(rScratch.pRemembered, RememberedName::kAll * sizeof(RememberedName));
    rScratch.pRemembered = nullptr;
    // The index has 2 to the power iSpareBits words of 8 bytes: with iSpareBits 4, 8 << 4 = 128
    // bytes.
    if (rScratch.pSpareIndex != nullptr)
        ReleaseBytes(rScratch.pSpareIndex, sizeof(std::uint64_t) << rScratch.iSpareBits);
    rScratch.pSpareIndex = nullptr;
    if (rScratch.pBlock == nullptr) return;
    auto* pState = static_cast<std::uint64_t*>(rScratch.pBlock);
    if (*pState == kScratchLent)
        *pState = kScratchOrphaned;
    else
        ReleaseBytes(pState, kScratchStateBytes + sizeof(Small) + kSmallMaxBytes);
    rScratch.pBlock = nullptr;
}

// Null for a hashed table and also for an empty one, whose word is 0. A borrowed block is returned
// like an own one.
ElementTable::Small* ElementTable::GetSmall() const {
    if (IsHashed()) return nullptr;
    return reinterpret_cast<Small*>(iWord & ~kTags);  // NOLINT(performance-no-int-to-ptr)
}

// Only valid once IsHashed() has been checked, as the tag is masked off without a test.
ElementTable::Hashed* ElementTable::GetHashed() const {
    return reinterpret_cast<Hashed*>(iWord & ~kTags);  // NOLINT(performance-no-int-to-ptr)
}

// Leaves the table empty when the scratch is lent to another table.
void ElementTable::Borrow(ElementScratch& rScratch) {
    if (rScratch.pBlock == nullptr) {
        // The block is allocated once, at the largest size a small table may have, and then serves
        // one table after another.
        void* pAllocation = AllocateBytes(kScratchStateBytes + sizeof(Small) + kSmallMaxBytes);
        *static_cast<std::uint64_t*>(pAllocation) = kScratchFree;
        new (static_cast<unsigned char*>(pAllocation) + kScratchStateBytes) Small{};
        rScratch.pBlock = pAllocation;
    }
    auto* pState = static_cast<std::uint64_t*>(rScratch.pBlock);
    // The word stays 0, and the caller goes on to allocate a block of the table's own.
    if (*pState != kScratchFree) return;
    *pState = kScratchLent;
    auto* pBlock = reinterpret_cast<Small*>(pState + 1);
    // The last borrower's entries may still be in the block. Resetting the counts and the mask is
    // enough to drop them, as the bytes beyond iUsed are not read.
    pBlock->iUsed = 0;
    pBlock->iGranules = static_cast<std::uint8_t>(kSmallMaxBytes / kPoolGranule);
    pBlock->iCount = 0;
    pBlock->wNames = 0;
    iWord = reinterpret_cast<std::uintptr_t>(pBlock) | kBorrowed;
}

void ElementTable::GiveBack() noexcept {
    // The state word lies directly before the Small block, so this holds for a borrowed block
    // only; an own block has no such word.
    auto* pState = reinterpret_cast<std::uint64_t*>(GetSmall()) - 1;
    if (*pState == kScratchOrphaned)
        ReleaseBytes(pState, kScratchStateBytes + sizeof(Small) + kSmallMaxBytes);
    else
        *pState = kScratchFree;
    iWord = 0;
}

// Replaces the table's small block, own or borrowed, by pBlock.
void ElementTable::SetOwnSmall(Small* pBlock) {
    // The table must not be hashed, since GetSmall() is null then. Null for pBlock leaves the
    // table empty, which MoveToHashed uses to let go of the old block.
    if (IsBorrowed())
        GiveBack();
    else if (iWord != 0)
        GetSmall()->Release();
    iWord = reinterpret_cast<std::uintptr_t>(pBlock);
}

void ElementTable::Clear() {
    if (IsHashed())
        GetHashed()->Release();
    else if (IsBorrowed())
        GiveBack();
    else if (iWord != 0)
        GetSmall()->Release();
    iWord = 0;
}

void ElementTable::Set(std::string_view sName, std::string_view sValue) {
    SetEntry(sName, sValue, nullptr);
}

void ElementTable::Set(std::string_view sName, std::string_view sValue, ElementScratch& rScratch) {
    SetEntry(sName, sValue, &rScratch);
}

// The key for the name set at iPosition of a hashed table filled with the scratch.
ElementTable::NameKey ElementTable::RememberedKey(ElementScratch& rScratch, std::size_t iPosition,
                                                  std::string_view sName) {
    // A longer name is never remembered, and a slot not yet written holds a length above them.
    // Past the first positions names are mostly new (a table of every name once), and looking
    // them up in the cache would only cost more.
    if (sName.size() > RememberedName::kMaxBytes || iPosition >= RememberedName::kPositions)
        return NameKey(sName, NameId(sName, true));
    if (rScratch.pRemembered == nullptr) {
        constexpr std::size_t kBytes = RememberedName::kAll * sizeof(RememberedName);
        auto* pAll = static_cast<RememberedName*>(AllocateBytes(kBytes));
        // The length alone marks a slot as unused: Holds compares it first, and 25 equals the size
        // of no name of at most 24 bytes.
        for (std::size_t i = 0; i < RememberedName::kAll; ++i)
            pAll[i].iLength = RememberedName::kMaxBytes + 1;
        rScratch.pRemembered = pAll;
    }
    auto* pAll = static_cast<RememberedName*>(rScratch.pRemembered);
    RememberedName& rAtPosition = pAll[iPosition];
    // The cheapest hit: the previous record set the same name at this position, so id and hash are
    // both at hand.
    if (rAtPosition.Holds(sName)) return NameKey(sName, rAtPosition.iId, rAtPosition.iHash);
    RememberedName& rCached = pAll[RememberedName::CachedSlot(sName)];
    // On a miss the slot's former name is overwritten. The slot must hold sName before the next
    // line copies it to the position, where the next record with the same order finds it at once.
    if (!rCached.Holds(sName)) rCached.Remember(sName, NameKey(sName, NameId(sName, true)));
    rAtPosition = rCached;
    return NameKey(sName, rCached.iId, rCached.iHash);
}

// The common case inline: a name not in a small table that has room for it.
void ElementTable::SetEntry(std::string_view sName, std::string_view sValue,
                            ElementScratch* pScratch) {
    if (pScratch != nullptr && IsHashed()) {
        Hashed* pTable = GetHashed();
        // The entries counted so far serve as the position, so records that set the same names in
        // the same order ask for the same remembered slots.
        pTable->Set(RememberedKey(*pScratch, pTable->iCount, sName), sValue, pScratch);
        return;
    }
    const NameKey oKey(sName, true);
    // Only an empty table borrows; one that already has a block keeps it.
    if (iWord == 0 && pScratch != nullptr) Borrow(*pScratch);
    Small* pBlock = GetSmall();
    // A clear bit proves that the name is absent, so the entry can be appended without a search. A
    // set bit may come from another name, which SetSlowly finds out.
    if (pBlock != nullptr && (pBlock->wNames & oKey.wBit) == 0 &&
        pBlock->iCount < kSmallMaxEntries) {
        const std::size_t iNeed = oKey.EntryBytes(sValue);
        const std::size_t iUsed = pBlock->iUsed;
        if (iNeed <= pBlock->Cap() - iUsed) {
            Encode(EncodeName(pBlock->Bytes() + iUsed, oKey.iId, oKey.sName), sValue);
            pBlock->iUsed = static_cast<std::uint16_t>(iUsed + iNeed);
            ++pBlock->iCount;
            pBlock->wNames |= oKey.wBit;
            return;
        }
    }
    SetSlowly(oKey, sValue, pScratch);
}

// Takes what SetEntry's short path could not: a hashed table, a name that may be present, or a
// block that is absent, full or too small. The name is searched first, so that a replacement
// neither adds an entry nor counts against the entry limit.
void ElementTable::SetSlowly(const NameKey& rKey, std::string_view sValue,
                             ElementScratch* pScratch) {
    if (IsHashed()) {
        GetHashed()->Set(rKey, sValue, pScratch);
        return;
    }
    const std::size_t iNeed = rKey.EntryBytes(sValue);
    Small* pBlock = GetSmall();
    if (pBlock != nullptr && (pBlock->wNames & rKey.wBit) != 0) {
        const std::size_t iAt = pBlock->Locate(rKey);
        if (iAt != std::string_view::npos) {
            ReplaceSmall(*pBlock, iAt, rKey, sValue, pScratch);
            return;
        }
    }
    const std::size_t iUsed = pBlock != nullptr ? pBlock->iUsed : 0;
    // The limit here is kSmallMaxBytes and not the block's capacity: a block that is merely too
    // small grows in AppendSmall. As iUsed never exceeds the limit, the subtraction cannot wrap.
    if ((pBlock != nullptr && pBlock->iCount == kSmallMaxEntries) ||
        iNeed > kSmallMaxBytes - iUsed) {
        // The move carries over only the entries already stored, so the new one still has to be
        // set afterwards.
        MoveToHashed(iNeed, pScratch);
        GetHashed()->Set(rKey, sValue, pScratch);
        return;
    }
    AppendSmall(iNeed, rKey, sValue);
}

// iCap must be at least the bytes in use, as all of them are copied. The old block is released or
// given back at the end, so pointers into it are stale afterwards, and a borrowed table owns its
// block from then on.
void ElementTable::ResizeSmall(std::size_t iCap) {
    const Small* pOld = GetSmall();
    Small* pNew = Small::New(iCap);
    if (pOld != nullptr) {
        pNew->iUsed = pOld->iUsed;
        pNew->iCount = pOld->iCount;
        pNew->wNames = pOld->wNames;
        std::memcpy(pNew->Bytes(), pOld->Bytes(), pOld->iUsed);
    }
    SetOwnSmall(pNew);
}

// The caller has made sure that the name is absent and that iUsed + iNeed is within
// kSmallMaxBytes; neither is checked again.
void ElementTable::AppendSmall(std::size_t iNeed, const NameKey& rKey, std::string_view sValue) {
    Small* pBlock = GetSmall();
    const std::size_t iUsed = pBlock != nullptr ? pBlock->iUsed : 0;
    if (pBlock == nullptr || pBlock->Cap() - iUsed < iNeed) {
        ResizeSmall(GrownCap(pBlock != nullptr ? pBlock->Cap() : 0, iUsed + iNeed, kSmallMaxBytes));
        pBlock = GetSmall();
    }
    Encode(EncodeName(pBlock->Bytes() + iUsed, rKey.iId, rKey.sName), sValue);
    pBlock->iUsed = static_cast<std::uint16_t>(iUsed + iNeed);
    ++pBlock->iCount;
    pBlock->wNames |= rKey.wBit;
}

// Gives the entry at offset iAt the new value, in place: the entries keep their order.
void ElementTable::ReplaceSmall(Small& rBlock, std::size_t iAt, const NameKey& rKey,
                                std::string_view sValue, ElementScratch* pScratch) {
    const unsigned char* pIn = rBlock.Bytes() + iAt;
    SkipName(pIn);
    // Positions are kept as offsets because the block may be replaced below. Rewriting starts at
    // the value's length, so the name, the count and the mask stay as they are.
    const auto iLengthAt = static_cast<std::size_t>(pIn - rBlock.Bytes());
    const std::size_t iOldLength = DecodeLength(pIn);
    const auto iValueAt = static_cast<std::size_t>(pIn - rBlock.Bytes());
    // An equal length is encoded in the same bytes, so only the value itself is overwritten and
    // nothing moves.
    if (iOldLength == sValue.size()) {
        if (!sValue.empty()) std::memcpy(rBlock.Bytes() + iValueAt, sValue.data(), sValue.size());
        return;
    }
    const std::size_t iEnd = iValueAt + iOldLength;
    const std::size_t iNewBytes = EncodedLength(sValue.size()) + sValue.size();
    const std::size_t iUsed = rBlock.iUsed;
    // With 20 bytes used, the length byte at 10 and an old value of 3 bytes, iEnd is 14. A new
    // value of 5 bytes takes 6 with its length, giving 20 - 4 + 6 = 22.
    const std::size_t iNewUsed = iUsed - (iEnd - iLengthAt) + iNewBytes;
    if (iNewUsed > kSmallMaxBytes) {
        // The old entry is copied and indexed with the others, so the Set that follows meets the
        // name as one already present. rBlock must not be used after the move.
        MoveToHashed(iNewBytes, pScratch);
        GetHashed()->Set(rKey, sValue, pScratch);
        return;
    }
    if (iNewUsed > rBlock.Cap()) ResizeSmall(GrownCap(rBlock.Cap(), iNewUsed, kSmallMaxBytes));
    Small* pBlock = GetSmall();  // rBlock may be gone
    unsigned char* const pBytes = pBlock->Bytes();
    // The entries behind must move before the new value is written, or a longer value would
    // overwrite them. In the example above, 6 bytes go from 14 to 16; the ranges overlap, hence
    // memmove.
    std::memmove(pBytes + iLengthAt + iNewBytes, pBytes + iEnd, iUsed - iEnd);
    Encode(pBytes + iLengthAt, sValue);
    pBlock->iUsed = static_cast<std::uint16_t>(iNewUsed);
}

// Also for an empty table. iRoom: bytes about to be added.
void ElementTable::MoveToHashed(std::size_t iRoom, ElementScratch* pScratch) {
    const Small* pOld = GetSmall();
    const std::size_t iUsed = pOld != nullptr ? pOld->iUsed : 0;
    // Doubling leaves room for further entries, unless the coming one needs more: 100 bytes used
    // and 20 to add give 200, but 300 to add give 400.
    std::size_t iCap = std::max(2 * iUsed, iUsed + iRoom);
    std::size_t iEntries = pOld != nullptr ? pOld->iCount : 0;
    if (pScratch != nullptr) {
        // The hints are what CompactStorage noted of the last hashed table filled with this
        // scratch, plus an eighth: 800 bytes become 900. A similar record then fits without
        // growing.
        iCap = std::max(iCap, pScratch->iHintBytes + pScratch->iHintBytes / 8);
        iEntries = std::max(iEntries, pScratch->iHintEntries);
    }
    if (iCap > Hashed::kMaxBytes) throw std::bad_alloc();

    auto* pTable = new (AllocateBytes(sizeof(Hashed))) Hashed;
    BlockGuard oTableGuard(pTable, sizeof(Hashed));
    pTable->pBytes = static_cast<unsigned char*>(AllocateBytes(iCap));
    pTable->iCap = iCap;
    pTable->FitOffsetBits();
    BlockGuard oAreaGuard(pTable->pBytes, iCap);
    unsigned iBits = Hashed::SlotBitsFor(iEntries);
    pTable->SetIndex(Hashed::NewIndex(iBits, pScratch));
    pTable->iSlotBits = iBits;
    // The last allocation is done, so the guards let go. Had one thrown before, they would have
    // released the new blocks, with the table's word and old block untouched.
    oAreaGuard.Keep();
    oTableGuard.Keep();

    if (pOld != nullptr) {
        // Small and hashed tables encode entries alike, so the bytes are copied as they are, in
        // the same order, and only the index has to be built.
        std::memcpy(pTable->pBytes, pOld->Bytes(), iUsed);
        pTable->iUsed = iUsed;
        pTable->iCount = pOld->iCount;
        pTable->IndexEntries(pTable->Index());
    }
    // The old block is found through iWord, so it must go before the word is overwritten, and
    // after its entries were copied.
    SetOwnSmall(nullptr);
    iWord = reinterpret_cast<std::uintptr_t>(pTable) | kHashed;
}

// The value is a view into the table's storage, so changing or clearing the table can invalidate
// it. In a small table an absent name gives a view with null data, while a stored empty value
// gives one that is not null.
std::string_view ElementTable::Lookup(std::string_view sName) const {
    if (iWord == 0) return {};
    const NameKey oKey(sName, false);
    if (IsHashed()) return GetHashed()->Find(oKey);
    const Small* pBlock = GetSmall();
    // A clear bit settles it without a scan; a set one may belong to another name, so Locate can
    // still fail.
    if ((pBlock->wNames & oKey.wBit) == 0) return {};
    const std::size_t iAt = pBlock->Locate(oKey);
    if (iAt == std::string_view::npos) return {};
    const unsigned char* pIn = pBlock->Bytes() + iAt;
    SkipName(pIn);
    return Decode(pIn);
}

std::size_t ElementTable::Count() const {
    if (iWord == 0) return 0;
    // A hashed table's iCount can include entries that deferred ones replace, which Entries
    // subtracts, so it is not read directly here.
    return IsHashed() ? GetHashed()->Count() : GetSmall()->iCount;
}

std::vector<std::pair<std::string_view, std::string_view>> ElementTable::Entries() const {
    std::vector<std::pair<std::string_view, std::string_view>> vEntries;
    Entries(vEntries);
    return vEntries;
}

void ElementTable::Entries(
    std::vector<std::pair<std::string_view, std::string_view>>& rEntries) const {
    // Clearing keeps the vector's capacity, so a caller that passes the same one again can avoid
    // an allocation. The views put into it point into the table or to the names behind the ids.
    rEntries.clear();
    if (iWord == 0) return;
    const unsigned char* pBegin = nullptr;
    const unsigned char* pEnd = nullptr;
    // Indexed entries that deferred ones replace are left out, as if dead: in offset order.
    std::size_t aReplaced[Hashed::kDeferred];
    std::size_t iReplaced = 0;
    if (IsHashed()) {
        const Hashed* pTable = GetHashed();
        pBegin = pTable->pBytes;
        pEnd = pBegin + pTable->iUsed;
        iReplaced = pTable->ReplacedByDeferred(aReplaced);
        // The walk below compares each entry with the next replaced offset only, so an unsorted
        // list would let some replaced entries through.
        std::sort(aReplaced, aReplaced + iReplaced);
        rEntries.reserve(pTable->iCount - iReplaced);
    } else {
        pBegin = GetSmall()->Bytes();
        pEnd = pBegin + GetSmall()->iUsed;
        rEntries.reserve(GetSmall()->iCount);
    }
    const std::size_t* pNextReplaced = aReplaced;
    for (const unsigned char* pIn = pBegin; pIn < pEnd;) {
        const bool bReplaced = pNextReplaced != aReplaced + iReplaced &&
                               *pNextReplaced == static_cast<std::size_t>(pIn - pBegin);
        if (bReplaced) ++pNextReplaced;
        // This test must come before DecodeName, which would take a dead marker for a name's id.
        // SkipEntry can step over dead entries because they keep their lengths.
        if (bReplaced || IsDead(*pIn)) {
            SkipEntry(pIn);
            continue;
        }
        // Decoding the name moves pIn on to the value. It needs a statement of its own, since the
        // order in which a call's arguments are evaluated is not fixed.
        const std::string_view sName = DecodeName(pIn);
        rEntries.emplace_back(sName, Decode(pIn));
    }
}

// Needs a table that has a block, as a small one is read without a test for null.
void ElementTable::CompactStorage(ElementScratch* pScratch) {
    if (IsHashed()) {
        Hashed* pTable = GetHashed();
        pTable->Compact(pScratch);
        if (pScratch != nullptr) {
            // Noted after compacting, so that the hints for the next table reflect the compacted
            // size.
            pScratch->iHintEntries = pTable->iCount;
            pScratch->iHintBytes = pTable->iUsed;
        }
        return;
    }
    const Small* pBlock = GetSmall();
    if (pBlock->iUsed == 0)
        Clear();
    else if (IsBorrowed() || pBlock->Cap() - PoolRoundUp(pBlock->iUsed) >= kPoolGranule)
        ResizeSmall(PoolRoundUp(pBlock->iUsed));
}

// A looser fit than CompactStorage: an own block shrinks only when less than half is used. With a
// capacity of 128, 63 bytes used lead to a copy and 64 do not. It too needs a table with a block.
void ElementTable::FitStorage() {
    if (IsHashed()) return;
    const Small* pBlock = GetSmall();
    if (pBlock->iUsed == 0)
        Clear();
    else if (IsBorrowed() || 2 * std::size_t{pBlock->iUsed} < pBlock->Cap())
        ResizeSmall(PoolRoundUp(pBlock->iUsed));
}

}  // namespace XMLreaderStorage
