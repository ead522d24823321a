// SPDX-License-Identifier: MIT
// The allocation of nodes and of small table blocks (storage/Pool.cpp). Not part of the API:
// include XMLreader.h instead.
#ifndef XMLREADER_POOL_H
#define XMLREADER_POOL_H

#include <cstddef>
#include <cstring>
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

// Blocks of kHugeBytes or more are aligned to that size, zeroed, and on Linux mapped on their
// own and advised for transparent huge pages: a large table then costs one page fault and one
// TLB entry per 2 MiB, and a lookup of a random slot of it no page walk. A resize moves the
// pages to a larger mapping instead of copying the bytes, so an area that doubles again and
// again costs the fresh pages of its last size alone.
constexpr std::size_t kHugeBytes = std::size_t{2} << 20;
void* AllocateHuge(std::size_t iBytes);
// The block with its first min(old, new) bytes kept, maybe moved; on an exception it is as it
// was. Both sizes are kHugeBytes or more.
void* ResizeHuge(void* pBlock, std::size_t iOldBytes, std::size_t iNewBytes);
void ReleaseHuge(void* pBlock, std::size_t iBytes) noexcept;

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
        ReleaseHuge(pBlock, iBytes);
}
// A block of iNewBytes that starts with the first iKeptBytes of pBlock (at most either size),
// which it replaces; on an exception nothing has changed.
inline void* ResizeBytes(void* pBlock, std::size_t iOldBytes, std::size_t iNewBytes,
                         std::size_t iKeptBytes) {
    if (iOldBytes >= kHugeBytes && iNewBytes >= kHugeBytes)
        return ResizeHuge(pBlock, iOldBytes, iNewBytes);
    void* pNew = AllocateBytes(iNewBytes);
    std::memcpy(pNew, pBlock, iKeptBytes);
    ReleaseBytes(pBlock, iOldBytes);
    return pNew;
}

}  // namespace XMLreaderStorage

#endif  // XMLREADER_POOL_H
