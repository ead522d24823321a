// SPDX-License-Identifier: MIT
// How a thread takes and gives back pool blocks: the common paths inline, the slow ones
// through the depot, and the start and end of its cache. Internal: included by
// storage/Pool.cpp alone.
#ifndef XMLREADER_POOL_PATHS_H
#define XMLREADER_POOL_PATHS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "storage/PoolDepot.h"
#include "storage/PoolSlabs.h"
#include "storage/PoolThreadCache.h"

// The slow paths stay out of line, so that the common ones are a few instructions without a
// stack frame of their own.
#if defined(__GNUC__)
#define XMLREADER_SLOW_PATH __attribute__((noinline, cold))
#else
#define XMLREADER_SLOW_PATH
#endif

// NOLINTBEGIN(misc-definitions-in-headers): internal, included by storage/Pool.cpp alone
namespace {

// ---- caches ---------------------------------------------------------------------------------

void Detach(ThreadCache& rCache);

// Gives the cache back when its thread ends.
struct CacheReturn {
    CacheReturn() = default;
    CacheReturn(const CacheReturn&) = delete;
    CacheReturn& operator=(const CacheReturn&) = delete;
    ~CacheReturn() { Detach(oThreadCache); }
};

XMLREADER_SLOW_PATH void Attach(ThreadCache& rCache) {
    thread_local CacheReturn oReturn;  // constructed here, once per thread
    Depot& rDepot = TheDepot();
    const std::lock_guard<std::mutex> oGuard(rDepot.oLock);
    ClearCache(rCache);
    rCache.iId = ++rDepot.iLastId;
    rCache.pNext = rDepot.pCaches;
    if (rDepot.pCaches != nullptr) rDepot.pCaches->pPrevious = &rCache;
    rDepot.pCaches = &rCache;
    ++rDepot.iCaches;
    rCache.iIdleAt.store(-rDepot.iEndedBlocks, std::memory_order_relaxed);
    rCache.eState = CacheState::kAttached;
}

void Detach(ThreadCache& rCache) {
    Depot& rDepot = TheDepot();
    const std::lock_guard<std::mutex> oGuard(rDepot.oLock);
    for (std::size_t i = 0; i < kClasses; ++i) {
        if (rCache.apSpare[i] != nullptr) PutBatch(rDepot, i, rCache.apSpare[i]);
        PutList(rDepot, i, rCache.aForeign[i].pHead);
        PutList(rDepot, i, rCache.apOwn[i]);
    }
    // What was never carved since the chain was last started again is free: the rest of the
    // slab carved now from its next chunk on, and the slabs after it.
    if (SlabHeader* pSlab = rCache.oCarver.pSlab) {
        SlabHeader* pLater = pSlab->pNextOwn;
        FreeSlab(
            rDepot, pSlab,
            static_cast<std::size_t>(rCache.oCarver.pChunkEnd - SlabBytes(pSlab)) / kChunkBytes);
        while (pLater != nullptr) {
            SlabHeader* pNext = pLater->pNextOwn;
            FreeSlab(rDepot, pLater, pLater->iFirstChunk);
            pLater = pNext;
        }
    }
    rDepot.iEndedBlocks += rCache.iOwnOut + rCache.iForeignNet;
    rDepot.iEndedNodes += rCache.iNodes.load(std::memory_order_relaxed);
    ClearCache(rCache);
    rCache.iId = 0;
    rCache.iForeignNet = 0;
    rCache.iNodes.store(0, std::memory_order_relaxed);

    if (rCache.pPrevious != nullptr)
        rCache.pPrevious->pNext = rCache.pNext;
    else
        rDepot.pCaches = rCache.pNext;
    if (rCache.pNext != nullptr) rCache.pNext->pPrevious = rCache.pPrevious;
    --rDepot.iCaches;
    rCache.eState = CacheState::kEnded;

    if (rDepot.iCaches == 0 && rDepot.iEndedBlocks == 0) {
        ReleaseAllSlabs(rDepot, nullptr);
    } else if (rDepot.iCaches == 1) {
        // The one cache left is the one that can see the last block go.
        rDepot.pCaches->iIdleAt.store(-rDepot.iEndedBlocks, std::memory_order_relaxed);
    }
}

// No block may be in use anywhere. Checked under the lock, where the other caches and the
// ended threads' counts are known.
XMLREADER_SLOW_PATH void ReleaseIfIdle(ThreadCache& rCache) {
    Depot& rDepot = TheDepot();
    const std::lock_guard<std::mutex> oGuard(rDepot.oLock);
    rCache.iIdleAt.store(-rDepot.iEndedBlocks, std::memory_order_relaxed);
    if (rDepot.iCaches == 1 && rCache.iOwnOut + rCache.iForeignNet + rDepot.iEndedBlocks == 0 &&
        HoldsMoreThanKept(rDepot))
        ReleaseAllSlabs(rDepot, &rCache);
}

// Every block of the thread's own chunks is back on its own lists: nothing carved from its
// slabs is in use or anywhere else, so carving starts again at the beginning of its chain.
XMLREADER_SLOW_PATH void StartAgain(ThreadCache& rCache) {
    for (FreeBlock*& rpHead : rCache.apOwn) rpHead = nullptr;
    if (rCache.pFirstSlab != nullptr)
        EnterChunk(rCache.oCarver, rCache.pFirstSlab, rCache.pFirstSlab->iFirstChunk, rCache.iId);
    ReleaseIfIdle(rCache);
}

// A thread whose cache ended is served by the depot, under its lock.
XMLREADER_SLOW_PATH void* AllocateEnded(std::size_t iClass) {
    Depot& rDepot = TheDepot();
    const std::lock_guard<std::mutex> oGuard(rDepot.oLock);
    const std::size_t iBlockBytes = BlockBytes(iClass);
    FreeList& rLoose = rDepot.aLoose[iClass];
    if (rLoose.pHead == nullptr) rLoose = TakeBatch(rDepot, iClass);
    void* pBlock = nullptr;
    if (rLoose.pHead != nullptr) {
        --rLoose.iCount;
        pBlock = PopBlock(rLoose.pHead, iBlockBytes);
        UpdateStock(rDepot, iClass);
    } else {
        Carver& rCarver = rDepot.oCarver;
        if (!HasRoom(rCarver, iBlockBytes) && !NextChunk(rCarver, kDepotId)) {
            SlabHeader* pSlab = TakeSlab(rDepot, kFirstSlabBytes);
            EnterChunk(rCarver, pSlab, pSlab->iFirstChunk, kDepotId);
        }
        pBlock = Carve(rCarver, iBlockBytes);
    }
    ++rDepot.iEndedBlocks;
    return pBlock;
}

XMLREADER_SLOW_PATH void ReleaseEnded(void* pBlock, std::size_t iClass) {
    Depot& rDepot = TheDepot();
    const std::lock_guard<std::mutex> oGuard(rDepot.oLock);
    PutLoose(rDepot, iClass, pBlock);
    if (--rDepot.iEndedBlocks == 0 && rDepot.iCaches == 0) ReleaseAllSlabs(rDepot, nullptr);
}

// For an allocation that found no own free block and no room in the current chunk: the next
// chunk of the chain, else other threads' blocks (the thread's, its spare, the depot's), else
// a slab.
XMLREADER_SLOW_PATH void* AllocateSlowly(std::size_t iClass) {
    ThreadCache& rCache = oThreadCache;
    if (rCache.eState == CacheState::kEnded) return AllocateEnded(iClass);
    if (rCache.eState == CacheState::kUnused) Attach(rCache);
    const std::size_t iBlockBytes = BlockBytes(iClass);
    Carver& rCarver = rCache.oCarver;
    if (HasRoom(rCarver, iBlockBytes) || NextChunk(rCarver, rCache.iId) ||
        (rCarver.pSlab != nullptr && rCarver.pSlab->pNextOwn != nullptr)) {
        if (!HasRoom(rCarver, iBlockBytes)) {
            SlabHeader* pNext = rCarver.pSlab->pNextOwn;
            EnterChunk(rCarver, pNext, pNext->iFirstChunk, rCache.iId);
        }
        ++rCache.iOwnOut;
        return Carve(rCarver, iBlockBytes);
    }
    LoadedList& rForeign = rCache.aForeign[iClass];
    if (rForeign.pHead == nullptr) {
        Depot& rDepot = TheDepot();
        if (rCache.apSpare[iClass] != nullptr) {
            rForeign = LoadedList{rCache.apSpare[iClass], 0};
            rCache.apSpare[iClass] = nullptr;
        } else if (rDepot.abStocked[iClass].load(std::memory_order_relaxed)) {
            const std::lock_guard<std::mutex> oGuard(rDepot.oLock);
            const FreeList oBatch = TakeBatch(rDepot, iClass);
            rForeign = LoadedList{oBatch.pHead, kBatchBlocks.aBlocks[iClass] - oBatch.iCount};
        }
    }
    if (rForeign.pHead != nullptr) {
        ++rForeign.iRoom;
        ++rCache.iForeignNet;
        return PopBlock(rForeign.pHead, iBlockBytes);
    }
    const std::size_t iSlabBytes = rCache.iNextSlabBytes;
    SlabHeader* pSlab = nullptr;
    {
        Depot& rDepot = TheDepot();
        const std::lock_guard<std::mutex> oGuard(rDepot.oLock);
        pSlab = TakeSlab(rDepot, iSlabBytes);
    }
    if (pSlab->iBytes == iSlabBytes && iSlabBytes < kLargeSlabBytes)
        rCache.iNextSlabBytes = 2 * iSlabBytes;
    if (rCache.pLastSlab != nullptr)
        rCache.pLastSlab->pNextOwn = pSlab;
    else
        rCache.pFirstSlab = pSlab;
    rCache.pLastSlab = pSlab;
    EnterChunk(rCarver, pSlab, pSlab->iFirstChunk, rCache.iId);
    ++rCache.iOwnOut;
    return Carve(rCarver, iBlockBytes);
}

// For a release of another thread's block, or by a thread without a cache.
XMLREADER_SLOW_PATH void ReleaseForeign(void* pBlock, std::size_t iClass) noexcept {
    ThreadCache& rCache = oThreadCache;
    if (rCache.eState == CacheState::kEnded) return ReleaseEnded(pBlock, iClass);
    if (rCache.eState == CacheState::kUnused) Attach(rCache);  // the block cannot be its own
    LoadedList& rForeign = rCache.aForeign[iClass];
    if (rForeign.iRoom == 0) {
        // The full list becomes the spare, and a spare already there goes to the depot.
        if (rCache.apSpare[iClass] != nullptr) {
            Depot& rDepot = TheDepot();
            const std::lock_guard<std::mutex> oGuard(rDepot.oLock);
            PutBatch(rDepot, iClass, rCache.apSpare[iClass]);
        }
        rCache.apSpare[iClass] = rForeign.pHead;
        rForeign = LoadedList{nullptr, kBatchBlocks.aBlocks[iClass]};
    }
    --rForeign.iRoom;
    PushBlock(rForeign.pHead, pBlock, BlockBytes(iClass));
    if (rCache.iOwnOut + --rCache.iForeignNet == rCache.iIdleAt.load(std::memory_order_relaxed))
        ReleaseIfIdle(rCache);
}

// The common cases, inline: a block from the thread's own list or carved from its chunk, and a
// release of its own block.
inline void* Allocate(std::size_t iClass) {
    ThreadCache& rCache = oThreadCache;
    const std::size_t iBlockBytes = BlockBytes(iClass);
    FreeBlock*& rpOwn = rCache.apOwn[iClass];
    if (rpOwn != nullptr) {
        ++rCache.iOwnOut;
        return PopBlock(rpOwn, iBlockBytes);
    }
    if (HasRoom(rCache.oCarver, iBlockBytes)) {
        ++rCache.iOwnOut;
        return Carve(rCache.oCarver, iBlockBytes);
    }
    return AllocateSlowly(iClass);
}

inline void Release(void* pBlock, std::size_t iClass) noexcept {
    ThreadCache& rCache = oThreadCache;
    if (ChunkOf(pBlock)->iOwner != rCache.iId) return ReleaseForeign(pBlock, iClass);
    PushBlock(rCache.apOwn[iClass], pBlock, BlockBytes(iClass));
    if (--rCache.iOwnOut == 0) StartAgain(rCache);
}

}  // namespace
// NOLINTEND(misc-definitions-in-headers)

#endif  // XMLREADER_POOL_PATHS_H
