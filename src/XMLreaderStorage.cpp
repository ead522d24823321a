#include "XMLreaderStorage.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace XMLreaderStorage {

// ---- NodeName -------------------------------------------------------------------------------

NodeName::NodeName(std::string_view sText) {
    if (sText.size() <= kInlineMax) {
        if (!sText.empty()) std::memcpy(aBytes, sText.data(), sText.size());
        aBytes[kInlineMax] = static_cast<unsigned char>(sText.size());
        return;
    }
    const std::size_t iLength = sText.size();
    auto* pHeap = static_cast<char*>(::operator new(sizeof iLength + iLength));
    std::memcpy(pHeap, &iLength, sizeof iLength);
    std::memcpy(pHeap + sizeof iLength, sText.data(), iLength);
    std::memcpy(aBytes, &pHeap, sizeof pHeap);
    aBytes[kInlineMax] = kOnHeap;
}

NodeName::~NodeName() {
    if (aBytes[kInlineMax] != kOnHeap) return;
    char* pHeap = nullptr;
    std::memcpy(&pHeap, aBytes, sizeof pHeap);
    ::operator delete(pHeap);
}

std::string_view NodeName::View() const {
    if (aBytes[kInlineMax] != kOnHeap)
        return {reinterpret_cast<const char*>(aBytes), aBytes[kInlineMax]};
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

ChildTable::~ChildTable() {
    if (iDenseCap > 1) delete[] oDense.ppMany;
}

std::size_t ChildTable::Count() const {
    return iDenseCnt + (pSparse ? pSparse->size() : 0);
}

XMLNode*& ChildTable::Entry(std::int32_t iKey) {
    if (iKey >= 0 && static_cast<std::uint32_t>(iKey) < iDenseCnt) return DenseData()[iKey];
    if (pSparse) return SparseEntry(iKey);
    if (static_cast<std::uint32_t>(iKey) == iDenseCnt) return PushDense();
    pSparse = std::make_unique<SparseEntries>();
    return SparseEntry(iKey);
}

XMLNode* ChildTable::At(std::size_t iPos) const {
    const std::size_t iNegative = NegativeSparseCount();
    if (iPos < iNegative) return (*pSparse)[iPos].second;
    iPos -= iNegative;
    if (iPos < iDenseCnt) return DenseData()[iPos];
    return (*pSparse)[iNegative + iPos - iDenseCnt].second;
}

void ChildTable::Clear() {
    if (iDenseCap > 1) delete[] oDense.ppMany;
    oDense.pOne = nullptr;
    iDenseCnt = 0;
    iDenseCap = 0;
    pSparse.reset();
}

XMLNode*& ChildTable::PushDense() {
    if (iDenseCnt == iDenseCap) {
        const std::uint32_t iNewCap = iDenseCap == 0 ? 1 : iDenseCap * 2;
        if (iNewCap > 1) {
            auto* ppGrown = new XMLNode*[iNewCap];
            std::copy(DenseData(), DenseData() + iDenseCnt, ppGrown);
            if (iDenseCap > 1) delete[] oDense.ppMany;
            oDense.ppMany = ppGrown;
        }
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

// Entries follow the header as (length, name, length, value), lengths in 7-bit groups.
struct ElementTable::Block {
    std::size_t iUsed = 0;
    std::size_t iCap = 0;
    std::unique_ptr<Map> pMap;  // set once the table outgrew the packed form; then iUsed is 0

    unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(this + 1); }
};

namespace {

// One allocation of 128 bytes holds the elements of a typical record.
constexpr std::size_t kFirstCapacity = 104;

std::size_t EncodedLength(std::size_t iValue) {
    std::size_t iBytes = 1;
    while (iValue >= 0x80) {
        iValue >>= 7;
        ++iBytes;
    }
    return iBytes;
}

unsigned char* Encode(unsigned char* pOut, std::string_view sText) {
    std::size_t iValue = sText.size();
    while (iValue >= 0x80) {
        *pOut++ = static_cast<unsigned char>(iValue | 0x80);
        iValue >>= 7;
    }
    *pOut++ = static_cast<unsigned char>(iValue);
    if (!sText.empty()) std::memcpy(pOut, sText.data(), sText.size());
    return pOut + sText.size();
}

// Reads one length-prefixed string at pIn and moves pIn past it.
std::string_view Decode(const unsigned char*& pIn) {
    std::size_t iValue = 0;
    unsigned iShift = 0;
    while (*pIn & 0x80) {
        iValue |= static_cast<std::size_t>(*pIn++ & 0x7F) << iShift;
        iShift += 7;
    }
    iValue |= static_cast<std::size_t>(*pIn++) << iShift;
    std::string_view sText(reinterpret_cast<const char*>(pIn), iValue);
    pIn += iValue;
    return sText;
}

}  // namespace

ElementTable::~ElementTable() { Clear(); }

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
        const std::string_view sEntryName = Decode(pIn);
        Decode(pIn);
        if (sEntryName == sName) return static_cast<std::size_t>(pEntry - pBegin);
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
