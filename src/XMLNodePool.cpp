// The allocation of XMLNode objects.
//
// Nodes are carved from 64 KiB slabs and recycled through a free list: a slab costs one
// allocation for a thousand nodes and no per-node header. The slabs go back to the system
// when the last node is released. Like the rest of the library, not thread-safe.
#include <cstddef>
#include <new>

#include "XMLreader.h"

#if defined(__SANITIZE_ADDRESS__)
#define XMLREADER_WITH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XMLREADER_WITH_ASAN 1
#endif
#endif
#ifdef XMLREADER_WITH_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Under AddressSanitizer a slot that holds no node is poisoned, so that a use of a released
// node is caught although its memory stays in the pool.
#ifdef XMLREADER_WITH_ASAN
void Poison(void* pSlot, std::size_t iBytes) { ASAN_POISON_MEMORY_REGION(pSlot, iBytes); }
void Unpoison(void* pSlot, std::size_t iBytes) { ASAN_UNPOISON_MEMORY_REGION(pSlot, iBytes); }
#else
void Poison(void* /*pSlot*/, std::size_t /*iBytes*/) {}
void Unpoison(void* /*pSlot*/, std::size_t /*iBytes*/) {}
#endif

struct FreeSlot {
    FreeSlot* pNext;
};

struct SlabHeader {
    SlabHeader* pPrevious;
};

constexpr std::size_t kSlabBytes = 64 * 1024;
constexpr std::size_t kSlotBytes = sizeof(XMLNode);
constexpr std::size_t kSlotsOffset = alignof(std::max_align_t);
constexpr std::size_t kSlotsPerSlab = (kSlabBytes - kSlotsOffset) / kSlotBytes;

SlabHeader* pNewestSlab = nullptr;
unsigned char* pFreshSlot = nullptr;  // next never-used slot of the newest slab
unsigned char* pFreshEnd = nullptr;
FreeSlot* pFreeSlots = nullptr;
std::size_t iSlotsInUse = 0;

void* TakeSlot() {
    if (pFreeSlots != nullptr) {
        FreeSlot* pSlot = pFreeSlots;
        Unpoison(pSlot, kSlotBytes);
        pFreeSlots = pSlot->pNext;
        return pSlot;
    }
    if (pFreshSlot == pFreshEnd) {
        auto* pSlab = static_cast<SlabHeader*>(::operator new(kSlabBytes));
        pSlab->pPrevious = pNewestSlab;
        pNewestSlab = pSlab;
        pFreshSlot = reinterpret_cast<unsigned char*>(pSlab) + kSlotsOffset;
        pFreshEnd = pFreshSlot + kSlotsPerSlab * kSlotBytes;
        Poison(pFreshSlot, kSlotsPerSlab * kSlotBytes);
    }
    void* pSlot = pFreshSlot;
    pFreshSlot += kSlotBytes;
    Unpoison(pSlot, kSlotBytes);
    return pSlot;
}

void ReleaseAllSlabs() {
    while (pNewestSlab != nullptr) {
        SlabHeader* pPrevious = pNewestSlab->pPrevious;
        Unpoison(pNewestSlab, kSlabBytes);
        ::operator delete(pNewestSlab);
        pNewestSlab = pPrevious;
    }
    pFreshSlot = pFreshEnd = nullptr;
    pFreeSlots = nullptr;
}

}  // namespace

// Every request is for one XMLNode: the class is final.
void* XMLNode::operator new(std::size_t /*iSize*/) {
    void* pSlot = TakeSlot();
    ++iSlotsInUse;
    return pSlot;
}

void XMLNode::operator delete(void* pSlot) noexcept {
    if (pSlot == nullptr) return;
    auto* pFree = static_cast<FreeSlot*>(pSlot);
    pFree->pNext = pFreeSlots;
    pFreeSlots = pFree;
    Poison(pFree, kSlotBytes);
    if (--iSlotsInUse == 0) ReleaseAllSlabs();
}
