// SPDX-License-Identifier: MIT
// The count of live nodes behind NodeCount, kept in each thread's cache and, for threads
// whose cache ended, in the depot. Internal: included by storage/Pool.cpp alone.
#ifndef XMLREADER_POOL_NODE_COUNT_H
#define XMLREADER_POOL_NODE_COUNT_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "storage/PoolDepot.h"
#include "storage/PoolPaths.h"
#include "storage/PoolThreadCache.h"

namespace XMLreaderStorage {

// NOLINTBEGIN(misc-definitions-in-headers): internal, included by storage/Pool.cpp alone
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
// NOLINTEND(misc-definitions-in-headers)

}  // namespace XMLreaderStorage

#endif  // XMLREADER_POOL_NODE_COUNT_H
