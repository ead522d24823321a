// SPDX-License-Identifier: MIT
// A node's name. Not part of the API: include XMLreader.h instead.
#ifndef XMLREADER_NODE_NAME_H
#define XMLREADER_NODE_NAME_H

#include <cstddef>
#include <string_view>

#include "XMLreader/Export.h"
#include "XMLreader/detail/Bytes.h"

namespace XMLreaderStorage {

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

}  // namespace XMLreaderStorage

#endif  // XMLREADER_NODE_NAME_H
