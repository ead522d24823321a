// SPDX-License-Identifier: MIT
// One thread's cache of the pool: its lists of free blocks, its chain of slabs and its
// counts. Internal: included by storage/Pool.cpp alone.
#ifndef XMLREADER_POOL_THREAD_CACHE_H
#define XMLREADER_POOL_THREAD_CACHE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "storage/PoolSlabs.h"

// NOLINTBEGIN(misc-definitions-in-headers): internal, included by storage/Pool.cpp alone
namespace {

enum class CacheState : unsigned char { kUnused, kAttached, kEnded };

// One thread's blocks. Only its own thread touches it, but for the two atomic counters, which
// the depot reads and writes under its lock.
struct ThreadCache {
    FreeBlock* apOwn[kClasses] = {};    // blocks of its own chunks: any number, they are its memory
    LoadedList aForeign[kClasses];      // other threads' blocks
    FreeBlock* apSpare[kClasses] = {};  // each empty or one full batch of other threads' blocks
    Carver oCarver;
    SlabHeader* pFirstSlab = nullptr;  // its chain of slabs, carved in this order
    SlabHeader* pLastSlab = nullptr;
    std::size_t iNextSlabBytes = kFirstSlabBytes;
    std::uint64_t iId = 0;  // 0 while no chunk can be its own
    // Blocks of its own chunks that are not on apOwn: in use, or free elsewhere.
    std::int64_t iOwnOut = 0;
    // Blocks taken from other threads' blocks minus blocks given back as such. With iOwnOut it
    // makes the blocks this thread took minus those it gave back, below 0 in a thread that
    // releases trees built elsewhere; the common paths then count one number, not two.
    std::int64_t iForeignNet = 0;
    // The value of iOwnOut + iForeignNet at which no block may be in use in the whole process:
    // see ReleaseIfIdle. Set by the depot.
    std::atomic<std::int64_t> iIdleAt{0};
    // Nodes constructed minus nodes destroyed by this thread.
    std::atomic<std::int64_t> iNodes{0};
    CacheState eState = CacheState::kUnused;
    ThreadCache* pPrevious = nullptr;  // the depot's list of attached caches
    ThreadCache* pNext = nullptr;
};

thread_local ThreadCache oThreadCache;

void ClearCache(ThreadCache& rCache) {
    for (std::size_t i = 0; i < kClasses; ++i) {
        rCache.apOwn[i] = rCache.apSpare[i] = nullptr;
        rCache.aForeign[i] = LoadedList{nullptr, kBatchBlocks.aBlocks[i]};
    }
    rCache.oCarver = Carver{};
    rCache.pFirstSlab = rCache.pLastSlab = nullptr;
    rCache.iNextSlabBytes = kFirstSlabBytes;
    rCache.iOwnOut = 0;
}

}  // namespace
// NOLINTEND(misc-definitions-in-headers)

#endif  // XMLREADER_POOL_THREAD_CACHE_H
