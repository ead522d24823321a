#include "XMLreaderStorage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace XMLreaderStorage {

// ---- NodeName -------------------------------------------------------------------------------

void NodeName::StoreOnHeap(std::string_view sText) {
    const std::size_t iLength = sText.size();
    auto* pHeap = static_cast<char*>(::operator new(sizeof iLength + iLength));
    std::memcpy(pHeap, &iLength, sizeof iLength);
    std::memcpy(pHeap + sizeof iLength, sText.data(), iLength);
    std::memcpy(aBytes, &pHeap, sizeof pHeap);
    aBytes[kInlineMax] = kOnHeap;
}

void NodeName::ReleaseHeap() {
    char* pHeap = nullptr;
    std::memcpy(&pHeap, aBytes, sizeof pHeap);
    ::operator delete(pHeap);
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
bool KeyBefore(const std::pair<std::int32_t, XMLNode*>& rEntry, std::int32_t iKey) {
    return rEntry.first < iKey;
}
}  // namespace

XMLNode*& ChildTable::EntryOutsideDense(std::int32_t iKey) {
    if (pSparse) return SparseEntry(iKey);
    if (iKey >= 0 && static_cast<std::uint32_t>(iKey) == iDenseCnt) return PushDense();
    pSparse = std::make_unique<SparseEntries>();
    return SparseEntry(iKey);
}

XMLNode* ChildTable::AtWithSparse(std::size_t iPos) const {
    const std::size_t iNegative = NegativeSparseCount();
    if (iPos < iNegative) return (*pSparse)[iPos].second;
    iPos -= iNegative;
    if (iPos < iDenseCnt) return DenseData()[iPos];
    return (*pSparse)[iNegative + iPos - iDenseCnt].second;
}

void ChildTable::Clear() {
    if (iDenseCap > 1) std::free(oDense.ppMany);
    oDense.pOne = nullptr;
    iDenseCnt = 0;
    iDenseCap = 1;
    pSparse.reset();
}

// The array grows with realloc: a large one is then moved by remapping its pages, not copied.
XMLNode*& ChildTable::PushDense() {
    if (iDenseCnt == iDenseCap) {
        const std::uint32_t iNewCap = iDenseCap * 2;
        void* pOld = iDenseCap > 1 ? oDense.ppMany : nullptr;
        auto* ppGrown = static_cast<XMLNode**>(std::realloc(pOld, iNewCap * sizeof(XMLNode*)));
        if (ppGrown == nullptr) throw std::bad_alloc();
        if (iDenseCap == 1) ppGrown[0] = oDense.pOne;
        oDense.ppMany = ppGrown;
        iDenseCap = iNewCap;
    }
    XMLNode*& rEntry = DenseData()[iDenseCnt++];
    rEntry = nullptr;
    return rEntry;
}

// Keys 0..n-1 never sit here, so the dense array may take key n only while it is absent here.
XMLNode*& ChildTable::SparseEntry(std::int32_t iKey) {
    auto it = std::lower_bound(pSparse->begin(), pSparse->end(), iKey, KeyBefore);
    if (it != pSparse->end() && it->first == iKey) return it->second;
    if (iKey >= 0 && static_cast<std::uint32_t>(iKey) == iDenseCnt) return PushDense();
    return pSparse->insert(it, {iKey, nullptr})->second;
}

std::size_t ChildTable::NegativeSparseCount() const {
    if (!pSparse) return 0;
    return static_cast<std::size_t>(
        std::lower_bound(pSparse->begin(), pSparse->end(), 0, KeyBefore) - pSparse->begin());
}

// ---- ElementTable ---------------------------------------------------------------------------

// Entries follow the header as (length, name, length, value). A length below 255 takes one
// byte; a longer one is the byte 255 and then the length's own bytes.
struct ElementTable::Block {
    std::size_t iUsed = 0;
    std::size_t iCap = 0;
    std::unique_ptr<Map> pMap;  // set once the table outgrew the packed form; then iUsed is 0

    unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(this + 1); }
};

namespace {

// One allocation of 128 bytes holds the elements of a typical record.
constexpr std::size_t kFirstCapacity = 104;
constexpr unsigned char kLongLength = 0xFF;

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
    if (iLength != 0) std::memcpy(pOut, sText.data(), iLength);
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

}  // namespace

void ElementTable::Clear() {
    if (pBlock == nullptr) return;
    pBlock->~Block();
    ::operator delete(pBlock);
    pBlock = nullptr;
}

void ElementTable::Set(std::string_view sName, std::string_view sValue) {
    if (pBlock == nullptr || !pBlock->pMap) {
        std::size_t iCount = 0;
        const std::size_t iAt = Locate(sName, &iCount);
        if (iAt != std::string_view::npos) {
            Replace(iAt, sName, sValue);
            return;
        }
        if (iCount < kLinearMax) {
            Append(sName, sValue);
            return;
        }
        MoveToMap();
    }
    (*pBlock->pMap)[std::string(sName)] = std::string(sValue);
}

// Gives the packed entry at offset iAt the new value.
void ElementTable::Replace(std::size_t iAt, std::string_view sName, std::string_view sValue) {
    unsigned char* const pBytes = pBlock->Bytes();
    const unsigned char* pEnd = pBytes + iAt;
    Decode(pEnd);
    const std::string_view sOld = Decode(pEnd);
    const auto iEntryEnd = static_cast<std::size_t>(pEnd - pBytes);
    if (sOld.size() == sValue.size()) {
        if (!sValue.empty()) std::memcpy(pBytes + iEntryEnd - sOld.size(), sValue.data(), sValue.size());
        return;
    }
    // Add the new entry at the end, then drop the old one (the order of names carries no
    // meaning): if the block cannot grow, the old value stays.
    Append(sName, sValue);
    unsigned char* const pGrown = pBlock->Bytes();
    std::memmove(pGrown + iAt, pGrown + iEntryEnd, pBlock->iUsed - iEntryEnd);
    pBlock->iUsed -= iEntryEnd - iAt;
}

std::string_view ElementTable::Find(std::string_view sName) const {
    if (pBlock == nullptr) return {};
    if (pBlock->pMap) {
        auto it = pBlock->pMap->find(std::string(sName));
        return it == pBlock->pMap->end() ? std::string_view() : std::string_view(it->second);
    }
    std::size_t iCount = 0;
    const std::size_t iAt = Locate(sName, &iCount);
    if (iAt == std::string_view::npos) return {};
    const unsigned char* pIn = pBlock->Bytes() + iAt;
    Decode(pIn);
    return Decode(pIn);
}

// Offset of the entry for name in the packed form, or npos; *pCount gets the entries passed.
std::size_t ElementTable::Locate(std::string_view sName, std::size_t* pCount) const {
    if (pBlock == nullptr) return std::string_view::npos;
    const unsigned char* const pBegin = pBlock->Bytes();
    const unsigned char* const pEnd = pBegin + pBlock->iUsed;
    for (const unsigned char* pIn = pBegin; pIn < pEnd; ++*pCount) {
        const unsigned char* pEntry = pIn;
        const std::size_t iNameLength = DecodeLength(pIn);
        if (iNameLength == sName.size() &&
            (iNameLength == 0 || std::memcmp(pIn, sName.data(), iNameLength) == 0))
            return static_cast<std::size_t>(pEntry - pBegin);
        pIn += iNameLength;
        pIn += DecodeLength(pIn);
    }
    return std::string_view::npos;
}

void ElementTable::Append(std::string_view sName, std::string_view sValue) {
    const std::size_t iNeed = EncodedLength(sName.size()) + sName.size() +
                              EncodedLength(sValue.size()) + sValue.size();
    const std::size_t iUsed = pBlock ? pBlock->iUsed : 0;
    if (pBlock == nullptr || pBlock->iCap - iUsed < iNeed) {
        const std::size_t iOldCap = pBlock ? pBlock->iCap : 0;
        const std::size_t iCap = std::max({iUsed + iNeed, iOldCap * 2, kFirstCapacity});
        void* pRaw = ::operator new(sizeof(Block) + iCap);
        auto* pGrown = new (pRaw) Block;
        pGrown->iCap = iCap;
        pGrown->iUsed = iUsed;
        if (iUsed != 0) std::memcpy(pGrown->Bytes(), pBlock->Bytes(), iUsed);
        Clear();
        pBlock = pGrown;
    }
    Encode(Encode(pBlock->Bytes() + iUsed, sName), sValue);
    pBlock->iUsed = iUsed + iNeed;
}

void ElementTable::MoveToMap() {
    auto pMap = std::make_unique<Map>();
    const unsigned char* pIn = pBlock->Bytes();
    const unsigned char* const pEnd = pIn + pBlock->iUsed;
    while (pIn < pEnd) {
        const std::string_view sName = Decode(pIn);
        const std::string_view sValue = Decode(pIn);
        pMap->emplace(sName, sValue);
    }
    pBlock->iUsed = 0;
    pBlock->pMap = std::move(pMap);
}

}  // namespace XMLreaderStorage
