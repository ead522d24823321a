// SPDX-License-Identifier: MIT
// A node's element values. Not part of the API: include XMLreader.h instead.
#ifndef XMLREADER_ELEMENT_TABLE_H
#define XMLREADER_ELEMENT_TABLE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "XMLreader/Export.h"

namespace XMLreaderStorage {

class ElementTable;

// A block that a reader lends to the table of the element it is filling: the element's values
// are packed there in place, and the table gets one block of their final size when the
// element closes or a child opens (ElementTable::Compact, Fit). Lent to one table at a time; a
// table that is cleared or destroyed, or outgrows it, gives it back. When the scratch goes first,
// the table still holding its block releases it later.
class ElementScratch {
public:
    ElementScratch() = default;
    ~ElementScratch();

    ElementScratch(const ElementScratch&) = delete;
    ElementScratch& operator=(const ElementScratch&) = delete;

private:
    friend class ElementTable;

    void* pBlock = nullptr;  // allocated on the first loan
    // The size of the last hashed table that closed: a table that becomes hashed is made that
    // large at once, since sibling records mostly hold the same names. And the index it gave
    // away, for the next.
    std::size_t iHintEntries = 0;
    std::size_t iHintBytes = 0;
    void* pSpareIndex = nullptr;
    unsigned iSpareBits = 0;
    void* pRemembered = nullptr;  // see ElementTable::RememberedKey
};

// A table from name to value, both byte strings, in one word.
//
// A table of a few entries packs them in one block, in the order they were set, and finds a
// name by a scan that a 32-bit mask of the names held mostly skips. Past kSmallMaxEntries
// entries or kSmallMaxBytes bytes it keeps the packed entries in a growing area with an open
// hash index over them, keyed with the process's hash keys, so that no choice of names makes a
// lookup long: every operation costs a small constant on average, however many names a table
// holds and whatever they are. Names of up to 16 bytes are kept as process-wide one-byte ids
// (see NameIds.h). Any number of tables may be used at once on different threads. The const
// members of one table may be called from any number of threads at once, while none calls
// another member on it.
class ElementTable {
public:
    ElementTable() = default;
    ~ElementTable() {
        if (iWord != 0) Clear();
    }

    ElementTable(const ElementTable&) = delete;
    ElementTable& operator=(const ElementTable&) = delete;

    // Stores value under name, replacing the value there. On an exception nothing has changed.
    void Set(std::string_view sName, std::string_view sValue);
    // The same; an empty table borrows the scratch when it is free.
    void Set(std::string_view sName, std::string_view sValue, ElementScratch& rScratch);
    // The value under name, or nullopt; the view is valid until the next change. A large table
    // that was compacted answers its first few lookups by a scan, then builds its index again
    // and publishes it to every thread (two threads that build it at once keep one).
    std::optional<std::string_view> Find(std::string_view sName) const {
        const std::string_view sValue = Lookup(sName);
        if (sValue.data() == nullptr) return std::nullopt;
        return sValue;
    }
    // The same as a view whose data() is null when there is none; returned in registers.
    std::string_view Lookup(std::string_view sName) const;
    // The entries as views, valid until the next change; in no particular order (the order in
    // which they were set, but for replaced values), and never dependent on the hash keys.
    std::vector<std::pair<std::string_view, std::string_view>> Entries() const;
    // The same into rEntries, whose capacity is kept for the next table.
    void Entries(std::vector<std::pair<std::string_view, std::string_view>>& rEntries) const;
    std::size_t Count() const;
    // Exported: the destructor runs inline in the library's users.
    XMLREADER_EXPORT void Clear();

    // For a table that will get no more entries: moves them into a block of their own size.
    // With the scratch, its size is noted for the next table filled with it.
    void Compact() {
        if (iWord != 0) CompactStorage(nullptr);
    }
    void Compact(ElementScratch& rScratch) {
        if (iWord != 0) CompactStorage(&rScratch);
    }
    // For a table that may get more entries later (its element opened a child): gives a
    // borrowed scratch back, and fits a block that is mostly empty. A table that grows again
    // after a fit grows geometrically, so repeated fits cost a constant per entry.
    void Fit() {
        if (iWord != 0) FitStorage();
    }
    // Asks for the block early, for a walk that will read it soon.
    void Prefetch() const {
#if defined(__GNUC__)
        // Whatever the form, the word's bits less the tag point at the storage.
        __builtin_prefetch(reinterpret_cast<const void*>(iWord & ~kTags));  // NOLINT
#endif
    }

private:
    friend class ElementScratch;
    struct Small;
    struct Hashed;
    struct NameKey;
    struct RememberedName;

    // The forms: 0 is empty; an untagged pointer is a Small block of the table's own; kHashed
    // marks a pointer to a Hashed table; kBorrowed a pointer to the Small block of a scratch.
    static constexpr std::uintptr_t kHashed = 1;
    static constexpr std::uintptr_t kBorrowed = 2;
    static constexpr std::uintptr_t kTags = 3;

    static constexpr std::size_t kSmallMaxEntries = 24;
    static constexpr std::size_t kSmallMaxBytes = 2040;

    bool IsHashed() const { return (iWord & kTags) == kHashed; }
    bool IsBorrowed() const { return (iWord & kTags) == kBorrowed; }
    Small* GetSmall() const;  // own or borrowed; null for an empty or hashed table
    Hashed* GetHashed() const;

    static void ScratchEnds(ElementScratch& rScratch) noexcept;
    static NameKey RememberedKey(ElementScratch& rScratch, std::size_t iPosition,
                                 std::string_view sName);
    void SetEntry(std::string_view sName, std::string_view sValue, ElementScratch* pScratch);
    void SetSlowly(const NameKey& rKey, std::string_view sValue, ElementScratch* pScratch);
    void Borrow(ElementScratch& rScratch);
    void GiveBack() noexcept;
    void SetOwnSmall(Small* pBlock);

    void ReplaceSmall(Small& rBlock, std::size_t iAt, const NameKey& rKey, std::string_view sValue,
                      ElementScratch* pScratch);
    void AppendSmall(std::size_t iNeed, const NameKey& rKey, std::string_view sValue);
    void ResizeSmall(std::size_t iCap);
    void MoveToHashed(std::size_t iRoom, ElementScratch* pScratch);
    void CompactStorage(ElementScratch* pScratch);
    void FitStorage();

    std::uintptr_t iWord = 0;
};

}  // namespace XMLreaderStorage

#endif  // XMLREADER_ELEMENT_TABLE_H
