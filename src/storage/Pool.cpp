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
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "XMLreader.h"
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

// The slow paths stay out of line, so that the common ones are a few instructions without a
// stack frame of their own.
#if defined(__GNUC__)
#define XMLREADER_SLOW_PATH __attribute__((noinline, cold))
#else
#define XMLREADER_SLOW_PATH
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
// What a thread keeps of its chain when the pool becomes idle under it (see ReleaseAllSlabs):
// whole slabs from the start of the chain while they add up to no more than this. 4 MiB holds
// the slabs a thread takes while they double, 64 KiB to 2 MiB (4032 KiB together), so any tree
// that fits in them, and a record's tree many times over, is built again in memory already
// touched. It is kept only while one thread has a cache, so an idle process keeps at most this
// much, whatever it read before: a twentieth of the 78 MiB of slabs that the tree of a 128 MiB
// file of contacts takes.
constexpr std::size_t kKeptBytes = 4 * 1024 * 1024;

static_assert(XMLreaderStorage::kPoolMaxBytes % kGranule == 0);
static_assert(sizeof(XMLNode) <= XMLreaderStorage::kPoolMaxBytes);
static_assert(sizeof(ChunkHeader) % alignof(std::max_align_t) == 0);
static_assert(sizeof(SlabHeader) % alignof(std::max_align_t) == 0);
static_assert(kFirstSlabBytes % kChunkBytes == 0 && kLargeSlabBytes % kChunkBytes == 0);
static_assert(kKeptBytes >= kLargeSlabBytes);  // a chain's first slab is always kept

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

thread_local ThreadCache oThreadCache;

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

namespace XMLreaderStorage {

#if defined(__linux__)
namespace {

// A huge block maps its bytes rounded up to whole pages.
std::size_t MapBytes(std::size_t iBytes) noexcept {
    static const auto iPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (iBytes + iPage - 1) / iPage * iPage;
}
std::size_t CheckedMapBytes(std::size_t iBytes) {
    if (iBytes > SIZE_MAX / 2) throw std::bad_alloc();
    return MapBytes(iBytes);
}

// Fresh zeroed pages of iMapBytes at an address aligned to kHugeBytes, advised for huge pages.
void* MapAligned(std::size_t iMapBytes) {
    // Over by the alignment, trimmed below. An anonymous mapping takes the descriptor -1, which
    // cppcheck's POSIX description of mmap does not allow for.
    const std::size_t iReserve = iMapBytes + kHugeBytes;
    constexpr int kAnonymous = MAP_PRIVATE | MAP_ANONYMOUS;
    // cppcheck-suppress invalidFunctionArg
    void* pMap = mmap(nullptr, iReserve, PROT_READ | PROT_WRITE, kAnonymous, -1, 0);
    if (pMap == MAP_FAILED) throw std::bad_alloc();
    const auto iStart = reinterpret_cast<std::uintptr_t>(pMap);
    const std::uintptr_t iAligned = (iStart + kHugeBytes - 1) & ~std::uintptr_t{kHugeBytes - 1};
    auto* pAligned =
        reinterpret_cast<unsigned char*>(iAligned);  // NOLINT(performance-no-int-to-ptr)
    if (iAligned != iStart) (void)munmap(pMap, iAligned - iStart);
    const std::size_t iTail = iStart + iReserve - (iAligned + iMapBytes);
    if (iTail != 0) (void)munmap(pAligned + iMapBytes, iTail);
#if defined(MADV_HUGEPAGE)
    (void)madvise(pAligned, iMapBytes, MADV_HUGEPAGE);  // only advice, as for the slabs
#endif
    return pAligned;
}

}  // namespace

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

namespace {

XMLREADER_SLOW_PATH void CountNodesSlowly(std::int64_t iDelta) noexcept {
    ThreadCache& rCache = oThreadCache;
    if (rCache.eState == CacheState::kUnused) Attach(rCache);
    if (rCache.eState == CacheState::kAttached) {
        rCache.iNodes.store(rCache.iNodes.load(std::memory_order_relaxed) + iDelta,
                            std::memory_order_relaxed);
        return;
    }
    Depot& rDepot = TheDepot();
    const std::lock_guard<std::mutex> oGuard(rDepot.oLock);
    rDepot.iEndedNodes += iDelta;
}

void CountNodes(std::int64_t iDelta) noexcept {
    ThreadCache& rCache = oThreadCache;
    if (rCache.eState != CacheState::kAttached) return CountNodesSlowly(iDelta);
    // Only this thread writes it: no read-modify-write needed.
    rCache.iNodes.store(rCache.iNodes.load(std::memory_order_relaxed) + iDelta,
                        std::memory_order_relaxed);
}

}  // namespace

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

XMLreaderStorage::NodeCount XMLNode::iObjCnt;

// Every request is for one XMLNode: the class is final.
void* XMLNode::operator new(std::size_t /*iSize*/) { return Allocate(ClassOf(sizeof(XMLNode))); }

void XMLNode::operator delete(void* pNode) noexcept {
    if (pNode != nullptr) Release(pNode, ClassOf(sizeof(XMLNode)));
}
