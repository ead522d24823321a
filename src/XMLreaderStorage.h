// Compact storage behind XMLNode's fields. Not part of the API: include XMLreader.h instead.
//
// A node is 64 bytes with these three: large documents hold millions of nodes, and memory is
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

class XMLNode;

namespace XMLreaderStorage {

// An immutable byte string in 16 bytes: up to 15 bytes inline, longer ones in one heap block.
class NodeName {
public:
    // Inline, because every node is built with one: the short case is a copy of a few bytes.
    explicit NodeName(std::string_view sText) {
        if (sText.size() > kInlineMax) {
            StoreOnHeap(sText);
            return;
        }
        if (!sText.empty()) std::memcpy(aBytes, sText.data(), sText.size());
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
    static constexpr std::size_t kInlineMax = 15;
    static constexpr unsigned char kOnHeap = 0xFF;

    void StoreOnHeap(std::string_view sText);
    void ReleaseHeap();
    std::string_view HeapView() const;

    // Inline: the bytes, then the length in the last byte. On the heap: a pointer to a block
    // that starts with the length, and kOnHeap in the last byte.
    alignas(void*) unsigned char aBytes[16];
};

// An ordered table from integer key to node pointer, with null entries allowed. Keys 0..n-1
// sit in a dense array, the usual case; any other key (after the owner emptied the table but
// kept its counter) sits in a sorted side table. Never owns the nodes it points to.
class ChildTable {
public:
    ChildTable() = default;
    ~ChildTable() {
        if (iDenseCap > 1) std::free(oDense.ppMany);
    }

    ChildTable(const ChildTable&) = delete;
    ChildTable& operator=(const ChildTable&) = delete;

    // The dense cases are inline: they run once per line read and once per node walked.
    std::size_t Count() const { return pSparse ? iDenseCnt + pSparse->size() : iDenseCnt; }
    // The entry under key, created as null when missing.
    XMLNode*& Entry(std::int32_t iKey) {
        const auto iIndex = static_cast<std::uint32_t>(iKey);
        if (iIndex < iDenseCnt) return DenseData()[iIndex];
        if (iIndex == iDenseCnt && iDenseCnt < iDenseCap && !pSparse) {
            XMLNode*& rEntry = DenseData()[iDenseCnt++];
            rEntry = nullptr;
            return rEntry;
        }
        return EntryOutsideDense(iKey);
    }
    // The entry at position iPos (0 <= iPos < Count()) in ascending key order.
    XMLNode* At(std::size_t iPos) const {
        if (!pSparse) return DenseData()[iPos];
        return AtWithSparse(iPos);
    }
    void Clear();

private:
    using SparseEntries = std::vector<std::pair<std::int32_t, XMLNode*>>;

    XMLNode*& EntryOutsideDense(std::int32_t iKey);
    XMLNode* AtWithSparse(std::size_t iPos) const;

    XMLNode** DenseData() { return iDenseCap <= 1 ? &oDense.pOne : oDense.ppMany; }
    XMLNode* const* DenseData() const { return iDenseCap <= 1 ? &oDense.pOne : oDense.ppMany; }
    XMLNode*& PushDense();
    XMLNode*& SparseEntry(std::int32_t iKey);
    std::size_t NegativeSparseCount() const;

    // A single child, the common case in deep documents, needs no array of its own: up to a
    // capacity of 1 the entry is pOne.
    union Dense {
        XMLNode* pOne;
        XMLNode** ppMany;
    } oDense{nullptr};
    std::uint32_t iDenseCnt = 0;
    std::uint32_t iDenseCap = 1;
    std::unique_ptr<SparseEntries> pSparse;
};

// A table from name to value, both byte strings. A few entries are packed in one block and
// searched in order; past kLinearMax the table moves into a hash map.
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
    void Clear();

private:
    static constexpr std::size_t kLinearMax = 16;
    using Map = std::unordered_map<std::string, std::string>;
    struct Block;

    std::size_t Locate(std::string_view sName, std::size_t* pCount) const;
    void Replace(std::size_t iAt, std::string_view sName, std::string_view sValue);
    void Append(std::string_view sName, std::string_view sValue);
    void MoveToMap();

    Block* pBlock = nullptr;
};

}  // namespace XMLreaderStorage

#endif  // XMLREADER_STORAGE_H
