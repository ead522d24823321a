// SPDX-License-Identifier: MIT
// The pool's depot, which every thread shares: batches of free blocks, free slabs, the
// list of caches, and the return of every slab to the system. Internal: included by
// storage/Pool.cpp alone.
#ifndef XMLREADER_POOL_DEPOT_H
#define XMLREADER_POOL_DEPOT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "storage/PoolSlabs.h"
#include "storage/PoolThreadCache.h"

// NOLINTBEGIN(misc-definitions-in-headers): internal, included by storage/Pool.cpp alone
namespace {

// What a thread keeps of its chain when the pool becomes idle under it (see ReleaseAllSlabs):
// whole slabs from the start of the chain while they add up to no more than this. 4 MiB holds
// the slabs a thread takes while they double, 64 KiB to 2 MiB (4032 KiB together), so any tree
// that fits in them, and a record's tree many times over, is built again in memory already
// touched. It is kept only while one thread has a cache, so an idle process keeps at most this
// much, whatever it read before: a twentieth of the 78 MiB of slabs that the tree of a 128 MiB
// file of contacts takes.
constexpr std::size_t kKeptBytes = 4 * 1024 * 1024;
static_assert(kKeptBytes >= kLargeSlabBytes);  // a chain's first slab is always kept

struct Depot {
    std::mutex oLock;
    FreeBlock* apBatches[kClasses] = {};  // full batches, linked through pNextBatch
    FreeList aLoose[kClasses];            // fewer than a batch
    // Whether the class has a batch or a loose block: read without the lock, as a hint.
    std::atomic<bool> abStocked[kClasses] = {};
    SlabHeader* pNewestSlab = nullptr;
    SlabHeader* pFreeSlabs = nullptr;  // from iFirstChunk on, no block carved
    ThreadCache* pCaches = nullptr;
    std::size_t iCaches = 0;
    std::uint64_t iLastId = kDepotId;
    // What the threads whose cache ended left in use (their trees live on), and what they took
    // and gave back after it ended, with the chunks that served them.
    std::int64_t iEndedBlocks = 0;
    std::int64_t iEndedNodes = 0;
    Carver oCarver;
};

// Constant-initialised, so that it is there before any initialiser runs, and never destroyed.
union DepotStorage {
    Depot oDepot;
    constexpr DepotStorage() : oDepot() {}
    ~DepotStorage() {}  // NOLINT(modernize-use-equals-default): a default one would destroy it
};
DepotStorage oDepotStorage;
Depot& TheDepot() { return oDepotStorage.oDepot; }

// ---- the depot (every function here runs with its lock held) -------------------------------

void UpdateStock(Depot& rDepot, std::size_t iClass) {
    const bool bStocked =
        rDepot.apBatches[iClass] != nullptr || rDepot.aLoose[iClass].pHead != nullptr;
    // Written only when it changes: every allocation that carves reads it.
    if (rDepot.abStocked[iClass].load(std::memory_order_relaxed) != bStocked)
        rDepot.abStocked[iClass].store(bStocked, std::memory_order_relaxed);
}

void PutBatch(Depot& rDepot, std::size_t iClass, FreeBlock* pBatch) {
    SetNextBatch(pBatch, rDepot.apBatches[iClass]);
    rDepot.apBatches[iClass] = pBatch;
    UpdateStock(rDepot, iClass);
}

// A full batch, else the loose blocks, else an empty list.
FreeList TakeBatch(Depot& rDepot, std::size_t iClass) {
    FreeList oTaken;
    if (FreeBlock* pBatch = rDepot.apBatches[iClass]) {
        rDepot.apBatches[iClass] = NextBatch(pBatch);
        oTaken = {pBatch, kBatchBlocks.aBlocks[iClass]};
    } else {
        oTaken = rDepot.aLoose[iClass];
        rDepot.aLoose[iClass] = FreeList{};
    }
    UpdateStock(rDepot, iClass);
    return oTaken;
}

void PutLoose(Depot& rDepot, std::size_t iClass, void* pBlock) {
    FreeList& rLoose = rDepot.aLoose[iClass];
    PushBlock(rLoose.pHead, pBlock, BlockBytes(iClass));
    if (++rLoose.iCount == kBatchBlocks.aBlocks[iClass]) {
        PutBatch(rDepot, iClass, rLoose.pHead);
        rLoose = FreeList{};
    }
    UpdateStock(rDepot, iClass);
}

void PutList(Depot& rDepot, std::size_t iClass, FreeBlock*& rpHead) {
    while (rpHead != nullptr) PutLoose(rDepot, iClass, PopBlock(rpHead, BlockBytes(iClass)));
}

// A slab with nothing carved from iFirstChunk on: a free one, or a new one.
SlabHeader* TakeSlab(Depot& rDepot, std::size_t iBytes) {
    if (SlabHeader* pSlab = rDepot.pFreeSlabs) {
        rDepot.pFreeSlabs = pSlab->pNextOwn;
        pSlab->pNextOwn = nullptr;
        return pSlab;
    }
    unsigned char* pBytes = static_cast<unsigned char*>(NewSlab(iBytes));
    Poison(pBytes, iBytes);
    auto* pSlab = reinterpret_cast<SlabHeader*>(pBytes + sizeof(ChunkHeader));
    Unpoison(pBytes, sizeof(ChunkHeader) + sizeof(SlabHeader));
    *pSlab = SlabHeader{rDepot.pNewestSlab, nullptr, iBytes, 0};
    rDepot.pNewestSlab = pSlab;
    return pSlab;
}

void FreeSlab(Depot& rDepot, SlabHeader* pSlab, std::size_t iFirstChunk) {
    if (iFirstChunk * kChunkBytes >= pSlab->iBytes) return;
    pSlab->iFirstChunk = iFirstChunk;
    pSlab->pNextOwn = rDepot.pFreeSlabs;
    rDepot.pFreeSlabs = pSlab;
}

// Marks a slab kept by ReleaseAllSlabs while it walks the depot's list of slabs.
constexpr std::size_t kKeptMark = ~std::size_t{0};

// No block is in use, and no cache but pCaller's (if any) holds one. Every slab goes back to
// the system but the start of pCaller's chain, up to kKeptBytes, which pCaller carves again
// from its first chunk, those of earlier owners included: nothing carved anywhere is in use.
void ReleaseAllSlabs(Depot& rDepot, ThreadCache* pCaller) {
    SlabHeader* pLastKept = nullptr;
    if (pCaller != nullptr) {
        std::size_t iKept = 0;
        for (SlabHeader* pSlab = pCaller->pFirstSlab;
             pSlab != nullptr && iKept + pSlab->iBytes <= kKeptBytes; pSlab = pSlab->pNextOwn) {
            iKept += pSlab->iBytes;
            pSlab->iFirstChunk = kKeptMark;
            pLastKept = pSlab;
        }
    }
    SlabHeader* pNewestKept = nullptr;
    while (SlabHeader* pSlab = rDepot.pNewestSlab) {
        rDepot.pNewestSlab = pSlab->pPrevious;
        if (pSlab->iFirstChunk == kKeptMark) {
            pSlab->iFirstChunk = 0;
            pSlab->pPrevious = pNewestKept;
            pNewestKept = pSlab;
        } else {
            DeleteSlab(pSlab);
        }
    }
    rDepot.pNewestSlab = pNewestKept;
    rDepot.pFreeSlabs = nullptr;
    rDepot.oCarver = Carver{};
    for (std::size_t i = 0; i < kClasses; ++i) {
        rDepot.apBatches[i] = nullptr;
        rDepot.aLoose[i] = FreeList{};
        UpdateStock(rDepot, i);
    }
    if (pCaller != nullptr) {
        pCaller->iForeignNet += pCaller->iOwnOut;  // the sum stays as it is
        SlabHeader* pFirstKept = pLastKept != nullptr ? pCaller->pFirstSlab : nullptr;
        const std::size_t iNextSlabBytes = pCaller->iNextSlabBytes;
        ClearCache(*pCaller);
        if (pFirstKept != nullptr) {
            // The chain goes on growing as it did, should the next tree outgrow what was kept.
            pLastKept->pNextOwn = nullptr;
            pCaller->pFirstSlab = pFirstKept;
            pCaller->pLastSlab = pLastKept;
            pCaller->iNextSlabBytes = iNextSlabBytes;
            EnterChunk(pCaller->oCarver, pFirstKept, 0, pCaller->iId);
        }
    }
}

// Whether the slabs add up to more than a release keeps. When they do not, a release would give
// back nothing that matters, and a program that builds and releases one small tree after another
// (a record at a time) would pay for it on every tree; the lists stay as they are instead, as
// they do while other threads have caches.
bool HoldsMoreThanKept(const Depot& rDepot) {
    std::size_t iBytes = 0;
    for (const SlabHeader* pSlab = rDepot.pNewestSlab; pSlab != nullptr; pSlab = pSlab->pPrevious)
        if ((iBytes += pSlab->iBytes) > kKeptBytes) return true;
    return false;
}

}  // namespace
// NOLINTEND(misc-definitions-in-headers)

#endif  // XMLREADER_POOL_DEPOT_H
