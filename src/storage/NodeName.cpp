// SPDX-License-Identifier: MIT
#include "XMLreader/detail/NodeName.h"

#include <cstring>

#include "storage/Pool.h"

namespace XMLreaderStorage {

void NodeName::StoreOnHeap(std::string_view sText) {
    const std::size_t iLength = sText.size();
    // The length is stored in front of the text, so with an 8-byte size_t a 20-byte name takes 28
    // bytes. If this throws, aBytes is still unchanged.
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
    // This must be the size StoreOnHeap asked for, since ReleaseBytes chooses the pool class or
    // other deallocator by it.
    ReleaseBytes(pHeap, sizeof iLength + iLength);
}

// The view points into the heap block, so it ends with ReleaseHeap.
std::string_view NodeName::HeapView() const {
    const char* pHeap = nullptr;
    std::size_t iLength = 0;
    std::memcpy(&pHeap, aBytes, sizeof pHeap);
    std::memcpy(&iLength, pHeap, sizeof iLength);
    return {pHeap + sizeof iLength, iLength};
}

}  // namespace XMLreaderStorage
