// SPDX-License-Identifier: MIT
// The mappings of huge blocks on Linux: whole pages, aligned to kHugeBytes and advised for
// huge pages (elsewhere they come from operator new). Internal: included by
// storage/Pool.cpp alone.
#ifndef XMLREADER_POOL_HUGE_PAGES_H
#define XMLREADER_POOL_HUGE_PAGES_H

#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "storage/Pool.h"

namespace XMLreaderStorage {

#if defined(__linux__)
// NOLINTBEGIN(misc-definitions-in-headers): internal, included by storage/Pool.cpp alone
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
// NOLINTEND(misc-definitions-in-headers)
#endif

}  // namespace XMLreaderStorage

#endif  // XMLREADER_POOL_HUGE_PAGES_H
