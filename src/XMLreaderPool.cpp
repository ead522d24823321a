// SPDX-License-Identifier: MIT
// The allocation of nodes and of small table blocks.
//
// Blocks of up to kPoolMaxBytes are carved from slabs, in classes of 8 bytes, and recycled
// through one free list per class: a slab costs one allocation for hundreds of blocks and no
// per-block header, and freeing millions of blocks is a list push each. The slabs go back to the
// system when the last block is released. Like the rest of the library, not thread-safe.
//
// Slabs start at 64 KiB, so that a small document stays small, and double up to 2 MiB. On Linux
// the 2 MiB slabs are aligned and advised for transparent huge pages: a large tree then costs
// one page fault per 2 MiB instead of one per 4 KiB, and its first touch of fresh memory, not
// the parsing, was much of the time of reading it.
#include <cstddef>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "XMLreader.h"
#include "XMLreader/Pool.h"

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

// Under AddressSanitizer a block that is not in use is poisoned, so that a use of a released
// node or table is caught although its memory stays in the pool.
#ifdef XMLREADER_WITH_ASAN
void Poison(void* pBlock, std::size_t iBytes) { ASAN_POISON_MEMORY_REGION(pBlock, iBytes); }
void Unpoison(void* pBlock, std::size_t iBytes) { ASAN_UNPOISON_MEMORY_REGION(pBlock, iBytes); }
#else
void Poison(void* /*pBlock*/, std::size_t /*iBytes*/) {}
void Unpoison(void* /*pBlock*/, std::size_t /*iBytes*/) {}
#endif

struct FreeBlock {
    FreeBlock* pNext;
};

struct SlabHeader {
    SlabHeader* pPrevious;
    std::size_t iBytes;
};

constexpr std::size_t kGranule = XMLreaderStorage::kPoolGranule;
constexpr std::size_t kClasses = XMLreaderStorage::kPoolClasses;
constexpr std::size_t kFirstSlabBytes = 64 * 1024;
constexpr std::size_t kLargeSlabBytes = 2 * 1024 * 1024;  // the common huge page size
constexpr std::size_t kBlocksOffset = alignof(std::max_align_t);

static_assert(sizeof(SlabHeader) <= kBlocksOffset);
static_assert(sizeof(XMLNode) <= XMLreaderStorage::kPoolMaxBytes);

SlabHeader* pNewestSlab = nullptr;
std::size_t iNextSlabBytes = kFirstSlabBytes;
unsigned char* pFresh = nullptr;  // the never-used rest of the newest slab
unsigned char* pFreshEnd = nullptr;
FreeBlock* apFree[kClasses] = {};
std::size_t iBlocksInUse = 0;

std::size_t ClassOf(std::size_t iBytes) { return (iBytes + kGranule - 1) / kGranule - 1; }

void* NewSlab(std::size_t iBytes) {
    if (iBytes < kLargeSlabBytes) return ::operator new(iBytes);
    void* pSlab = ::operator new (iBytes, std::align_val_t{kLargeSlabBytes});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only advice: where huge pages are off or short, the slab is made of small pages.
    (void)madvise(pSlab, iBytes, MADV_HUGEPAGE);
#endif
    return pSlab;
}

void DeleteSlab(SlabHeader* pSlab) {
    const std::size_t iBytes = pSlab->iBytes;
    Unpoison(pSlab, iBytes);
    if (iBytes < kLargeSlabBytes)
        ::operator delete(pSlab);
    else
        ::operator delete (pSlab, std::align_val_t{kLargeSlabBytes});
}

void* Carve(std::size_t iBytes) {
    if (static_cast<std::size_t>(pFreshEnd - pFresh) < iBytes) {
        const std::size_t iSlabBytes = iNextSlabBytes;
        auto* pSlab = static_cast<SlabHeader*>(NewSlab(iSlabBytes));
        pSlab->pPrevious = pNewestSlab;
        pSlab->iBytes = iSlabBytes;
        pNewestSlab = pSlab;
        if (iNextSlabBytes < kLargeSlabBytes) iNextSlabBytes *= 2;
        pFresh = reinterpret_cast<unsigned char*>(pSlab) + kBlocksOffset;
        pFreshEnd = reinterpret_cast<unsigned char*>(pSlab) + iSlabBytes;
        Poison(pFresh, static_cast<std::size_t>(pFreshEnd - pFresh));
    }
    void* pBlock = pFresh;
    pFresh += iBytes;
    return pBlock;
}

void ReleaseAllSlabs() {
    while (pNewestSlab != nullptr) {
        SlabHeader* pPrevious = pNewestSlab->pPrevious;
        DeleteSlab(pNewestSlab);
        pNewestSlab = pPrevious;
    }
    iNextSlabBytes = kFirstSlabBytes;
    pFresh = pFreshEnd = nullptr;
    for (FreeBlock*& rpHead : apFree) rpHead = nullptr;
}

}  // namespace

namespace XMLreaderStorage {

void* PoolAllocate(std::size_t iBytes) {
    const std::size_t iClass = ClassOf(iBytes);
    const std::size_t iBlockBytes = (iClass + 1) * kGranule;
    void* pBlock = apFree[iClass];
    if (pBlock != nullptr) {
        Unpoison(pBlock, iBlockBytes);
        apFree[iClass] = static_cast<FreeBlock*>(pBlock)->pNext;
    } else {
        pBlock = Carve(iBlockBytes);
        Unpoison(pBlock, iBlockBytes);
    }
    ++iBlocksInUse;
    return pBlock;
}

void PoolRelease(void* pBlock, std::size_t iBytes) noexcept {
    const std::size_t iClass = ClassOf(iBytes);
    auto* pFree = static_cast<FreeBlock*>(pBlock);
    pFree->pNext = apFree[iClass];
    apFree[iClass] = pFree;
    Poison(pFree, (iClass + 1) * kGranule);
    if (--iBlocksInUse == 0) ReleaseAllSlabs();
}

}  // namespace XMLreaderStorage

// Every request is for one XMLNode: the class is final.
void* XMLNode::operator new(std::size_t /*iSize*/) {
    return XMLreaderStorage::PoolAllocate(sizeof(XMLNode));
}

void XMLNode::operator delete(void* pNode) noexcept {
    if (pNode != nullptr) XMLreaderStorage::PoolRelease(pNode, sizeof(XMLNode));
}
