// SPDX-License-Identifier: MIT
// The pool's memory: size classes, free blocks and their lists, the chunks and slabs that
// blocks are carved from. Internal: included by storage/Pool.cpp alone.
#ifndef XMLREADER_POOL_SLABS_H
#define XMLREADER_POOL_SLABS_H

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "storage/Pool.h"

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

// NOLINTBEGIN(misc-definitions-in-headers): internal, included by storage/Pool.cpp alone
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
    FreeBlock* pNextBatch;  // in the depot, in the first block of a batch: the next batch
};

// A list of free blocks with its length, in the depot and on the way to and from it.
struct FreeList {
    FreeBlock* pHead = nullptr;
    std::size_t iCount = 0;
};

// A cache's list of other threads' blocks, with the room left before it holds a batch. Room 0
// sends a release to the slow path.
struct LoadedList {
    FreeBlock* pHead = nullptr;
    std::size_t iRoom = 0;
};

constexpr std::size_t kChunkBytes = 64 * 1024;

// At the start of every chunk: the id of the cache that carves it (kDepotId for the depot's own
// chunks). Ids are never reused, and 0 is no cache's.
struct ChunkHeader {
    std::uint64_t iOwner;
    std::uint64_t iPadding;  // blocks stay 16-byte aligned
};
constexpr std::uint64_t kDepotId = 1;

// In the first chunk of a slab, after its header.
struct SlabHeader {
    SlabHeader* pPrevious;  // the depot's list of every slab
    SlabHeader* pNextOwn;   // the owner's chain of slabs, or the depot's list of free ones
    std::size_t iBytes;
    std::size_t iFirstChunk;  // the chunks before it hold blocks of an earlier owner
};

constexpr std::size_t kGranule = XMLreaderStorage::kPoolGranule;
constexpr std::size_t kClasses = XMLreaderStorage::kPoolClasses;
constexpr std::size_t kFirstSlabBytes = 64 * 1024;
constexpr std::size_t kLargeSlabBytes = 2 * 1024 * 1024;  // the common huge page size
constexpr std::size_t kBatchBytes = 16 * 1024;

static_assert(XMLreaderStorage::kPoolMaxBytes % kGranule == 0);
static_assert(sizeof(ChunkHeader) % alignof(std::max_align_t) == 0);
static_assert(sizeof(SlabHeader) % alignof(std::max_align_t) == 0);
static_assert(kFirstSlabBytes % kChunkBytes == 0 && kLargeSlabBytes % kChunkBytes == 0);

constexpr std::size_t ClassOf(std::size_t iBytes) { return (iBytes + kGranule - 1) / kGranule - 1; }

// Every block has room for both links of a FreeBlock.
constexpr std::size_t BlockBytes(std::size_t iClass) {
    const std::size_t iBytes = (iClass + 1) * kGranule;
    return iBytes < sizeof(FreeBlock) ? sizeof(FreeBlock) : iBytes;
}

struct BatchSizes {
    std::size_t aBlocks[kClasses] = {};
    constexpr BatchSizes() {
        for (std::size_t i = 0; i < kClasses; ++i) aBlocks[i] = kBatchBytes / BlockBytes(i);
    }
};
constexpr BatchSizes kBatchBlocks;

// Where blocks are carved: the rest of the current chunk of a slab.
struct Carver {
    unsigned char* pFresh = nullptr;
    unsigned char* pChunkEnd = nullptr;
    SlabHeader* pSlab = nullptr;
};

// ---- lists ----------------------------------------------------------------------------------

FreeBlock* PopBlock(FreeBlock*& rpHead, std::size_t iBlockBytes) {
    FreeBlock* pBlock = rpHead;
    Unpoison(pBlock, iBlockBytes);
    rpHead = pBlock->pNext;
    return pBlock;
}

void PushBlock(FreeBlock*& rpHead, void* pBlock, std::size_t iBlockBytes) {
    auto* pFree = static_cast<FreeBlock*>(pBlock);
    pFree->pNext = rpHead;
    rpHead = pFree;
    Poison(pFree, iBlockBytes);
}

// The batch links are written and read in blocks that are poisoned.
void SetNextBatch(FreeBlock* pBatch, FreeBlock* pNextBatch) {
    Unpoison(pBatch, sizeof(FreeBlock));
    pBatch->pNextBatch = pNextBatch;
    Poison(pBatch, sizeof(FreeBlock));
}

FreeBlock* NextBatch(FreeBlock* pBatch) {
    Unpoison(pBatch, sizeof(FreeBlock));
    FreeBlock* pNextBatch = pBatch->pNextBatch;
    Poison(pBatch, sizeof(FreeBlock));
    return pNextBatch;
}

const ChunkHeader* ChunkOf(const void* pBlock) {
    const std::uintptr_t iChunk =
        reinterpret_cast<std::uintptr_t>(pBlock) & ~std::uintptr_t{kChunkBytes - 1};
    return reinterpret_cast<const ChunkHeader*>(iChunk);  // NOLINT(performance-no-int-to-ptr)
}

// ---- slabs and chunks -----------------------------------------------------------------------

unsigned char* SlabBytes(SlabHeader* pSlab) {
    return reinterpret_cast<unsigned char*>(pSlab) - sizeof(ChunkHeader);
}

void* NewSlab(std::size_t iBytes) {
    // Aligned to a chunk at least, so that a block finds its chunk's header.
    const std::size_t iAlign = iBytes < kLargeSlabBytes ? kChunkBytes : kLargeSlabBytes;
    void* pSlab = ::operator new (iBytes, std::align_val_t{iAlign});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only advice: where huge pages are off or short, the slab is made of small pages.
    if (iBytes >= kLargeSlabBytes) (void)madvise(pSlab, iBytes, MADV_HUGEPAGE);
#endif
    return pSlab;
}

void DeleteSlab(SlabHeader* pSlab) {
    const std::size_t iBytes = pSlab->iBytes;
    unsigned char* pBytes = SlabBytes(pSlab);
    Unpoison(pBytes, iBytes);
    const std::size_t iAlign = iBytes < kLargeSlabBytes ? kChunkBytes : kLargeSlabBytes;
    ::operator delete (pBytes, std::align_val_t{iAlign});
}

// Carving goes on in chunk iChunk of the slab, which now belongs to iOwner.
void EnterChunk(Carver& rCarver, SlabHeader* pSlab, std::size_t iChunk, std::uint64_t iOwner) {
    unsigned char* pChunk = SlabBytes(pSlab) + iChunk * kChunkBytes;
    auto* pHeader = reinterpret_cast<ChunkHeader*>(pChunk);
    Unpoison(pHeader, sizeof(ChunkHeader));  // never poisoned again: releases read it
    pHeader->iOwner = iOwner;
    rCarver.pSlab = pSlab;
    rCarver.pFresh = pChunk + sizeof(ChunkHeader) + (iChunk == 0 ? sizeof(SlabHeader) : 0);
    rCarver.pChunkEnd = pChunk + kChunkBytes;
}

// Moves to the next chunk of the slab; false at its end.
bool NextChunk(Carver& rCarver, std::uint64_t iOwner) {
    if (rCarver.pSlab == nullptr) return false;
    unsigned char* pSlabBytes = SlabBytes(rCarver.pSlab);
    const auto iNext = static_cast<std::size_t>(rCarver.pChunkEnd - pSlabBytes) / kChunkBytes;
    if (iNext * kChunkBytes >= rCarver.pSlab->iBytes) return false;
    EnterChunk(rCarver, rCarver.pSlab, iNext, iOwner);
    return true;
}

bool HasRoom(const Carver& rCarver, std::size_t iBytes) {
    return static_cast<std::size_t>(rCarver.pChunkEnd - rCarver.pFresh) >= iBytes;
}

void* Carve(Carver& rCarver, std::size_t iBytes) {
    void* pBlock = rCarver.pFresh;
    rCarver.pFresh += iBytes;
    Unpoison(pBlock, iBytes);
    return pBlock;
}

}  // namespace
// NOLINTEND(misc-definitions-in-headers)

#endif  // XMLREADER_POOL_SLABS_H
