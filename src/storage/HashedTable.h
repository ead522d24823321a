// SPDX-License-Identifier: MIT
// The hashed form of an element table: the packed entries in a growing area, under an open
// hash index. Internal: included by ElementTable.cpp alone.
#ifndef XMLREADER_HASHED_TABLE_H
#define XMLREADER_HASHED_TABLE_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>

#include "XMLreader/detail/ElementTable.h"
#include "storage/ElementEntry.h"
#include "storage/Pool.h"

// The replacement of a value runs in the loop that stores values, once for every line of a
// table that is given the same names again: a call there costs as much as the work.
#if defined(__GNUC__)
#define XMLREADER_INLINE_PATH inline __attribute__((always_inline))
#else
#define XMLREADER_INLINE_PATH inline
#endif

namespace XMLreaderStorage {

namespace {

inline void PrefetchForWrite(const void* pAddress) {
#if defined(__GNUC__)
    __builtin_prefetch(pAddress, 1);
#else
    (void)pAddress;
#endif
}

}  // namespace

// The entries in one area, appended in order, and an index of 2^iSlotBits slots over them, open
// addressing with linear probing. A slot is 0 when free, else the top bits of the name's hash
// (the tag) above the entry's offset + 1 in the low iOffsetBits, just enough for the area: most
// probes are told apart by the tag alone, also in an index of millions of slots, whose homes
// take many of the hash's top bits; and while the tag is as wide as the home it gives the
// slot's home when the index is rebuilt, with no hashing again.
//
// A table that is done (Compact) gives its index away, to the scratch for the next table: at
// rest its entries cost their own bytes alone. Its next few lookups scan the entries; the one
// after builds the index again. A table of n entries thus costs O(n) however it is used.
//
// Lookups are const and may run on many threads at once: the index they build is published
// with one compare-and-swap of pSlots (its size was fixed by Compact), and the scan count is a
// relaxed atomic, so readers never race; everything else changes only in non-const members.
//
// Past 2^kDeferFromBits slots the index outgrows the caches, and the home slot of every new name
// would be a wait for memory. Set then appends the entry, asks for its slot early (a prefetch)
// and keeps it in a batch of kDeferred, which enters the index as a whole when it is full, by
// which time the slots have mostly arrived: the waits overlap instead of adding up. The batch
// is searched first, newest first, by Set and Find; Count and Entries take into account the
// entries of the index that its names replace, without changing anything. Every Set keeps
// room in the index for the whole batch, so entering it never allocates and never fails.
struct ElementTable::Hashed {
    static constexpr unsigned kMinOffsetBits = 20;
    static constexpr unsigned kMaxOffsetBits = 40;
    static constexpr std::size_t kMaxBytes = (std::size_t{1} << kMaxOffsetBits) - 2;
    static constexpr unsigned kScansBeforeIndex = 4;

    unsigned char* pBytes = nullptr;
    std::size_t iUsed = 0;
    std::size_t iCap = 0;
    std::size_t iDead = 0;                                // bytes of dead entries
    std::size_t iCount = 0;                               // live entries
    mutable std::atomic<std::uint64_t*> pSlots{nullptr};  // null while there is no index
    unsigned iSlotBits = 0;                 // without an index, the size the next one gets
    unsigned iOffsetBits = kMinOffsetBits;  // enough for iCap
    std::uint64_t iOffsetMask = (std::uint64_t{1} << kMinOffsetBits) - 1;
    mutable std::atomic<unsigned> iScans{0};  // lookups answered by a scan since the index went

    // Entries appended but not yet in the index, oldest first; their names differ from each
    // other, and iCount counts them all.
    struct Deferred {
        std::uint64_t iHash;
        std::size_t iOffset;
    };
    static constexpr std::size_t kDeferred = 32;
    static constexpr unsigned kDeferFromBits = 17;  // 1 MiB of slots, past the L2 cache
    // The batch, and a bit for each of 512 values of its names' low hash bits, so that a name
    // not among them is mostly told so without a look at them.
    struct Batch {
        std::uint64_t aNameBits[8];
        Deferred aEntries[kDeferred];
        bool MayHold(std::uint64_t iHash) const {
            const auto iBit = static_cast<unsigned>(iHash & 0x1FF);
            return ((aNameBits[iBit >> 6] >> (iBit & 63)) & 1) != 0;
        }
        void Mark(std::uint64_t iHash) {
            const auto iBit = static_cast<unsigned>(iHash & 0x1FF);
            aNameBits[iBit >> 6] |= std::uint64_t{1} << (iBit & 63);
        }
    };
    Batch* pDeferred = nullptr;  // null while the index is small, and after Compact
    std::size_t iDeferred = 0;

    // The index, in the members that change the table: no other thread uses it meanwhile.
    std::uint64_t* Index() const { return pSlots.load(std::memory_order_relaxed); }
    void SetIndex(std::uint64_t* pIndex) { pSlots.store(pIndex, std::memory_order_relaxed); }

    std::size_t Slots() const { return std::size_t{1} << iSlotBits; }
    static unsigned SlotBitsFor(std::size_t iEntries) {
        unsigned iBits = 4;
        while ((iEntries + 1) * 4 > (std::size_t{3} << iBits)) ++iBits;  // a load of 3/4 at most
        return iBits;
    }
    std::uint64_t MakeSlot(std::uint64_t iHash, std::size_t iOffset) const {
        return (iHash & ~iOffsetMask) | (iOffset + 1);
    }
    std::size_t SlotOffset(std::uint64_t iSlot) const {
        return static_cast<std::size_t>((iSlot & iOffsetMask) - 1);
    }
    // Widens the offsets, if need be, to tell apart iBytes bytes; returns the mask they had.
    std::uint64_t WidenOffsets(std::size_t iBytes) noexcept {
        const std::uint64_t iOldMask = iOffsetMask;
        while (iOffsetBits < kMaxOffsetBits && (iBytes >> iOffsetBits) != 0) ++iOffsetBits;
        iOffsetMask = (std::uint64_t{1} << iOffsetBits) - 1;
        return iOldMask;
    }
    // A slot made with the mask iOldMask, with the current one; the tag loses its lowest bits.
    std::uint64_t Repacked(std::uint64_t iSlot, std::uint64_t iOldMask) const {
        return (iSlot & ~iOffsetMask) | (iSlot & iOldMask);
    }
    // Widens the offsets for an area of iCap bytes, in the slots too.
    void FitOffsetBits() noexcept {
        const std::uint64_t iOldMask = WidenOffsets(iCap);
        std::uint64_t* const pIndex = Index();
        if (iOffsetMask == iOldMask || pIndex == nullptr) return;
        for (std::size_t i = 0; i < Slots(); ++i)
            if (pIndex[i] != 0) pIndex[i] = Repacked(pIndex[i], iOldMask);
    }
    std::size_t Home(std::uint64_t iHash) const {
        return static_cast<std::size_t>(iHash >> (64 - iSlotBits));
    }

    // The slot of a name of this hash for which fnHolds(entry) is true, or the free slot where
    // it would go.
    template <class HoldsName>
    std::size_t ProbeFor(const std::uint64_t* pIndex, std::uint64_t iHash, HoldsName fnHolds,
                         bool& rFound) const {
        const std::uint64_t iTag = iHash >> iOffsetBits;
        const std::size_t iMask = Slots() - 1;
        for (std::size_t i = Home(iHash);; i = (i + 1) & iMask) {
            const std::uint64_t iSlot = pIndex[i];
            rFound = iSlot != 0;
            if (iSlot == 0) return i;
            if (iSlot >> iOffsetBits == iTag && fnHolds(pBytes + SlotOffset(iSlot))) return i;
        }
    }
    // The slot holding the key's name, or the free slot where it would go.
    std::size_t Probe(const std::uint64_t* pIndex, const NameKey& rKey, std::uint64_t iHash,
                      bool& rFound) const {
        return ProbeFor(
            pIndex, iHash, [&rKey](const unsigned char* pEntry) { return rKey.Matches(pEntry); },
            rFound);
    }
    // Enters an entry that is not in the index yet; there is a free slot.
    static void Insert(std::uint64_t* pIndex, unsigned iBits, std::uint64_t iSlot,
                       std::size_t iHome) {
        const std::size_t iMask = (std::size_t{1} << iBits) - 1;
        std::size_t i = iHome;
        while (pIndex[i] != 0) i = (i + 1) & iMask;
        pIndex[i] = iSlot;
    }
    // Fills an empty index of 2^iSlotBits slots from the live entries.
    void IndexEntries(std::uint64_t* pIndex) const {
        for (const unsigned char* pIn = pBytes; pIn < pBytes + iUsed; SkipEntry(pIn)) {
            if (IsDead(*pIn)) continue;
            const std::uint64_t iHash = EntryHash(pIn);
            Insert(pIndex, iSlotBits, MakeSlot(iHash, static_cast<std::size_t>(pIn - pBytes)),
                   Home(iHash));
        }
    }
    // An empty index of at least 2^iBits slots, the scratch's spare one when it is about that
    // large (it is then hot in the cache, and no allocation is made).
    static std::uint64_t* NewIndex(unsigned& rBits, ElementScratch* pScratch) {
        std::uint64_t* pIndex = nullptr;
        if (pScratch != nullptr && pScratch->pSpareIndex != nullptr &&
            pScratch->iSpareBits >= rBits && pScratch->iSpareBits <= rBits + 2) {
            pIndex = static_cast<std::uint64_t*>(pScratch->pSpareIndex);
            rBits = pScratch->iSpareBits;
            pScratch->pSpareIndex = nullptr;
        } else {
            const std::size_t iBytes = sizeof(std::uint64_t) << rBits;
            pIndex = static_cast<std::uint64_t*>(AllocateBytes(iBytes));
            if (iBytes >= kHugeBytes) return pIndex;  // zeroed already
        }
        std::fill(pIndex, pIndex + (std::size_t{1} << rBits), std::uint64_t{0});
        return pIndex;
    }
    void EnsureIndex(ElementScratch* pScratch) {
        if (Index() != nullptr) return;
        unsigned iBits = SlotBitsFor(iCount);
        std::uint64_t* pIndex = NewIndex(iBits, pScratch);
        iSlotBits = iBits;
        IndexEntries(pIndex);
        SetIndex(pIndex);
    }
    // For a lookup on a table without an index: null while lookups are answered by scans, the
    // first kScansBeforeIndex or when no memory is left for an index; otherwise the index,
    // built now or by another thread.
    const std::uint64_t* IndexForLookups() const noexcept {
        const unsigned iDone = iScans.load(std::memory_order_relaxed);
        if (iDone < kScansBeforeIndex) {
            iScans.store(iDone + 1, std::memory_order_relaxed);
            return nullptr;
        }
        std::uint64_t* pNew = nullptr;
        try {
            unsigned iBits = iSlotBits;
            pNew = NewIndex(iBits, nullptr);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        IndexEntries(pNew);
        std::uint64_t* pPublished = nullptr;
        if (pSlots.compare_exchange_strong(pPublished, pNew, std::memory_order_release,
                                           std::memory_order_acquire))
            return pNew;
        ReleaseBytes(pNew, Slots() * sizeof(std::uint64_t));
        return pPublished;
    }
    // Leaves the table without an index; the scratch keeps it for the next table.
    void GiveIndexAway(ElementScratch* pScratch) noexcept {
        std::uint64_t* const pIndex = Index();
        if (pIndex == nullptr) return;
        if (pScratch != nullptr) {
            if (pScratch->pSpareIndex != nullptr)
                ReleaseBytes(pScratch->pSpareIndex, sizeof(std::uint64_t) << pScratch->iSpareBits);
            pScratch->pSpareIndex = pIndex;
            pScratch->iSpareBits = iSlotBits;
        } else {
            ReleaseBytes(pIndex, Slots() * sizeof(std::uint64_t));
        }
        SetIndex(nullptr);
        iSlotBits = SlotBitsFor(iCount);
        iScans.store(0, std::memory_order_relaxed);
    }
    // The size of the next index: twice as large, or four times once it is past the caches, where
    // each size costs fresh pages and a pass over the slots, so that a table of millions of
    // names is indexed three times over instead of six.
    static constexpr unsigned kFourfoldFromBits = 18;  // 2 MiB of slots
    unsigned GrownSlotBits() const { return iSlotBits + (iSlotBits >= kFourfoldFromBits ? 2 : 1); }
    // The index again with 2^iBits slots, from the tags where they hold the home. The offsets
    // are widened at once for an area grown as much as the index, so that the area's growth
    // seldom has to repack the slots (a pass over all of them each time).
    void Reindex(unsigned iBits) {
        std::uint64_t* pNew = NewIndex(iBits, nullptr);
        std::uint64_t* const pOld = Index();
        const unsigned iOldOffsetBits = iOffsetBits;
        const std::uint64_t iOldMask = WidenOffsets(iCap << (iBits - iSlotBits));
        for (std::size_t i = 0; i < Slots(); ++i) {
            const std::uint64_t iSlot = pOld[i];
            if (iSlot == 0) continue;
            const std::uint64_t iHash =
                iBits <= 64 - iOldOffsetBits ? iSlot : EntryHash(pBytes + (iSlot & iOldMask) - 1);
            Insert(pNew, iBits, Repacked(iSlot, iOldMask),
                   static_cast<std::size_t>(iHash >> (64 - iBits)));
        }
        ReleaseBytes(pOld, Slots() * sizeof(std::uint64_t));
        SetIndex(pNew);
        iSlotBits = iBits;
    }

    // The slot holding the name of the entry at iOffset, or the free slot where it would go.
    std::size_t ProbeEntry(const std::uint64_t* pIndex, std::uint64_t iHash, std::size_t iOffset,
                           bool& rFound) const {
        const unsigned char* const pNamed = pBytes + iOffset;
        return ProbeFor(
            pIndex, iHash,
            [pNamed](const unsigned char* pEntry) { return SameName(pEntry, pNamed); }, rFound);
    }
    // The position in the batch of the deferred entry that holds the name, or kDeferred.
    std::size_t DeferredAt(const NameKey& rKey, std::uint64_t iHash) const {
        if (iDeferred == 0 || !pDeferred->MayHold(iHash)) return kDeferred;
        for (std::size_t i = iDeferred; i-- > 0;) {
            const Deferred& rEntry = pDeferred->aEntries[i];
            if (rEntry.iHash == iHash && rKey.Matches(pBytes + rEntry.iOffset)) return i;
        }
        return kDeferred;
    }
    // The offsets of the indexed entries that deferred ones replace, in rOffsets; their number.
    std::size_t ReplacedByDeferred(std::size_t (&rOffsets)[kDeferred]) const {
        std::size_t iReplaced = 0;
        const std::uint64_t* const pIndex = Index();
        for (std::size_t i = 0; i < iDeferred; ++i) {
            bool bFound = false;
            const std::size_t iAt = ProbeEntry(pIndex, pDeferred->aEntries[i].iHash,
                                               pDeferred->aEntries[i].iOffset, bFound);
            if (bFound) rOffsets[iReplaced++] = SlotOffset(pIndex[iAt]);
        }
        return iReplaced;
    }
    std::size_t Count() const {
        if (iDeferred == 0) return iCount;
        std::size_t aReplaced[kDeferred];
        return iCount - ReplacedByDeferred(aReplaced);
    }
    // Enters the batch into the index, which has room for it.
    void EnterDeferred() noexcept {
        if (iDeferred == 0) return;  // the bits are clear too, and there may be no batch
        std::uint64_t* const pIndex = Index();
        for (std::size_t i = 0; i < iDeferred; ++i) {
            const Deferred& rEntry = pDeferred->aEntries[i];
            bool bFound = false;
            const std::size_t iAt = ProbeEntry(pIndex, rEntry.iHash, rEntry.iOffset, bFound);
            if (bFound) {
                Kill(SlotOffset(pIndex[iAt]));
                --iCount;
            }
            pIndex[iAt] = MakeSlot(rEntry.iHash, rEntry.iOffset);
        }
        iDeferred = 0;
        std::fill(std::begin(pDeferred->aNameBits), std::end(pDeferred->aNameBits),
                  std::uint64_t{0});
    }
    void StopDeferring() noexcept {
        if (pDeferred == nullptr) return;
        EnterDeferred();
        ReleaseBytes(pDeferred, sizeof(Batch));
        pDeferred = nullptr;
    }
    void SetDeferred(const NameKey& rKey, std::string_view sValue, std::uint64_t iHash) {
        if (const std::size_t iAt = DeferredAt(rKey, iHash); iAt != kDeferred) {
            std::size_t& rOffset = pDeferred->aEntries[iAt].iOffset;
            rOffset = Rewrite(rOffset, rKey, sValue);
            return;
        }
        // Room for this entry and the whole batch; a failure here changes nothing.
        if ((iCount + 1) * 4 > Slots() * 3) Reindex(GrownSlotBits());
        const std::size_t iOffset = Append(rKey, sValue);
        ++iCount;
        PrefetchForWrite(Index() + Home(iHash));
        pDeferred->aEntries[iDeferred++] = {iHash, iOffset};
        pDeferred->Mark(iHash);
        if (iDeferred == kDeferred) EnterDeferred();
    }

    // Marks the entry at iOffset dead.
    void Kill(std::size_t iOffset) noexcept {
        const unsigned char* pIn = pBytes + iOffset;
        SkipEntry(pIn);
        iDead += static_cast<std::size_t>(pIn - (pBytes + iOffset));
        unsigned char& rFirst = pBytes[iOffset];
        rFirst = rFirst == kInlineName ? kDeadInline : kDeadId;
    }

    // Moves the entries into an area of iNewCap bytes. With bDropDead the dead ones are left
    // behind, and an index is built again, since offsets change (no entry may be deferred);
    // otherwise offsets stay.
    void Rebuild(std::size_t iNewCap, bool bDropDead) {
        iNewCap = std::max<std::size_t>(iNewCap, 1);
        if (!bDropDead || iDead == 0) {
            pBytes = static_cast<unsigned char*>(ResizeBytes(pBytes, iCap, iNewCap, iUsed));
        } else {
            auto* pNew = static_cast<unsigned char*>(AllocateBytes(iNewCap));
            std::size_t iOut = 0;
            for (const unsigned char* pIn = pBytes; pIn < pBytes + iUsed;) {
                const unsigned char* pEntry = pIn;
                SkipEntry(pIn);
                if (IsDead(*pEntry)) continue;
                const auto iBytes = static_cast<std::size_t>(pIn - pEntry);
                std::memcpy(pNew + iOut, pEntry, iBytes);
                iOut += iBytes;
            }
            iUsed = iOut;
            iDead = 0;
            ReleaseBytes(pBytes, iCap);
            pBytes = pNew;
        }
        iCap = iNewCap;
        FitOffsetBits();
        if (std::uint64_t* const pIndex = Index(); bDropDead && pIndex != nullptr) {
            std::fill(pIndex, pIndex + Slots(), std::uint64_t{0});
            IndexEntries(pIndex);
        }
    }

    // Packs an entry at the end and returns its offset.
    std::size_t Append(const NameKey& rKey, std::string_view sValue) {
        const std::size_t iNeed = rKey.EntryBytes(sValue);
        if (iNeed > kMaxBytes - iUsed) throw std::bad_alloc();  // offsets must fit the slots
        if (iCap - iUsed < iNeed)
            Rebuild(std::min(std::max(iUsed + iNeed, 2 * iCap), kMaxBytes), false);
        const std::size_t iAt = iUsed;
        Encode(EncodeName(pBytes + iAt, rKey.iId, rKey.sName), sValue);
        iUsed += iNeed;
        return iAt;
    }

    void Set(const NameKey& rKey, std::string_view sValue, ElementScratch* pScratch) {
        EnsureIndex(pScratch);
        // Dead entries are dropped once they are twice the live ones: every dead byte costs a
        // bounded share of one pass over the live ones. Done first, so that a failure changes
        // nothing.
        if (iDead / 2 > iUsed - iDead) {
            EnterDeferred();
            Rebuild(2 * (iUsed - iDead), true);
        }
        const std::uint64_t iHash = rKey.Hash();
        if (iSlotBits >= kDeferFromBits) {  // and a batch from then on, until Compact
            if (pDeferred == nullptr) pDeferred = new (AllocateBytes(sizeof(Batch))) Batch{};
            SetDeferred(rKey, sValue, iHash);
            return;
        }
        std::uint64_t* pIndex = Index();  // once: the atomic load would be repeated otherwise
        bool bFound = false;
        std::size_t iAt = Probe(pIndex, rKey, iHash, bFound);
        if (bFound) {
            Replace(pIndex[iAt], rKey, sValue);
            return;
        }
        if ((iCount + 1) * 4 > Slots() * 3) {
            Reindex(GrownSlotBits());
            pIndex = Index();
            iAt = Probe(pIndex, rKey, iHash, bFound);
        }
        const std::size_t iOffset = Append(rKey, sValue);
        pIndex[iAt] = MakeSlot(iHash, iOffset);
        ++iCount;
    }

    void Replace(std::uint64_t& rSlot, const NameKey& rKey, std::string_view sValue) {
        const std::size_t iOffset = SlotOffset(rSlot);
        const std::size_t iNewOffset = Rewrite(iOffset, rKey, sValue);
        if (iNewOffset != iOffset) rSlot = MakeSlot(rSlot, iNewOffset);
    }
    // Gives the entry at iOffset, which holds the key's name, the new value; returns where the
    // entry is now: in place when the length stays or the entry is the last one, otherwise
    // appended again, the old one marked dead.
    XMLREADER_INLINE_PATH std::size_t Rewrite(std::size_t iOffset, const NameKey& rKey,
                                              std::string_view sValue) {
        const unsigned char* pIn = pBytes + iOffset;
        SkipName(pIn);
        const std::size_t iOldLength = DecodeLength(pIn);
        const auto iValueAt = static_cast<std::size_t>(pIn - pBytes);
        if (iOldLength == sValue.size()) {
            if (!sValue.empty()) std::memcpy(pBytes + iValueAt, sValue.data(), sValue.size());
            return iOffset;
        }
        if (iValueAt + iOldLength == iUsed) {  // the last entry: written again where it is
            const std::size_t iNeed = rKey.EntryBytes(sValue);
            if (iNeed > kMaxBytes - iOffset) throw std::bad_alloc();
            if (iCap - iOffset < iNeed)
                Rebuild(std::min(std::max(iOffset + iNeed, 2 * iCap), kMaxBytes), false);
            Encode(EncodeName(pBytes + iOffset, rKey.iId, rKey.sName), sValue);
            iUsed = iOffset + iNeed;
            return iOffset;
        }
        const std::size_t iNewOffset = Append(rKey, sValue);
        Kill(iOffset);
        return iNewOffset;
    }

    // A view whose data() is null when the name is not there (a found value points into pBytes).
    std::string_view Find(const NameKey& rKey) const {
        const std::uint64_t* pIndex = pSlots.load(std::memory_order_acquire);
        if (pIndex == nullptr) pIndex = IndexForLookups();
        const unsigned char* pIn = nullptr;
        if (pIndex == nullptr) {  // no dead entries without an index: Compact dropped them
            for (pIn = pBytes; pIn < pBytes + iUsed && !rKey.Matches(pIn);) SkipEntry(pIn);
            if (pIn == pBytes + iUsed) return {};
        } else {
            const std::uint64_t iHash = rKey.Hash();
            if (const std::size_t iWaiting = DeferredAt(rKey, iHash); iWaiting != kDeferred) {
                pIn = pBytes + pDeferred->aEntries[iWaiting].iOffset;
            } else {
                bool bFound = false;
                const std::size_t iAt = Probe(pIndex, rKey, iHash, bFound);
                if (!bFound) return {};
                pIn = pBytes + SlotOffset(pIndex[iAt]);
            }
        }
        SkipName(pIn);
        return Decode(pIn);
    }

    // Drops the dead entries and the index, and fits the area.
    void Compact(ElementScratch* pScratch) {
        StopDeferring();
        GiveIndexAway(pScratch);
        if (iDead != 0 || iCap - iUsed >= iCap / 4) Rebuild(iUsed - iDead, true);
    }

    void Release() noexcept {
        if (pDeferred != nullptr) ReleaseBytes(pDeferred, sizeof(Batch));
        ReleaseBytes(pBytes, iCap);
        GiveIndexAway(nullptr);
        this->~Hashed();
        ReleaseBytes(this, sizeof(Hashed));
    }
};

}  // namespace XMLreaderStorage

#endif  // XMLREADER_HASHED_TABLE_H
