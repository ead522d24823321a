// SPDX-License-Identifier: MIT
// Compact storage behind XMLNode's fields. Not part of the API: include XMLreader.h instead.
// The shared library exports only the members that XMLreader.h's inline code reaches.
//
// A node is 40 bytes with these three: large documents hold millions of nodes, and memory is
// the larger part of the cost of reading them.
#ifndef XMLREADER_STORAGE_H
#define XMLREADER_STORAGE_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "XMLreaderExport.h"

class XMLNode;

namespace XMLreaderStorage {

// Nodes and table blocks of up to kPoolMaxBytes come from a shared pool of slabs (see
// XMLreaderPool.cpp); iBytes is between 1 and kPoolMaxBytes, and a block is released with the
// size it was taken with.
constexpr std::size_t kPoolMaxBytes = 256;
void* PoolAllocate(std::size_t iBytes);
void PoolRelease(void* pBlock, std::size_t iBytes) noexcept;

// Any size: from the pool when it is small enough, otherwise from operator new.
void* AllocateBytes(std::size_t iBytes);
void ReleaseBytes(void* pBlock, std::size_t iBytes) noexcept;

// Copies iLength bytes. Names and values are mostly short: up to 16 bytes take at most two
// fixed-size moves, which the compiler keeps inline, instead of a call.
inline void CopyBytes(unsigned char* pOut, const char* pIn, std::size_t iLength) {
    if (iLength >= 8 && iLength <= 16) {
        std::memcpy(pOut, pIn, 8);
        std::memcpy(pOut + iLength - 8, pIn + iLength - 8, 8);
    } else if (iLength >= 4 && iLength < 8) {
        std::memcpy(pOut, pIn, 4);
        std::memcpy(pOut + iLength - 4, pIn + iLength - 4, 4);
    } else if (iLength < 4) {
        for (std::size_t i = 0; i < iLength; ++i) pOut[i] = static_cast<unsigned char>(pIn[i]);
    } else {
        std::memcpy(pOut, pIn, iLength);
    }
}

// An immutable byte string in 11 bytes: up to 10 bytes inline, longer ones in a block of their
// own. It has no alignment of its own, so that a flag and the node's counter fit beside it.
class NodeName {
public:
    // Inline, because every node is built with one: the short case is a copy of a few bytes.
    explicit NodeName(std::string_view sText) {
        if (sText.size() > kInlineMax) {
            StoreOnHeap(sText);
            return;
        }
        CopyBytes(aBytes, sText.data(), sText.size());
        aBytes[kInlineMax] = static_cast<unsigned char>(sText.size());
    }
    ~NodeName() {
        if (aBytes[kInlineMax] == kOnHeap) ReleaseHeap();
    }

    NodeName(const NodeName&) = delete;
    NodeName& operator=(const NodeName&) = delete;

    std::string_view View() const {
        if (aBytes[kInlineMax] == kOnHeap) return HeapView();
        return {reinterpret_cast<const char*>(aBytes), aBytes[kInlineMax]};
    }

private:
    static constexpr std::size_t kInlineMax = 10;
    static constexpr unsigned char kOnHeap = 0xFF;

    void StoreOnHeap(std::string_view sText);
    // Exported: the destructor and View run inline in the library's users.
    XMLREADER_EXPORT void ReleaseHeap();
    XMLREADER_EXPORT std::string_view HeapView() const;

    // Inline: the bytes, then the length in the last byte. On the heap: a pointer to a block
    // that starts with the length, and kOnHeap in the last byte.
    unsigned char aBytes[kInlineMax + 1];
};

// An ordered table from integer key to node pointer, with null entries allowed, in one word.
// While the keys are 0..n-1, the usual case, a single entry sits in the word itself and more
// sit in a dense array that starts with its count and capacity. Any other key (after the owner
// emptied the table but kept its counter) turns the table into a sorted list of (key, node)
// pairs. Never owns the nodes it points to; nodes must be aligned to at least 4 bytes, since
// the word's two low bits tell the forms apart.
class ChildTable {
public:
    ChildTable() = default;
    ~ChildTable() { Clear(); }

    ChildTable(const ChildTable&) = delete;
    ChildTable& operator=(const ChildTable&) = delete;

    // The dense cases are inline: they run once per line read and once per node walked.
    std::size_t Count() const {
        if (IsArray()) return GetArray()->iCount;
        if (IsSingle()) return 1;
        return iWord == 0 ? 0 : SortedCount();
    }
    // The entry under key, entered as null when missing.
    XMLNode* Get(std::int32_t iKey) {
        const auto iIndex = static_cast<std::uint32_t>(iKey);
        if (IsArray() && iIndex < GetArray()->iCount) return GetArray()->Entries()[iIndex];
        if (iIndex == 0 && IsSingle()) return SingleNode();
        if (iIndex == 0 && iWord == 0) {
            iWord = kSingle;
            return nullptr;
        }
        return *Slot(iKey);
    }
    // Stores pNode under key and returns the node it replaces (null when there was none).
    // On an exception nothing has changed.
    XMLNode* Put(std::int32_t iKey, XMLNode* pNode) {
        const auto iIndex = static_cast<std::uint32_t>(iKey);
        if (IsArray()) {
            Array* pArray = GetArray();
            if (iIndex == pArray->iCount && iIndex < pArray->iCap) {
                pArray->Entries()[pArray->iCount++] = pNode;
                return nullptr;
            }
        }
        if (iIndex == 0 && (iWord == 0 || IsSingle())) {
            XMLNode* pReplaced = iWord == 0 ? nullptr : SingleNode();
            iWord = reinterpret_cast<std::uintptr_t>(pNode) | kSingle;
            return pReplaced;
        }
        XMLNode** ppSlot = Slot(iKey);
        XMLNode* pReplaced = *ppSlot;
        *ppSlot = pNode;
        return pReplaced;
    }
    // The entry at position iPos (0 <= iPos < Count()) in ascending key order.
    XMLNode* At(std::size_t iPos) const {
        if (IsArray()) return GetArray()->Entries()[iPos];
        if (IsSingle()) return SingleNode();
        return SortedAt(iPos);
    }
    // The dense entry at iPos, or null when there is none: for hints that may miss.
    XMLNode* DenseOrNull(std::size_t iPos) const {
        if (IsArray()) return iPos < GetArray()->iCount ? GetArray()->Entries()[iPos] : nullptr;
        return iPos == 0 && IsSingle() ? SingleNode() : nullptr;
    }
    void Clear() {
        if (iWord != 0 && !IsSingle()) ReleaseStorage();
        iWord = 0;
    }

private:
    using SortedEntries = std::vector<std::pair<std::int32_t, XMLNode*>>;
    struct Array {
        std::uint32_t iCount;
        std::uint32_t iCap;
        XMLNode** Entries() { return reinterpret_cast<XMLNode**>(this + 1); }
    };

    // The forms: 0 is empty; kSingle marks one entry, the node (or null) in the other bits; an
    // untagged pointer is an Array; kSorted marks a pointer to SortedEntries.
    static constexpr std::uintptr_t kSingle = 1;
    static constexpr std::uintptr_t kSorted = 2;
    static constexpr std::uintptr_t kTags = 3;

    bool IsSingle() const { return (iWord & kTags) == kSingle; }
    bool IsArray() const { return iWord != 0 && (iWord & kTags) == 0; }
    XMLNode* SingleNode() const { return ToPointer<XMLNode>(iWord); }
    Array* GetArray() const { return ToPointer<Array>(iWord); }
    SortedEntries* GetSorted() const { return ToPointer<SortedEntries>(iWord); }
    template <typename T>
    static T* ToPointer(std::uintptr_t iTagged) {
        const std::uintptr_t iBits = iTagged & ~kTags;
        // The bits came from a pointer of this type and went back unchanged but for the tag.
        if (iBits == 0) return nullptr;
        return reinterpret_cast<T*>(iBits);  // NOLINT(performance-no-int-to-ptr)
    }

    // The slot under key, entered as null when missing; not for key 0 of an empty or single
    // table, whose entry has no slot of its own.
    XMLNode** Slot(std::int32_t iKey);
    std::size_t SortedCount() const;
    XMLNode* SortedAt(std::size_t iPos) const;
    void GrowArray();
    void MakeSorted();
    // Exported: the destructor runs inline in the library's users.
    XMLREADER_EXPORT void ReleaseStorage() noexcept;

    std::uintptr_t iWord = 0;
};

// A table from name to value, both byte strings. Entries are packed in one block and searched
// in order, with a 32-bit mask of the names held to skip most searches; past kPackedMaxBytes
// the table moves into a hash map, so that no search is long. Common names are kept as one-byte
// ids from a table that every ElementTable shares, which is why this, like the pool, is not
// thread-safe.
class ElementTable {
public:
    ElementTable() = default;
    ~ElementTable() {
        if (pBlock != nullptr) Clear();
    }

    ElementTable(const ElementTable&) = delete;
    ElementTable& operator=(const ElementTable&) = delete;

    void Set(std::string_view sName, std::string_view sValue);
    // The value under name, or an empty view; valid until the next change.
    std::string_view Find(std::string_view sName) const;
    // Every (name, value), in no particular order; valid until the next change.
    std::vector<std::pair<std::string_view, std::string_view>> Entries() const;
    // Exported: the destructor runs inline in the library's users.
    XMLREADER_EXPORT void Clear();
    // Moves the entries into a block of their own size; for a table that is done growing.
    void Compact() {
        if (pBlock != nullptr) CompactBlock();
    }
    // Asks for the block early, for a walk that will read it soon.
    void Prefetch() const {
#if defined(__GNUC__)
        if (pBlock != nullptr) __builtin_prefetch(pBlock);
#endif
    }

private:
    static constexpr std::size_t kPackedMaxBytes = 4096;
    using Map = std::unordered_map<std::string, std::string>;
    struct Block;
    struct NameKey;

    static Block* NewBlock(std::size_t iCap);

    std::size_t Locate(const NameKey& rKey) const;
    void Replace(std::size_t iAt, const NameKey& rKey, std::string_view sValue);
    void Append(std::size_t iNeed, const NameKey& rKey, std::string_view sValue);
    void MoveToMap();
    void CompactBlock();

    Block* pBlock = nullptr;
};

}  // namespace XMLreaderStorage

#endif  // XMLREADER_STORAGE_H
