// SPDX-License-Identifier: MIT
// The small form of an element table: a few packed entries in one pool block, found by a
// scan that a mask of the names held mostly skips. Internal: included by ElementTable.cpp
// alone.
#ifndef XMLREADER_SMALL_TABLE_H
#define XMLREADER_SMALL_TABLE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

#include "XMLreader/detail/ElementTable.h"
#include "storage/ElementEntry.h"
#include "storage/Pool.h"

namespace XMLreaderStorage {

// The entries follow this header. The capacity counts whole pool granules, so that a block
// fills its size class.
struct ElementTable::Small {
    std::uint16_t iUsed;
    std::uint8_t iGranules;
    std::uint8_t iCount;
    std::uint32_t wNames;  // the bit of every name held

    std::size_t Cap() const { return std::size_t{iGranules} * kPoolGranule; }
    std::size_t BlockBytes() const { return sizeof(Small) + Cap(); }
    unsigned char* Bytes() { return reinterpret_cast<unsigned char*>(this + 1); }
    const unsigned char* Bytes() const { return reinterpret_cast<const unsigned char*>(this + 1); }

    // iCap is a multiple of kPoolGranule of at most kSmallMaxBytes.
    static Small* New(std::size_t iCap) {
        static_assert(kSmallMaxBytes % kPoolGranule == 0 && kSmallMaxBytes / kPoolGranule <= 0xFF &&
                      kSmallMaxEntries <= 0xFF);
        static_assert(sizeof(Small) == 8 && alignof(Small) <= kPoolGranule);
        void* pMemory = AllocateBytes(sizeof(Small) + iCap);
        return new (pMemory) Small{0, static_cast<std::uint8_t>(iCap / kPoolGranule), 0, 0};
    }
    void Release() noexcept {
        const std::size_t iBytes = BlockBytes();
        this->~Small();
        ReleaseBytes(this, iBytes);
    }

    // Offset of the entry for the name, or npos.
    std::size_t Locate(const NameKey& rKey) const {
        const unsigned char* const pBegin = Bytes();
        const unsigned char* const pEnd = pBegin + iUsed;
        for (const unsigned char* pIn = pBegin; pIn < pEnd; SkipEntry(pIn))
            if (rKey.Matches(pIn)) return static_cast<std::size_t>(pIn - pBegin);
        return std::string_view::npos;
    }
};

// NOLINTBEGIN(misc-definitions-in-headers): internal, included by ElementTable.cpp alone
namespace {
constexpr std::size_t kFirstOwnBytes = 56;  // a table filled without a scratch starts at 64 bytes
static_assert(kFirstOwnBytes % kPoolGranule == 0);

// The capacity for a small block that must hold iMin bytes: at least twice the old one, so that
// a table that keeps growing is copied a bounded number of times per byte.
std::size_t GrownCap(std::size_t iOldCap, std::size_t iMin, std::size_t iMax) {
    return PoolRoundUp(std::min(std::max({iMin, 2 * iOldCap, kFirstOwnBytes}), iMax));
}
}  // namespace
// NOLINTEND(misc-definitions-in-headers)

}  // namespace XMLreaderStorage

#endif  // XMLREADER_SMALL_TABLE_H
