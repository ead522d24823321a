// SPDX-License-Identifier: MIT
// The allocation of nodes and of small table blocks, and the count of live nodes.
//
// Blocks of up to kPoolMaxBytes are carved from slabs, in classes of 8 bytes (16 at the least),
// and recycled through free lists: a slab costs one allocation for hundreds of blocks and no
// per-block header, and freeing millions of blocks is a list push each.
//
// Threads: each thread has a cache of its own in front of one shared depot, so that the common
// paths take no lock. A slab belongs to the thread that carves it: every 64 KiB chunk of it
// starts with its owner's id, so a release tells at once whether the block is the thread's own.
// Own blocks go back on the thread's own lists. When all of them are back (the thread released
// what it built), the thread starts carving its slabs again from the start: the next tree is laid
// out in order in memory already touched, which is what keeps many threads fast. Blocks of other
// threads (trees built elsewhere) go on separate lists that hold at most two batches of
// kBatchBytes per class; a release that fills a third sends one to the depot, and a thread that
// runs out of slab takes batches from the depot before it asks for a new slab. When a thread
// ends, its cache gives all it holds to the depot, its free slabs too. The depot is never
// destroyed, so it outlives every cache, those of threads that end after main returned included;
// threads that still allocate or release after their cache ended are served by the depot itself,
// under its lock.
//
// The slabs go back to the system when the last block is released while no other thread has a
// cache, or when the last cache ends with no block in use. In the first case the releasing
// thread keeps the start of its chain, up to kKeptBytes (4 MiB), and carves it again from its
// first chunk: a program that builds and releases one small tree after another (a record at a
// time) then costs no slab allocation, no unmapping and no fresh page fault per tree, while one
// that read and released a large tree gives all of it back but those first few MiB. A thread
// that ends as the last cache with no block in use still gives every slab back, its kept ones
// too.
//
// Slabs start at 64 KiB, so that a small document stays small, and double up to 2 MiB, per
// thread. On Linux the 2 MiB slabs are aligned and advised for transparent huge pages: a large
// tree then costs one page fault per 2 MiB instead of one per 4 KiB, and its first touch of
// fresh memory, not the parsing, was much of the time of reading it.
//
// The pieces are internal headers that this file alone includes, so that what they define
// keeps internal linkage and inlines across them: PoolSlabs.h (size classes, blocks, chunks
// and slabs), PoolThreadCache.h (a thread's cache), PoolDepot.h (the shared depot),
// PoolPaths.h (allocation and release), PoolHugePages.h (huge mappings) and PoolNodeCount.h
// (the node count). This file defines what Pool.h and NodeCount.h declare; XMLNode's own
// operator new and delete, in tree/Tree.cpp, call PoolAllocate and PoolRelease.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "XMLreader/detail/NodeCount.h"
#include "storage/Pool.h"
#include "storage/PoolDepot.h"
#include "storage/PoolHugePages.h"
#include "storage/PoolNodeCount.h"
#include "storage/PoolPaths.h"
#include "storage/PoolSlabs.h"
#include "storage/PoolThreadCache.h"

namespace XMLreaderStorage {

#if defined(__linux__)
// Mapped directly, so that a block can grow by moving its pages instead of copying its bytes.
void* AllocateHuge(std::size_t iBytes) { return MapAligned(CheckedMapBytes(iBytes)); }

void* ResizeHuge(void* pBlock, std::size_t iOldBytes, std::size_t iNewBytes) {
    const std::size_t iOldMap = MapBytes(iOldBytes);
    const std::size_t iNewMap = CheckedMapBytes(iNewBytes);
    if (iNewMap <= iOldMap) {
        if (iNewMap < iOldMap)
            (void)munmap(static_cast<unsigned char*>(pBlock) + iNewMap, iOldMap - iNewMap);
        return pBlock;
    }
    void* pTarget = MapAligned(iNewMap);
    void* pMoved = mremap(pBlock, iOldMap, iNewMap, MREMAP_MAYMOVE | MREMAP_FIXED, pTarget);
    if (pMoved == MAP_FAILED) {
        (void)munmap(pTarget, iNewMap);
        throw std::bad_alloc();
    }
    return pMoved;
}

void ReleaseHuge(void* pBlock, std::size_t iBytes) noexcept {
    (void)munmap(pBlock, MapBytes(iBytes));
}
#else
void* AllocateHuge(std::size_t iBytes) {
    void* pBlock = ::operator new (iBytes, std::align_val_t{kHugeBytes});
    std::memset(pBlock, 0, iBytes);
    return pBlock;
}

void* ResizeHuge(void* pBlock, std::size_t iOldBytes, std::size_t iNewBytes) {
    void* pNew = AllocateHuge(iNewBytes);
    std::memcpy(pNew, pBlock, std::min(iOldBytes, iNewBytes));
    ReleaseHuge(pBlock, iOldBytes);
    return pNew;
}

void ReleaseHuge(void* pBlock, std::size_t /*iBytes*/) noexcept {
    ::operator delete (pBlock, std::align_val_t{kHugeBytes});
}
#endif

void* PoolAllocate(std::size_t iBytes) { return Allocate(ClassOf(iBytes)); }

void PoolRelease(void* pBlock, std::size_t iBytes) noexcept { Release(pBlock, ClassOf(iBytes)); }

// ---- NodeCount ------------------------------------------------------------------------------

void NodeCount::operator++() noexcept { CountNodes(1); }

void NodeCount::operator--() noexcept { CountNodes(-1); }

NodeCount::operator int() const {
    Depot& rDepot = TheDepot();
    const std::lock_guard<std::mutex> oGuard(rDepot.oLock);
    std::int64_t iTotal = rDepot.iEndedNodes;
    for (const ThreadCache* pCache = rDepot.pCaches; pCache != nullptr; pCache = pCache->pNext)
        iTotal += pCache->iNodes.load(std::memory_order_relaxed);
    return static_cast<int>(iTotal);
}

}  // namespace XMLreaderStorage
