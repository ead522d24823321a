// SPDX-License-Identifier: MIT
#include "XMLreaderStorage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace XMLreaderStorage {

void* AllocateBytes(std::size_t iBytes) {
    return iBytes <= kPoolMaxBytes ? PoolAllocate(iBytes) : ::operator new(iBytes);
}

void ReleaseBytes(void* pBlock, std::size_t iBytes) noexcept {
    if (iBytes <= kPoolMaxBytes)
        PoolRelease(pBlock, iBytes);
    else
        ::operator delete(pBlock);
}

// ---- NodeName -------------------------------------------------------------------------------

void NodeName::StoreOnHeap(std::string_view sText) {
    const std::size_t iLength = sText.size();
    auto* pHeap = static_cast<char*>(AllocateBytes(sizeof iLength + iLength));
    std::memcpy(pHeap, &iLength, sizeof iLength);
    std::memcpy(pHeap + sizeof iLength, sText.data(), iLength);
    std::memcpy(aBytes, &pHeap, sizeof pHeap);
    aBytes[kInlineMax] = kOnHeap;
}

void NodeName::ReleaseHeap() {
    char* pHeap = nullptr;
    std::size_t iLength = 0;
    std::memcpy(&pHeap, aBytes, sizeof pHeap);
    std::memcpy(&iLength, pHeap, sizeof iLength);
    ReleaseBytes(pHeap, sizeof iLength + iLength);
}

std::string_view NodeName::HeapView() const {
    const char* pHeap = nullptr;
    std::size_t iLength = 0;
    std::memcpy(&pHeap, aBytes, sizeof pHeap);
    std::memcpy(&iLength, pHeap, sizeof iLength);
    return {pHeap + sizeof iLength, iLength};
}

// ---- ChildTable -----------------------------------------------------------------------------

namespace {

using SortedEntry = std::pair<std::int32_t, XMLNode*>;

bool KeyBefore(const SortedEntry& rEntry, std::int32_t iKey) { return rEntry.first < iKey; }

// Small arrays come from the pool; a large one grows with realloc, which moves it by remapping
// its pages instead of copying them.
constexpr std::size_t kFirstArrayEntries = 2;

}  // namespace

XMLNode** ChildTable::Slot(std::int32_t iKey) {
    const auto iIndex = static_cast<std::uint32_t>(iKey);
    if (IsSingle() && iIndex == 1) GrowArray();
    if (IsArray()) {
        Array* pArray = GetArray();
        if (iIndex < pArray->iCount) return &pArray->Entries()[iIndex];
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
    const std::size_t iBytes = sizeof(Array) + GetArray()->iCap * sizeof(XMLNode*);
    if (iBytes > kPoolMaxBytes)
        std::free(GetArray());
    else
        PoolRelease(GetArray(), iBytes);
}

// ---- ElementTable ---------------------------------------------------------------------------

// Entries follow the 8-byte header as (name, length, value). The name is its id (see NameId)
// in one byte, or kInlineName and then (length, name). A length below 255 takes one byte; a
// longer one is the byte 255 and then the length's own bytes. Once the table has
// outgrown the packed form, the bytes hold the owning pointer to its map instead, and iUsed is
// kMapped: the rare case costs no header field in every node.
struct ElementTable::Block {
    static constexpr std::uint16_t kMapped = 0xFFFF;

    std::uint16_t iUsed = 0;   // packed entries never pass kPackedMaxBytes
    std::uint16_t iCap = 0;    // nor does a block grow much past it
    std::uint32_t wNames = 0;  // NameBit of every packed name

    unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(this + 1); }
    const unsigned char* Bytes() const { return reinterpret_cast<const unsigned char*>(this + 1); }
    bool HasMap() const { return iUsed == kMapped; }
    Map* GetMap() const {
        Map* pMap = nullptr;
        std::memcpy(&pMap, Bytes(), sizeof pMap);
        return pMap;
    }
    // Takes ownership; the block holds at least a pointer and no packed entry is left in it.
    void SetMap(Map* pMap) {
        std::memcpy(Bytes(), &pMap, sizeof pMap);
        iUsed = kMapped;
        wNames = 0;
    }
};

namespace {

// The first block holds the elements of a typical record; the reader fits it to its entries
// when the element closes.
constexpr std::size_t kFirstBlockBytes = kPoolMaxBytes;
constexpr std::size_t kGranule = 8;
constexpr unsigned char kLongLength = 0xFF;

// A bit for the name in a table's mask: names that share no bit with the mask are not there.
// The first two bytes, the last and the length, mixed by a multiplication, so that the few names
// of a record rarely share a bit (common ones such as name, note and fax differ in two places).
std::uint32_t NameBit(std::string_view sName) {
    if (sName.empty()) return 1;
    const std::uint64_t iFirst = static_cast<unsigned char>(sName.front());
    const std::uint64_t iSecond = sName.size() > 1 ? static_cast<unsigned char>(sName[1]) : 0;
    const std::uint64_t iLast = static_cast<unsigned char>(sName.back());
    const std::uint64_t iKey = iFirst | iSecond << 8 | iLast << 16 | (sName.size() & 0xFFU) << 24;
    return std::uint32_t{1} << ((iKey * 0x9E3779B97F4A7C15U) >> 59);
}

std::size_t EncodedLength(std::size_t iLength) {
    return iLength < kLongLength ? 1 : 1 + sizeof iLength;
}

unsigned char* Encode(unsigned char* pOut, std::string_view sText) {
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

// Records repeat a few element names millions of times, so each name gets a one-byte id the
// first time it is stored, and tables keep the id instead of the name. The ids are shared by
// every table and kept for the life of the process, in static storage (nothing to allocate or
// release); longer names, and every name that comes after the ids have run out, are kept in
// full. A name thus has an id in every table or in none.
constexpr unsigned kInlineName = 0xFF;
constexpr std::size_t kNameIds = kInlineName;  // 0 .. 254
constexpr std::size_t kMaxIdNameBytes = 16;
constexpr std::size_t kIdSlotBits = 9;  // 512 slots, at most half of them in use
constexpr std::size_t kIdSlots = std::size_t{1} << kIdSlotBits;

// A name of up to 16 bytes in two words: its first and its last eight bytes, which overlap (or
// four and four; or the bytes themselves). With the length they tell names apart exactly.
// Trivial, so that the table below is zeroed before any code runs, with no constructor to wait
// for (a reader may run from another file's static initialiser).
struct NameWords {
    std::uint64_t iFront;
    std::uint64_t iBack;
};

NameWords LoadName(std::string_view sName) {
    NameWords oWords{};
    const char* const p = sName.data();
    const std::size_t iLength = sName.size();
    if (iLength >= 8) {
        std::memcpy(&oWords.iFront, p, 8);
        std::memcpy(&oWords.iBack, p + iLength - 8, 8);
    } else if (iLength >= 4) {
        std::uint32_t iFront = 0;
        std::uint32_t iBack = 0;
        std::memcpy(&iFront, p, 4);
        std::memcpy(&iBack, p + iLength - 4, 4);
        oWords.iFront = iFront;
        oWords.iBack = iBack;
    } else {
        for (std::size_t i = 0; i < iLength; ++i)
            oWords.iFront |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    }
    return oWords;
}

struct NameIdTable {
    std::size_t iCount;
    unsigned char aSlots[kIdSlots];  // an id + 1, or 0 for a free slot
    unsigned char aLengths[kNameIds];
    NameWords aWords[kNameIds];
    char aNames[kNameIds][kMaxIdNameBytes];
};
NameIdTable oNameIds;
static_assert(std::is_trivial_v<NameIdTable>);

// The id of a name, given one now when bAdd allows; kInlineName when it has none.
unsigned NameId(std::string_view sName, bool bAdd) {
    const std::size_t iLength = sName.size();
    if (iLength > kMaxIdNameBytes) return kInlineName;
    const NameWords oWords = LoadName(sName);
    const std::uint64_t iHash =
        oWords.iFront * 0x9E3779B97F4A7C15U ^ (oWords.iBack + iLength) * 0xC2B2AE3D27D4EB4FU;
    for (std::size_t i = iHash >> (64 - kIdSlotBits);; i = (i + 1) % kIdSlots) {
        const unsigned iSlot = oNameIds.aSlots[i];
        if (iSlot == 0) {
            if (!bAdd || oNameIds.iCount == kNameIds) return kInlineName;
            const std::size_t iId = oNameIds.iCount++;
            oNameIds.aLengths[iId] = static_cast<unsigned char>(iLength);
            oNameIds.aWords[iId] = oWords;
            if (iLength != 0) std::memcpy(oNameIds.aNames[iId], sName.data(), iLength);
            oNameIds.aSlots[i] = static_cast<unsigned char>(iId + 1);
            return static_cast<unsigned>(iId);
        }
        const unsigned iId = iSlot - 1;
        const NameWords& rHeld = oNameIds.aWords[iId];
        if (oNameIds.aLengths[iId] == iLength && rHeld.iFront == oWords.iFront &&
            rHeld.iBack == oWords.iBack)
            return iId;
    }
}

std::string_view IdName(unsigned iId) { return {oNameIds.aNames[iId], oNameIds.aLengths[iId]}; }

unsigned char* EncodeName(unsigned char* pOut, unsigned iId, std::string_view sName) {
    *pOut++ = static_cast<unsigned char>(iId);
    return iId == kInlineName ? Encode(pOut, sName) : pOut;
}

// Reads the name of the entry at pIn and moves pIn past it.
std::string_view DecodeName(const unsigned char*& pIn) {
    const unsigned iId = *pIn++;
    return iId == kInlineName ? Decode(pIn) : IdName(iId);
}

}  // namespace

// A name as the packed entries hold it, with its bit in a table's mask.
struct ElementTable::NameKey {
    NameKey(std::string_view sText, bool bAdd)
        : sName(sText),
          iId(NameId(sText, bAdd)),
          wBit(iId == kInlineName ? NameBit(sText) : std::uint32_t{1} << (iId % 32)) {}

    std::size_t EntryBytes(std::string_view sValue) const {
        const std::size_t iName =
            iId == kInlineName ? 1 + EncodedLength(sName.size()) + sName.size() : 1;
        return iName + EncodedLength(sValue.size()) + sValue.size();
    }

    std::string_view sName;
    unsigned iId;
    std::uint32_t wBit;
};

// The block for a capacity of at least iCap, with the capacity rounded up to fill it.
ElementTable::Block* ElementTable::NewBlock(std::size_t iCap) {
    static_assert(sizeof(Block) == 8 && alignof(Block) <= 8);
    static_assert(kPackedMaxBytes + kGranule < Block::kMapped);  // so iUsed and iCap fit
    const std::size_t iBytes = (sizeof(Block) + iCap + kGranule - 1) / kGranule * kGranule;
    auto* pBlock = new (AllocateBytes(iBytes)) Block;
    pBlock->iCap = static_cast<std::uint16_t>(iBytes - sizeof(Block));
    return pBlock;
}

void ElementTable::Clear() {
    if (pBlock == nullptr) return;
    const std::size_t iBytes = sizeof(Block) + pBlock->iCap;
    if (pBlock->HasMap()) delete pBlock->GetMap();
    pBlock->~Block();
    ReleaseBytes(pBlock, iBytes);
    pBlock = nullptr;
}

void ElementTable::Set(std::string_view sName, std::string_view sValue) {
    if (pBlock == nullptr || !pBlock->HasMap()) {
        const NameKey oKey(sName, true);
        if (pBlock != nullptr && (pBlock->wNames & oKey.wBit) != 0) {
            const std::size_t iAt = Locate(oKey);
            if (iAt != std::string_view::npos) {
                Replace(iAt, oKey, sValue);
                return;
            }
        }
        const std::size_t iNeed = oKey.EntryBytes(sValue);
        if (iNeed <= kPackedMaxBytes - (pBlock != nullptr ? pBlock->iUsed : 0)) {
            Append(iNeed, oKey, sValue);
            pBlock->wNames |= oKey.wBit;
            return;
        }
        MoveToMap();
    }
    (*pBlock->GetMap())[std::string(sName)] = std::string(sValue);
}

// Gives the packed entry at offset iAt the new value.
void ElementTable::Replace(std::size_t iAt, const NameKey& rKey, std::string_view sValue) {
    unsigned char* const pBytes = pBlock->Bytes();
    const unsigned char* pEnd = pBytes + iAt;
    DecodeName(pEnd);
    const std::string_view sOld = Decode(pEnd);
    const auto iEntryEnd = static_cast<std::size_t>(pEnd - pBytes);
    if (sOld.size() == sValue.size()) {
        if (!sValue.empty())
            std::memcpy(pBytes + iEntryEnd - sOld.size(), sValue.data(), sValue.size());
        return;
    }
    const std::size_t iNeed = rKey.EntryBytes(sValue);
    if (iNeed > kPackedMaxBytes - (pBlock->iUsed - (iEntryEnd - iAt))) {
        MoveToMap();
        (*pBlock->GetMap())[std::string(rKey.sName)] = std::string(sValue);
        return;
    }
    // Add the new entry at the end, then drop the old one (the order of names carries no
    // meaning): if the block cannot grow, the old value stays.
    Append(iNeed, rKey, sValue);
    unsigned char* const pGrown = pBlock->Bytes();
    std::memmove(pGrown + iAt, pGrown + iEntryEnd, pBlock->iUsed - iEntryEnd);
    pBlock->iUsed = static_cast<std::uint16_t>(pBlock->iUsed - (iEntryEnd - iAt));
}

std::string_view ElementTable::Find(std::string_view sName) const {
    if (pBlock == nullptr) return {};
    if (pBlock->HasMap()) {
        const Map* pMap = pBlock->GetMap();
        auto it = pMap->find(std::string(sName));
        return it == pMap->end() ? std::string_view() : std::string_view(it->second);
    }
    const NameKey oKey(sName, false);
    if ((pBlock->wNames & oKey.wBit) == 0) return {};
    const std::size_t iAt = Locate(oKey);
    if (iAt == std::string_view::npos) return {};
    const unsigned char* pIn = pBlock->Bytes() + iAt;
    DecodeName(pIn);
    return Decode(pIn);
}

std::vector<std::pair<std::string_view, std::string_view>> ElementTable::Entries() const {
    std::vector<std::pair<std::string_view, std::string_view>> vEntries;
    if (pBlock == nullptr) return vEntries;
    if (pBlock->HasMap()) {
        for (const auto& [sName, sValue] : *pBlock->GetMap()) vEntries.emplace_back(sName, sValue);
        return vEntries;
    }
    const unsigned char* pIn = pBlock->Bytes();
    const unsigned char* const pEnd = pIn + pBlock->iUsed;
    while (pIn < pEnd) {
        const std::string_view sName = DecodeName(pIn);
        vEntries.emplace_back(sName, Decode(pIn));
    }
    return vEntries;
}

// Offset of the packed entry for the name, or npos.
std::size_t ElementTable::Locate(const NameKey& rKey) const {
    const std::string_view sName = rKey.sName;
    const unsigned char* const pBegin = pBlock->Bytes();
    const unsigned char* const pEnd = pBegin + pBlock->iUsed;
    for (const unsigned char* pIn = pBegin; pIn < pEnd;) {
        const unsigned char* pEntry = pIn;
        const unsigned iId = *pIn++;
        bool bFound = iId == rKey.iId;
        if (iId == kInlineName) {
            const std::size_t iNameLength = DecodeLength(pIn);
            // Names of equal length mostly differ in their first byte.
            bFound = bFound && iNameLength == sName.size() &&
                     (iNameLength == 0 || (static_cast<char>(*pIn) == sName[0] &&
                                           std::memcmp(pIn, sName.data(), iNameLength) == 0));
            pIn += iNameLength;
        }
        if (bFound) return static_cast<std::size_t>(pEntry - pBegin);
        pIn += DecodeLength(pIn);
    }
    return std::string_view::npos;
}

// Packs one entry of iNeed bytes at the end, growing the block when it is full.
void ElementTable::Append(std::size_t iNeed, const NameKey& rKey, std::string_view sValue) {
    const std::size_t iUsed = pBlock != nullptr ? pBlock->iUsed : 0;
    if (pBlock == nullptr || pBlock->iCap - iUsed < iNeed) {
        const std::size_t iDoubled =
            std::min<std::size_t>(pBlock != nullptr ? pBlock->iCap * 2 : 0, kPackedMaxBytes);
        Block* pGrown =
            NewBlock(std::max({iUsed + iNeed, iDoubled, kFirstBlockBytes - sizeof(Block)}));
        pGrown->iUsed = static_cast<std::uint16_t>(iUsed);
        if (pBlock != nullptr) {
            pGrown->wNames = pBlock->wNames;
            if (iUsed != 0) std::memcpy(pGrown->Bytes(), pBlock->Bytes(), iUsed);
        }
        Clear();
        pBlock = pGrown;
    }
    Encode(EncodeName(pBlock->Bytes() + iUsed, rKey.iId, rKey.sName), sValue);
    pBlock->iUsed = static_cast<std::uint16_t>(iUsed + iNeed);
}

void ElementTable::CompactBlock() {
    if (pBlock->HasMap()) return;
    const std::size_t iUsed = pBlock->iUsed;
    if (pBlock->iCap - iUsed < kGranule) return;  // already the smallest block that holds them
    Block* pFitted = NewBlock(iUsed);
    pFitted->iUsed = static_cast<std::uint16_t>(iUsed);
    pFitted->wNames = pBlock->wNames;
    std::memcpy(pFitted->Bytes(), pBlock->Bytes(), iUsed);
    Clear();
    pBlock = pFitted;
}

// Also for a table without a block: it gets one that holds the map alone.
void ElementTable::MoveToMap() {
    auto pMap = std::make_unique<Map>();
    if (pBlock != nullptr) {
        const unsigned char* pIn = pBlock->Bytes();
        const unsigned char* const pEnd = pIn + pBlock->iUsed;
        while (pIn < pEnd) {
            const std::string_view sName = DecodeName(pIn);
            const std::string_view sValue = Decode(pIn);
            pMap->emplace(sName, sValue);
        }
    }
    if (pBlock == nullptr || pBlock->iCap < sizeof(Map*)) {
        Block* pHolder = NewBlock(sizeof(Map*));
        Clear();
        pBlock = pHolder;
    }
    pBlock->SetMap(pMap.release());
}

}  // namespace XMLreaderStorage
