// SPDX-License-Identifier: MIT
// A node's children. Not part of the API: include XMLreader.h instead.
#ifndef XMLREADER_CHILD_TABLE_H
#define XMLREADER_CHILD_TABLE_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "XMLreader/Export.h"

class XMLNode;

namespace XMLreaderStorage {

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

}  // namespace XMLreaderStorage

#endif  // XMLREADER_CHILD_TABLE_H
