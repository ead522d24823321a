// SPDX-License-Identifier: MIT
#include "XMLreader/detail/ElementTable.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "XMLreader/detail/Bytes.h"
#include "storage/Hash.h"
#include "storage/NameIds.h"
#include "storage/Pool.h"

// The replacement of a value runs in the loop that stores values, once for every line of a
// table that is given the same names again: a call there costs as much as the work.
#if defined(__GNUC__)
#define XMLREADER_INLINE_PATH inline __attribute__((always_inline))
#else
#define XMLREADER_INLINE_PATH inline
#endif

namespace XMLreaderStorage {

// ---- packed entries -------------------------------------------------------------------------
//
// An entry is (name, length, value). The name is its id (NameIds.h) in one byte, or
// kInlineName and then (length, name). A length below 255 takes one byte; a longer one is the
// byte 255 and then the length's own bytes. In a hashed table a replaced entry stays where it
// was, its first byte marking it dead, until the area is compacted.

namespace {

constexpr unsigned kInlineName = kNoNameId;
constexpr unsigned kDeadInline = 0xFE;
constexpr unsigned kDeadId = 0xFD;
static_assert(kInlineName == 0xFF && kNameIds <= kDeadId, "ids and markers share the first byte");
constexpr unsigned char kLongLength = 0xFF;

std::size_t EncodedLength(std::size_t iLength) {
    return iLength < kLongLength ? 1 : 1 + sizeof iLength;
}

inline unsigned char* Encode(unsigned char* pOut, std::string_view sText) {
    const std::size_t iLength = sText.size();
    if (iLength < kLongLength) {
        *pOut++ = static_cast<unsigned char>(iLength);
    } else {
        *pOut++ = kLongLength;
        std::memcpy(pOut, &iLength, sizeof iLength);
        pOut += sizeof iLength;
    }
    CopyBytes(pOut, sText.data(), iLength);
    return pOut + iLength;
}

// Reads one length at pIn and moves pIn past it.
inline std::size_t DecodeLength(const unsigned char*& pIn) {
    std::size_t iLength = *pIn++;
    if (iLength == kLongLength) {
        std::memcpy(&iLength, pIn, sizeof iLength);
        pIn += sizeof iLength;
    }
    return iLength;
}

// Reads one length-prefixed string at pIn and moves pIn past it.
inline std::string_view Decode(const unsigned char*& pIn) {
    const std::size_t iLength = DecodeLength(pIn);
    std::string_view sText(reinterpret_cast<const char*>(pIn), iLength);
    pIn += iLength;
    return sText;
}

bool IsInline(unsigned iFirst) { return iFirst == kInlineName || iFirst == kDeadInline; }
bool IsDead(unsigned iFirst) { return iFirst == kDeadInline || iFirst == kDeadId; }

inline unsigned char* EncodeName(unsigned char* pOut, unsigned iId, std::string_view sName) {
    *pOut++ = static_cast<unsigned char>(iId);
    return iId == kInlineName ? Encode(pOut, sName) : pOut;
}

// The name of the live entry at pIn; moves pIn past it.
std::string_view DecodeName(const unsigned char*& pIn) {
    const unsigned iId = *pIn++;
    return iId == kInlineName ? Decode(pIn) : IdName(iId);
}

// Moves pIn past the entry's name, live or dead.
void SkipName(const unsigned char*& pIn) {
    if (IsInline(*pIn++)) pIn += DecodeLength(pIn);
}

void SkipEntry(const unsigned char*& pIn) {
    SkipName(pIn);
    pIn += DecodeLength(pIn);
}

// Whether the live entries at pA and pB hold the same name. A name is encoded alike wherever it
// is stored, since it has an id in every table or in none.
bool SameName(const unsigned char* pA, const unsigned char* pB) {
    if (*pA != *pB) return false;
    if (*pA != kInlineName) return true;
    ++pA;
    ++pB;
    return Decode(pA) == Decode(pB);
}

inline void PrefetchForWrite(const void* pAddress) {
#if defined(__GNUC__)
    __builtin_prefetch(pAddress, 1);
#else
    (void)pAddress;
#endif
}

// A bit for a name without an id in a small table's mask: names that share no bit with the
// mask are not there. The first two bytes, the last and the length, mixed by a multiplication,
// so that the few names of a record rarely share a bit. Names that do share one cost a scan of
// at most kSmallMaxEntries entries.
std::uint32_t NameBit(std::string_view sName) {
    if (sName.empty()) return 1;
    const std::uint64_t iFirst = static_cast<unsigned char>(sName.front());
    const std::uint64_t iSecond = sName.size() > 1 ? static_cast<unsigned char>(sName[1]) : 0;
    const std::uint64_t iLast = static_cast<unsigned char>(sName.back());
    const std::uint64_t iKey = iFirst | iSecond << 8 | iLast << 16 | (sName.size() & 0xFFU) << 24;
    return std::uint32_t{1} << ((iKey * 0x9E3779B97F4A7C15U) >> 59);
}

std::uint64_t IdHash(unsigned iId) { return MixBits(iId ^ ProcessHashKeys().iKey0); }

// The hash of the live entry at pIn's name, as NameKey::Hash gives it for the same name.
std::uint64_t EntryHash(const unsigned char* pIn) {
    if (*pIn != kInlineName) return IdHash(*pIn);
    ++pIn;
    return KeyedHash(Decode(pIn), ProcessHashKeys());
}

// Whether the iLength bytes at pA and pB are the same, for iLength up to kShortBytes: a few
// word comparisons, which overlap, instead of a call.
constexpr std::size_t kShortBytes = 24;
bool SameShortBytes(const char* pA, const char* pB, std::size_t iLength) {
    auto Word = [](const char* p) {
        std::uint64_t i = 0;
        std::memcpy(&i, p, sizeof i);
        return i;
    };
    auto Half = [](const char* p) {
        std::uint32_t i = 0;
        std::memcpy(&i, p, sizeof i);
        return i;
    };
    if (iLength >= 8) {
        const std::size_t iMiddle = iLength > 16 ? 8 : 0;
        return Word(pA) == Word(pB) && Word(pA + iMiddle) == Word(pB + iMiddle) &&
               Word(pA + iLength - 8) == Word(pB + iLength - 8);
    }
    if (iLength >= 4)
        return Half(pA) == Half(pB) && Half(pA + iLength - 4) == Half(pB + iLength - 4);
    for (std::size_t i = 0; i < iLength; ++i)
        if (pA[i] != pB[i]) return false;
    return true;
}

// A block taken with AllocateBytes, released unless kept.
class BlockGuard {
public:
    BlockGuard(void* pOwnedBlock, std::size_t iOwnedBytes)
        : pBlock(pOwnedBlock), iBytes(iOwnedBytes) {}
    ~BlockGuard() {
        if (pBlock != nullptr) ReleaseBytes(pBlock, iBytes);
    }
    BlockGuard(const BlockGuard&) = delete;
    BlockGuard& operator=(const BlockGuard&) = delete;
    void Keep() { pBlock = nullptr; }

private:
    void* pBlock;
    std::size_t iBytes;
};

}  // namespace

// A name as the entries hold it, with its bit in a small table's mask.
struct ElementTable::NameKey {
    NameKey(std::string_view sText, bool bAdd)
        : sName(sText),
          iId(NameId(sText, bAdd)),
          wBit(iId == kInlineName ? NameBit(sText) : std::uint32_t{1} << (iId % 32)) {}

    std::size_t NameBytes() const {
        return iId == kInlineName ? 1 + EncodedLength(sName.size()) + sName.size() : 1;
    }
    std::size_t EntryBytes(std::string_view sValue) const {
        return NameBytes() + EncodedLength(sValue.size()) + sValue.size();
    }
    // A key for a hashed table, which needs no bit, with its id.
    NameKey(std::string_view sText, unsigned iKnownId) : sName(sText), iId(iKnownId), wBit(0) {}
    // A key whose id and hash are known already.
    NameKey(std::string_view sText, unsigned iKnownId, std::uint64_t iKnownHash)
        : sName(sText), iId(iKnownId), wBit(0), iHash(iKnownHash), bHashKnown(true) {}

    std::uint64_t Hash() const {
        if (bHashKnown) return iHash;
        return iId == kInlineName ? KeyedHash(sName, ProcessHashKeys()) : IdHash(iId);
    }
    // Whether the entry at pIn holds this name (a dead one never does).
    bool Matches(const unsigned char* pIn) const {
        if (*pIn != iId) return false;
        if (iId != kInlineName) return true;
        ++pIn;
        const std::size_t iLength = DecodeLength(pIn);
        if (iLength != sName.size()) return false;
        const auto* pName = reinterpret_cast<const char*>(pIn);
        if (iLength <= kShortBytes) return SameShortBytes(pName, sName.data(), iLength);
        // Long names of equal length mostly differ in their first byte.
        return *pName == sName[0] && std::memcmp(pName, sName.data(), iLength) == 0;
    }

    std::string_view sName;
    unsigned iId;
    std::uint32_t wBit;  // not for the keys of hashed tables
    std::uint64_t iHash = 0;
    bool bHashKnown = false;
};

// What the scratch remembers of a name: the one set at each of the first kPositions positions
// of a hashed table, since the next record mostly sets the same name there; and the last one of
// each of kCachedNames slots chosen by the name itself, for records whose names come in another
// order each time. A name found either way needs neither its id looked up nor its hash computed,
// only a comparison. The slots are chosen with the process's keys, and a name that misses only
// costs the lookup it would have cost anyway.
struct ElementTable::RememberedName {
    static constexpr std::size_t kPositions = 1024;
    static constexpr unsigned kCachedNameBits = 12;
    static constexpr std::size_t kCachedNames = std::size_t{1} << kCachedNameBits;
    static constexpr std::size_t kAll = kPositions + kCachedNames;
    static constexpr std::size_t kMaxBytes = kShortBytes;

    std::uint64_t iHash;
    std::uint32_t iId;
    std::uint32_t iLength;  // above kMaxBytes: nothing remembered
    char aName[kMaxBytes];

    bool Holds(std::string_view sName) const {
        return iLength == sName.size() && SameShortBytes(aName, sName.data(), sName.size());
    }
    void Remember(std::string_view sName, const NameKey& rKey) {
        iHash = rKey.Hash();
        iId = rKey.iId;
        iLength = static_cast<std::uint32_t>(sName.size());
        if (!sName.empty()) std::memcpy(aName, sName.data(), sName.size());
    }
    static std::size_t CachedSlot(std::string_view sName) {
        const std::uint64_t iMix =
            NameIdTable::MixName(NameIdTable::LoadName(sName), sName.size(), ProcessHashKeys());
        return kPositions + static_cast<std::size_t>(iMix >> (64 - kCachedNameBits));
    }
};

// ---- the small form -------------------------------------------------------------------------

// The entries follow this header. The capacity counts whole pool granules, so that a block
// fills its size class.
struct ElementTable::Small {
    std::uint16_t iUsed;
    std::uint8_t iGranules;
    std::uint8_t iCount;
    std::uint32_t wNames;  // the bit of every name held

    std::size_t Cap() const { return std::size_t{iGranules} * kPoolGranule; }
    std::size_t BlockBytes() const { return sizeof(Small) + Cap(); }
    unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(this + 1); }
    const unsigned char* Bytes() const { return reinterpret_cast<const unsigned char*>(this + 1); }

    // iCap is a multiple of kPoolGranule of at most kSmallMaxBytes.
    static Small* New(std::size_t iCap) {
        static_assert(kSmallMaxBytes % kPoolGranule == 0 && kSmallMaxBytes / kPoolGranule <= 0xFF &&
                      kSmallMaxEntries <= 0xFF);
        static_assert(sizeof(Small) == 8 && alignof(Small) <= kPoolGranule);
        void* pMemory = AllocateBytes(sizeof(Small) + iCap);
        return new (pMemory) Small{0, static_cast<std::uint8_t>(iCap / kPoolGranule), 0, 0};
    }
    void Release() noexcept {
        const std::size_t iBytes = BlockBytes();
        this->~Small();
        ReleaseBytes(this, iBytes);
    }

    // Offset of the entry for the name, or npos.
    std::size_t Locate(const NameKey& rKey) const {
        const unsigned char* const pBegin = Bytes();
        const unsigned char* const pEnd = pBegin + iUsed;
        for (const unsigned char* pIn = pBegin; pIn < pEnd; SkipEntry(pIn))
            if (rKey.Matches(pIn)) return static_cast<std::size_t>(pIn - pBegin);
        return std::string_view::npos;
    }
};

namespace {
constexpr std::size_t kFirstOwnBytes = 56;  // a table filled without a scratch starts at 64 bytes
static_assert(kFirstOwnBytes % kPoolGranule == 0);
}  // namespace

// ---- the hashed form ------------------------------------------------------------------------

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

// ---- the table ------------------------------------------------------------------------------

// A scratch's block is its Small block behind one word of state: whether it is lent, and whether
// the scratch is gone, in which case the borrower releases the whole when it gives it back.
namespace {
enum ScratchState : std::uint64_t { kScratchFree, kScratchLent, kScratchOrphaned };
constexpr std::size_t kScratchStateBytes = sizeof(std::uint64_t);
}  // namespace

ElementScratch::~ElementScratch() { ElementTable::ScratchEnds(*this); }

void ElementTable::ScratchEnds(ElementScratch& rScratch) noexcept {
    if (rScratch.pRemembered != nullptr)
        ReleaseBytes(rScratch.pRemembered, RememberedName::kAll * sizeof(RememberedName));
    rScratch.pRemembered = nullptr;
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

ElementTable::Small* ElementTable::GetSmall() const {
    if (IsHashed()) return nullptr;
    return reinterpret_cast<Small*>(iWord & ~kTags);  // NOLINT(performance-no-int-to-ptr)
}

ElementTable::Hashed* ElementTable::GetHashed() const {
    return reinterpret_cast<Hashed*>(iWord & ~kTags);  // NOLINT(performance-no-int-to-ptr)
}

// Leaves the table empty when the scratch is lent to another table.
void ElementTable::Borrow(ElementScratch& rScratch) {
    if (rScratch.pBlock == nullptr) {
        void* pAllocation = AllocateBytes(kScratchStateBytes + sizeof(Small) + kSmallMaxBytes);
        *static_cast<std::uint64_t*>(pAllocation) = kScratchFree;
        new (static_cast<unsigned char*>(pAllocation) + kScratchStateBytes) Small{};
        rScratch.pBlock = pAllocation;
    }
    auto* pState = static_cast<std::uint64_t*>(rScratch.pBlock);
    if (*pState != kScratchFree) return;
    *pState = kScratchLent;
    auto* pBlock = reinterpret_cast<Small*>(pState + 1);
    pBlock->iUsed = 0;
    pBlock->iGranules = static_cast<std::uint8_t>(kSmallMaxBytes / kPoolGranule);
    pBlock->iCount = 0;
    pBlock->wNames = 0;
    iWord = reinterpret_cast<std::uintptr_t>(pBlock) | kBorrowed;
}

void ElementTable::GiveBack() noexcept {
    auto* pState = reinterpret_cast<std::uint64_t*>(GetSmall()) - 1;
    if (*pState == kScratchOrphaned)
        ReleaseBytes(pState, kScratchStateBytes + sizeof(Small) + kSmallMaxBytes);
    else
        *pState = kScratchFree;
    iWord = 0;
}

// Replaces the table's small block, own or borrowed, by pBlock.
void ElementTable::SetOwnSmall(Small* pBlock) {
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
        for (std::size_t i = 0; i < RememberedName::kAll; ++i)
            pAll[i].iLength = RememberedName::kMaxBytes + 1;
        rScratch.pRemembered = pAll;
    }
    auto* pAll = static_cast<RememberedName*>(rScratch.pRemembered);
    RememberedName& rAtPosition = pAll[iPosition];
    if (rAtPosition.Holds(sName)) return NameKey(sName, rAtPosition.iId, rAtPosition.iHash);
    RememberedName& rCached = pAll[RememberedName::CachedSlot(sName)];
    if (!rCached.Holds(sName)) rCached.Remember(sName, NameKey(sName, NameId(sName, true)));
    rAtPosition = rCached;
    return NameKey(sName, rCached.iId, rCached.iHash);
}

// The common case inline: a name not in a small table that has room for it.
void ElementTable::SetEntry(std::string_view sName, std::string_view sValue,
                            ElementScratch* pScratch) {
    if (pScratch != nullptr && IsHashed()) {
        Hashed* pTable = GetHashed();
        pTable->Set(RememberedKey(*pScratch, pTable->iCount, sName), sValue, pScratch);
        return;
    }
    const NameKey oKey(sName, true);
    if (iWord == 0 && pScratch != nullptr) Borrow(*pScratch);
    Small* pBlock = GetSmall();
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
    if ((pBlock != nullptr && pBlock->iCount == kSmallMaxEntries) ||
        iNeed > kSmallMaxBytes - iUsed) {
        MoveToHashed(iNeed, pScratch);
        GetHashed()->Set(rKey, sValue, pScratch);
        return;
    }
    AppendSmall(iNeed, rKey, sValue);
}

namespace {
// The capacity for a small block that must hold iMin bytes: at least twice the old one, so that
// a table that keeps growing is copied a bounded number of times per byte.
std::size_t GrownCap(std::size_t iOldCap, std::size_t iMin, std::size_t iMax) {
    return PoolRoundUp(std::min(std::max({iMin, 2 * iOldCap, kFirstOwnBytes}), iMax));
}
}  // namespace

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
    const auto iLengthAt = static_cast<std::size_t>(pIn - rBlock.Bytes());
    const std::size_t iOldLength = DecodeLength(pIn);
    const auto iValueAt = static_cast<std::size_t>(pIn - rBlock.Bytes());
    if (iOldLength == sValue.size()) {
        if (!sValue.empty()) std::memcpy(rBlock.Bytes() + iValueAt, sValue.data(), sValue.size());
        return;
    }
    const std::size_t iEnd = iValueAt + iOldLength;
    const std::size_t iNewBytes = EncodedLength(sValue.size()) + sValue.size();
    const std::size_t iUsed = rBlock.iUsed;
    const std::size_t iNewUsed = iUsed - (iEnd - iLengthAt) + iNewBytes;
    if (iNewUsed > kSmallMaxBytes) {
        MoveToHashed(iNewBytes, pScratch);
        GetHashed()->Set(rKey, sValue, pScratch);
        return;
    }
    if (iNewUsed > rBlock.Cap()) ResizeSmall(GrownCap(rBlock.Cap(), iNewUsed, kSmallMaxBytes));
    Small* pBlock = GetSmall();  // rBlock may be gone
    unsigned char* const pBytes = pBlock->Bytes();
    std::memmove(pBytes + iLengthAt + iNewBytes, pBytes + iEnd, iUsed - iEnd);
    Encode(pBytes + iLengthAt, sValue);
    pBlock->iUsed = static_cast<std::uint16_t>(iNewUsed);
}

// Also for an empty table. iRoom: bytes about to be added.
void ElementTable::MoveToHashed(std::size_t iRoom, ElementScratch* pScratch) {
    const Small* pOld = GetSmall();
    const std::size_t iUsed = pOld != nullptr ? pOld->iUsed : 0;
    std::size_t iCap = std::max(2 * iUsed, iUsed + iRoom);
    std::size_t iEntries = pOld != nullptr ? pOld->iCount : 0;
    if (pScratch != nullptr) {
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
    oAreaGuard.Keep();
    oTableGuard.Keep();

    if (pOld != nullptr) {
        std::memcpy(pTable->pBytes, pOld->Bytes(), iUsed);
        pTable->iUsed = iUsed;
        pTable->iCount = pOld->iCount;
        pTable->IndexEntries(pTable->Index());
    }
    SetOwnSmall(nullptr);
    iWord = reinterpret_cast<std::uintptr_t>(pTable) | kHashed;
}

std::string_view ElementTable::Lookup(std::string_view sName) const {
    if (iWord == 0) return {};
    const NameKey oKey(sName, false);
    if (IsHashed()) return GetHashed()->Find(oKey);
    const Small* pBlock = GetSmall();
    if ((pBlock->wNames & oKey.wBit) == 0) return {};
    const std::size_t iAt = pBlock->Locate(oKey);
    if (iAt == std::string_view::npos) return {};
    const unsigned char* pIn = pBlock->Bytes() + iAt;
    SkipName(pIn);
    return Decode(pIn);
}

std::size_t ElementTable::Count() const {
    if (iWord == 0) return 0;
    return IsHashed() ? GetHashed()->Count() : GetSmall()->iCount;
}

std::vector<std::pair<std::string_view, std::string_view>> ElementTable::Entries() const {
    std::vector<std::pair<std::string_view, std::string_view>> vEntries;
    Entries(vEntries);
    return vEntries;
}

void ElementTable::Entries(
    std::vector<std::pair<std::string_view, std::string_view>>& rEntries) const {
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
        if (bReplaced || IsDead(*pIn)) {
            SkipEntry(pIn);
            continue;
        }
        const std::string_view sName = DecodeName(pIn);
        rEntries.emplace_back(sName, Decode(pIn));
    }
}

void ElementTable::CompactStorage(ElementScratch* pScratch) {
    if (IsHashed()) {
        Hashed* pTable = GetHashed();
        pTable->Compact(pScratch);
        if (pScratch != nullptr) {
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

void ElementTable::FitStorage() {
    if (IsHashed()) return;
    const Small* pBlock = GetSmall();
    if (pBlock->iUsed == 0)
        Clear();
    else if (IsBorrowed() || 2 * std::size_t{pBlock->iUsed} < pBlock->Cap())
        ResizeSmall(PoolRoundUp(pBlock->iUsed));
}

}  // namespace XMLreaderStorage
