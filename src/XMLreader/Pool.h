// SPDX-License-Identifier: MIT
// The allocation of nodes and of small table blocks (XMLreaderPool.cpp). Not part of the API:
// include XMLreader.h instead.
#ifndef XMLREADER_POOL_H
#define XMLREADER_POOL_H

#include <cstddef>
#include <new>

namespace XMLreaderStorage {

// Blocks of up to kPoolMaxBytes come from a shared pool of slabs, in size classes of
// kPoolGranule bytes. iBytes is between 1 and kPoolMaxBytes, and a block is released with the
// size it was taken with. The classes are defined here alone: the tables size their blocks to
// fill a class.
constexpr std::size_t kPoolGranule = 8;
constexpr std::size_t kPoolMaxBytes = 256;
constexpr std::size_t kPoolClasses = kPoolMaxBytes / kPoolGranule;
static_assert(kPoolMaxBytes % kPoolGranule == 0);

// The size of the block that a request of iBytes gets: rounded up to whole granules.
constexpr std::size_t PoolRoundUp(std::size_t iBytes) {
    return (iBytes + kPoolGranule - 1) / kPoolGranule * kPoolGranule;
}

void* PoolAllocate(std::size_t iBytes);
void PoolRelease(void* pBlock, std::size_t iBytes) noexcept;

// Blocks of kHugeBytes or more are aligned to that size and, on Linux, advised for transparent
// huge pages: a large table then costs one page fault and one TLB entry per 2 MiB, and a
// lookup of a random slot of it no page walk.
constexpr std::size_t kHugeBytes = std::size_t{2} << 20;
void* AllocateHuge(std::size_t iBytes);
void ReleaseHuge(void* pBlock) noexcept;

// Any size: from the pool when it is small enough, otherwise from operator new.
inline void* AllocateBytes(std::size_t iBytes) {
    if (iBytes <= kPoolMaxBytes) return PoolAllocate(iBytes);
    return iBytes < kHugeBytes ? ::operator new(iBytes) : AllocateHuge(iBytes);
}
inline void ReleaseBytes(void* pBlock, std::size_t iBytes) noexcept {
    if (iBytes <= kPoolMaxBytes)
        PoolRelease(pBlock, iBytes);
    else if (iBytes < kHugeBytes)
        ::operator delete(pBlock);
    else
        ReleaseHuge(pBlock);
}

}  // namespace XMLreaderStorage

#endif  // XMLREADER_POOL_H
