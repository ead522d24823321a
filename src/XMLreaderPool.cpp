// SPDX-License-Identifier: MIT
// The allocation of nodes and of small table blocks, and the count of live nodes.
//
// Blocks of up to kPoolMaxBytes are carved from slabs, in classes of 8 bytes (16 at the least),
// and recycled through free lists: a slab costs one allocation for hundreds of blocks and no
// per-block header, and freeing millions of blocks is a list push each.
//
// Threads: each thread has a cache of its own, free lists and the rest of a slab to carve from,
// in front of one shared depot, so that the common path takes no lock. Per class a cache holds
// at most two batches of kBatchBytes: a release that fills a third sends one to the depot, and
// an allocation that finds the cache empty takes one from it, under the depot's lock. When a
// thread ends, its cache gives all it holds to the depot, so a thread that releases trees built
// elsewhere keeps no more than that bound. The depot is never destroyed, so it outlives every
// cache, those of threads that end after main returned included; threads that still allocate
// or release after their cache ended are served by the depot itself, under its lock.
//
// The slabs go back to the system when the last block is released while no other thread has a
// cache, or when the last cache ends with no block in use.
//
// Slabs start at 64 KiB, so that a small document stays small, and double up to 2 MiB, per
// thread. On Linux the 2 MiB slabs are aligned and advised for transparent huge pages: a large
// tree then costs one page fault per 2 MiB instead of one per 4 KiB, and its first touch of
// fresh memory, not the parsing, was much of the time of reading it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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

// A cache's list that allocations pop and releases push, with the room left before it holds a
// batch. Room 0 sends a release to the slow path, so a cache that is not in use needs no test of
// its own on the common paths: its lists and its region are empty, and their room is 0.
struct LoadedList {
    FreeBlock* pHead = nullptr;
    std::size_t iRoom = 0;
};

struct SlabHeader {
    SlabHeader* pPrevious;
    std::size_t iBytes;
};

// Where blocks are carved: the never-used rest of a slab.
struct Region {
    unsigned char* pFresh = nullptr;
    unsigned char* pEnd = nullptr;
    std::size_t iNextSlabBytes = 0;  // 0 for the first: kFirstSlabBytes
};

// The rest of a slab that a cache left when its thread ended, kept in its own first bytes.
struct Leftover {
    Leftover* pNext;
    unsigned char* pEnd;
};

constexpr std::size_t kGranule = 8;
constexpr std::size_t kClasses = XMLreaderStorage::kPoolMaxBytes / kGranule;
constexpr std::size_t kFirstSlabBytes = 64 * 1024;
constexpr std::size_t kLargeSlabBytes = 2 * 1024 * 1024;  // the common huge page size
constexpr std::size_t kBlocksOffset = alignof(std::max_align_t);
constexpr std::size_t kBatchBytes = 16 * 1024;
// A smaller rest of a slab is not worth keeping when a thread ends.
constexpr std::size_t kMinLeftoverBytes = XMLreaderStorage::kPoolMaxBytes;

static_assert(XMLreaderStorage::kPoolMaxBytes % kGranule == 0);
static_assert(sizeof(SlabHeader) <= kBlocksOffset);
static_assert(sizeof(XMLNode) <= XMLreaderStorage::kPoolMaxBytes);
static_assert(sizeof(Leftover) <= kMinLeftoverBytes);

constexpr std::size_t ClassOf(std::size_t iBytes) { return (iBytes + kGranule - 1) / kGranule - 1; }

// Every block has room for both links of a FreeBlock.
constexpr std::size_t BlockBytes(std::size_t iClass) {
    const std::size_t iBytes = (iClass + 1) * kGranule;
    return iBytes < sizeof(FreeBlock) ? sizeof(FreeBlock) : iBytes;
}

struct BatchSizes {
    std::size_t aBlocks[kClasses];
    constexpr BatchSizes() : aBlocks() {
        for (std::size_t i = 0; i < kClasses; ++i) aBlocks[i] = kBatchBytes / BlockBytes(i);
    }
};
constexpr BatchSizes kBatchBlocks;

enum class CacheState : unsigned char { kUnused, kAttached, kEnded };

// One thread's blocks. Only its own thread touches it, but for the two atomic counters, which
// the depot reads and writes under its lock.
struct ThreadCache {
    LoadedList aLoaded[kClasses];
    FreeBlock* apSpare[kClasses] = {};  // each empty or one full batch
    Region oRegion;
    // Blocks taken minus blocks given back by this thread; below 0 in a thread that releases
    // trees built elsewhere.
    std::int64_t iBlocks = 0;
    // The value of iBlocks at which no block may be in use in the whole process: see
    // ReleaseIfIdle. Set by the depot.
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
    Leftover* pLeftovers = nullptr;
    ThreadCache* pCaches = nullptr;
    std::size_t iCaches = 0;
    // What the threads whose cache ended left in use (their trees live on), and what they took
    // and gave back after it ended, with the region that served them.
    std::int64_t iEndedBlocks = 0;
    std::int64_t iEndedNodes = 0;
    Region oRegion;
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

template <typename List>
FreeBlock* PopBlock(List& rList, std::size_t iBlockBytes) {
    FreeBlock* pBlock = rList.pHead;
    Unpoison(pBlock, iBlockBytes);
    rList.pHead = pBlock->pNext;
    return pBlock;
}

template <typename List>
void PushBlock(List& rList, void* pBlock, std::size_t iBlockBytes) {
    auto* pFree = static_cast<FreeBlock*>(pBlock);
    pFree->pNext = rList.pHead;
    rList.pHead = pFree;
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

// ---- the depot (every function here runs with its lock held) -------------------------------

void UpdateStock(Depot& rDepot, std::size_t iClass) {
    const bool bStocked =
        rDepot.apBatches[iClass] != nullptr || rDepot.aLoose[iClass].pHead != nullptr;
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
    PushBlock(rLoose, pBlock, BlockBytes(iClass));
    if (++rLoose.iCount == kBatchBlocks.aBlocks[iClass]) {
        PutBatch(rDepot, iClass, rLoose.pHead);
        rLoose = FreeList{};
    }
    UpdateStock(rDepot, iClass);
}

void* TakeLoose(Depot& rDepot, std::size_t iClass) {
    FreeList& rLoose = rDepot.aLoose[iClass];
    if (rLoose.pHead == nullptr) rLoose = TakeBatch(rDepot, iClass);
    if (rLoose.pHead == nullptr) return nullptr;
    --rLoose.iCount;
    void* pBlock = PopBlock(rLoose, BlockBytes(iClass));
    UpdateStock(rDepot, iClass);
    return pBlock;
}

void DeleteSlab(SlabHeader* pSlab) {
    const std::size_t iBytes = pSlab->iBytes;
    Unpoison(pSlab, iBytes);
    if (iBytes < kLargeSlabBytes)
        ::operator delete(pSlab);
    else
        ::operator delete (pSlab, std::align_val_t{kLargeSlabBytes});
}

void EmptyLists(ThreadCache& rCache, std::size_t iRoom) {
    for (std::size_t i = 0; i < kClasses; ++i) {
        rCache.aLoaded[i] = LoadedList{nullptr, iRoom == 0 ? 0 : kBatchBlocks.aBlocks[i]};
        rCache.apSpare[i] = nullptr;
    }
}

// No block is in use, and no cache but pCaller's (if any) holds one.
void ReleaseAllSlabs(Depot& rDepot, ThreadCache* pCaller) {
    while (rDepot.pNewestSlab != nullptr) {
        SlabHeader* pPrevious = rDepot.pNewestSlab->pPrevious;
        DeleteSlab(rDepot.pNewestSlab);
        rDepot.pNewestSlab = pPrevious;
    }
    rDepot.pLeftovers = nullptr;
    rDepot.oRegion = Region{};
    for (std::size_t i = 0; i < kClasses; ++i) {
        rDepot.apBatches[i] = nullptr;
        rDepot.aLoose[i] = FreeList{};
        UpdateStock(rDepot, i);
    }
    if (pCaller != nullptr) {
        EmptyLists(*pCaller, 1);
        pCaller->oRegion = Region{};
    }
}

// ---- slabs and regions ----------------------------------------------------------------------

// Locks unless the caller holds the lock already (pLock null).
std::unique_lock<std::mutex> LockUnlessHeld(std::mutex* pLock) {
    return pLock != nullptr ? std::unique_lock<std::mutex>(*pLock) : std::unique_lock<std::mutex>();
}

void* NewSlab(std::size_t iBytes) {
    if (iBytes < kLargeSlabBytes) return ::operator new(iBytes);
    void* pSlab = ::operator new (iBytes, std::align_val_t{kLargeSlabBytes});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only advice: where huge pages are off or short, the slab is made of small pages.
    (void)madvise(pSlab, iBytes, MADV_HUGEPAGE);
#endif
    return pSlab;
}

// Gives rRegion a leftover or a new slab; on an exception nothing has changed.
XMLREADER_SLOW_PATH void Refresh(Region& rRegion, std::mutex* pLock) {
    Depot& rDepot = TheDepot();
    {
        const auto oGuard = LockUnlessHeld(pLock);
        if (Leftover* pLeftover = rDepot.pLeftovers) {
            Unpoison(pLeftover, sizeof(Leftover));
            rDepot.pLeftovers = pLeftover->pNext;
            rRegion.pFresh = reinterpret_cast<unsigned char*>(pLeftover);
            rRegion.pEnd = pLeftover->pEnd;
            Poison(pLeftover, sizeof(Leftover));
            return;
        }
    }
    const std::size_t iSlabBytes =
        rRegion.iNextSlabBytes == 0 ? kFirstSlabBytes : rRegion.iNextSlabBytes;
    auto* pSlab = static_cast<SlabHeader*>(NewSlab(iSlabBytes));
    pSlab->iBytes = iSlabBytes;
    {
        const auto oGuard = LockUnlessHeld(pLock);
        pSlab->pPrevious = rDepot.pNewestSlab;
        rDepot.pNewestSlab = pSlab;
    }
    rRegion.iNextSlabBytes = iSlabBytes < kLargeSlabBytes ? 2 * iSlabBytes : iSlabBytes;
    rRegion.pFresh = reinterpret_cast<unsigned char*>(pSlab) + kBlocksOffset;
    rRegion.pEnd = reinterpret_cast<unsigned char*>(pSlab) + iSlabBytes;
    Poison(rRegion.pFresh, static_cast<std::size_t>(rRegion.pEnd - rRegion.pFresh));
}

bool HasRoom(const Region& rRegion, std::size_t iBytes) {
    return static_cast<std::size_t>(rRegion.pEnd - rRegion.pFresh) >= iBytes;
}

void* Carve(Region& rRegion, std::size_t iBytes, std::mutex* pLock) {
    if (!HasRoom(rRegion, iBytes)) Refresh(rRegion, pLock);
    void* pBlock = rRegion.pFresh;
    rRegion.pFresh += iBytes;
    Unpoison(pBlock, iBytes);
    return pBlock;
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
    rCache.pNext = rDepot.pCaches;
    if (rDepot.pCaches != nullptr) rDepot.pCaches->pPrevious = &rCache;
    rDepot.pCaches = &rCache;
    ++rDepot.iCaches;
    rCache.iIdleAt.store(-rDepot.iEndedBlocks, std::memory_order_relaxed);
    EmptyLists(rCache, 1);
    rCache.eState = CacheState::kAttached;
}

void Detach(ThreadCache& rCache) {
    Depot& rDepot = TheDepot();
    const std::lock_guard<std::mutex> oGuard(rDepot.oLock);
    for (std::size_t i = 0; i < kClasses; ++i) {
        if (rCache.apSpare[i] != nullptr) PutBatch(rDepot, i, rCache.apSpare[i]);
        LoadedList& rLoaded = rCache.aLoaded[i];
        while (rLoaded.pHead != nullptr) PutLoose(rDepot, i, PopBlock(rLoaded, BlockBytes(i)));
    }
    EmptyLists(rCache, 0);
    Region& rRegion = rCache.oRegion;
    if (HasRoom(rRegion, kMinLeftoverBytes)) {
        auto* pLeftover = reinterpret_cast<Leftover*>(rRegion.pFresh);
        Unpoison(pLeftover, sizeof(Leftover));
        pLeftover->pNext = rDepot.pLeftovers;
        pLeftover->pEnd = rRegion.pEnd;
        Poison(pLeftover, sizeof(Leftover));
        rDepot.pLeftovers = pLeftover;
    }
    rRegion = Region{};
    rDepot.iEndedBlocks += rCache.iBlocks;
    rDepot.iEndedNodes += rCache.iNodes.load(std::memory_order_relaxed);
    rCache.iBlocks = 0;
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

// The cache's count reached its mark: no block may be in use anywhere. Checked under the lock,
// where the other caches and the ended threads' counts are known.
XMLREADER_SLOW_PATH void ReleaseIfIdle(ThreadCache& rCache) {
    Depot& rDepot = TheDepot();
    const std::lock_guard<std::mutex> oGuard(rDepot.oLock);
    rCache.iIdleAt.store(-rDepot.iEndedBlocks, std::memory_order_relaxed);
    if (rDepot.iCaches == 1 && rCache.iBlocks + rDepot.iEndedBlocks == 0)
        ReleaseAllSlabs(rDepot, &rCache);
}

// A thread whose cache ended is served by the depot, under its lock.
XMLREADER_SLOW_PATH void* AllocateEnded(std::size_t iClass) {
    Depot& rDepot = TheDepot();
    const std::lock_guard<std::mutex> oGuard(rDepot.oLock);
    void* pBlock = TakeLoose(rDepot, iClass);
    if (pBlock == nullptr) pBlock = Carve(rDepot.oRegion, BlockBytes(iClass), nullptr);
    ++rDepot.iEndedBlocks;
    return pBlock;
}

XMLREADER_SLOW_PATH void ReleaseEnded(void* pBlock, std::size_t iClass) {
    Depot& rDepot = TheDepot();
    const std::lock_guard<std::mutex> oGuard(rDepot.oLock);
    PutLoose(rDepot, iClass, pBlock);
    if (--rDepot.iEndedBlocks == 0 && rDepot.iCaches == 0) ReleaseAllSlabs(rDepot, nullptr);
}

// For an allocation that found the loaded list empty, and a spare or the depot to load it from,
// or the region too small.
XMLREADER_SLOW_PATH void* AllocateSlowly(std::size_t iClass) {
    ThreadCache& rCache = oThreadCache;
    if (rCache.eState == CacheState::kEnded) return AllocateEnded(iClass);
    if (rCache.eState == CacheState::kUnused) Attach(rCache);
    LoadedList& rLoaded = rCache.aLoaded[iClass];
    const std::size_t iBlockBytes = BlockBytes(iClass);
    if (rCache.apSpare[iClass] != nullptr) {
        rLoaded = LoadedList{rCache.apSpare[iClass], 0};
        rCache.apSpare[iClass] = nullptr;
    } else if (TheDepot().abStocked[iClass].load(std::memory_order_relaxed)) {
        Depot& rDepot = TheDepot();
        const std::lock_guard<std::mutex> oGuard(rDepot.oLock);
        const FreeList oBatch = TakeBatch(rDepot, iClass);
        rLoaded = LoadedList{oBatch.pHead, kBatchBlocks.aBlocks[iClass] - oBatch.iCount};
    }
    void* pBlock = nullptr;
    if (rLoaded.pHead != nullptr) {
        ++rLoaded.iRoom;
        pBlock = PopBlock(rLoaded, iBlockBytes);
    } else {
        pBlock = Carve(rCache.oRegion, iBlockBytes, &TheDepot().oLock);
    }
    ++rCache.iBlocks;
    return pBlock;
}

// For a release into a full loaded list: it becomes the spare, and a spare already there goes
// to the depot.
XMLREADER_SLOW_PATH void ReleaseSlowly(void* pBlock, std::size_t iClass) noexcept {
    ThreadCache& rCache = oThreadCache;
    if (rCache.eState == CacheState::kEnded) return ReleaseEnded(pBlock, iClass);
    if (rCache.eState == CacheState::kUnused) Attach(rCache);
    LoadedList& rLoaded = rCache.aLoaded[iClass];
    if (rLoaded.iRoom == 0) {
        if (rCache.apSpare[iClass] != nullptr) {
            Depot& rDepot = TheDepot();
            const std::lock_guard<std::mutex> oGuard(rDepot.oLock);
            PutBatch(rDepot, iClass, rCache.apSpare[iClass]);
        }
        rCache.apSpare[iClass] = rLoaded.pHead;
        rLoaded = LoadedList{nullptr, kBatchBlocks.aBlocks[iClass]};
    }
    --rLoaded.iRoom;
    PushBlock(rLoaded, pBlock, BlockBytes(iClass));
    if (--rCache.iBlocks == rCache.iIdleAt.load(std::memory_order_relaxed)) ReleaseIfIdle(rCache);
}

// The common cases, inline: a block from the thread's loaded list or, while a document is read
// for the first time, carved from its region.
inline void* Allocate(std::size_t iClass) {
    ThreadCache& rCache = oThreadCache;
    const std::size_t iBlockBytes = BlockBytes(iClass);
    LoadedList& rLoaded = rCache.aLoaded[iClass];
    if (rLoaded.pHead != nullptr) {
        ++rLoaded.iRoom;
        ++rCache.iBlocks;
        return PopBlock(rLoaded, iBlockBytes);
    }
    Region& rRegion = rCache.oRegion;
    if (rCache.apSpare[iClass] == nullptr && HasRoom(rRegion, iBlockBytes) &&
        !TheDepot().abStocked[iClass].load(std::memory_order_relaxed)) {
        ++rCache.iBlocks;
        return Carve(rRegion, iBlockBytes, nullptr);  // never refreshes here
    }
    return AllocateSlowly(iClass);
}

inline void Release(void* pBlock, std::size_t iClass) noexcept {
    ThreadCache& rCache = oThreadCache;
    LoadedList& rLoaded = rCache.aLoaded[iClass];
    if (rLoaded.iRoom == 0) return ReleaseSlowly(pBlock, iClass);
    --rLoaded.iRoom;
    PushBlock(rLoaded, pBlock, BlockBytes(iClass));
    if (--rCache.iBlocks == rCache.iIdleAt.load(std::memory_order_relaxed)) ReleaseIfIdle(rCache);
}

}  // namespace

namespace XMLreaderStorage {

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
