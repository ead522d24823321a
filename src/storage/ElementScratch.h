// SPDX-License-Identifier: MIT
// What an ElementScratch (ElementTable.h) holds for the tables filled with it: the state word
// of the block it lends, and the names it remembers. Internal: included by ElementTable.cpp
// alone.
#ifndef XMLREADER_ELEMENT_SCRATCH_H
#define XMLREADER_ELEMENT_SCRATCH_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "XMLreader/detail/ElementTable.h"
#include "storage/ElementEntry.h"
#include "storage/Hash.h"
#include "storage/NameIds.h"

namespace XMLreaderStorage {

// What the scratch remembers of a name: the one set at each of the first kPositions positions
// of a hashed table, since the next record mostly sets the same name there; and the last one of
// each of kCachedNames slots chosen by the name itself, for records whose names come in another
// order each time. A name found either way needs neither its id looked up nor its hash computed,
// only a comparison. The slots are chosen with the process's keys, and a name that misses only
// costs the lookup it would have cost anyway.
struct ElementTable::RememberedName {
    static constexpr std::size_t kPositions = 1024;
    static constexpr unsigned kCachedNameBits = 12;
    static constexpr std::size_t kCachedNames = std::size_t{1} << kCachedNameBits;
    static constexpr std::size_t kAll = kPositions + kCachedNames;
    static constexpr std::size_t kMaxBytes = kShortBytes;

    std::uint64_t iHash;
    std::uint32_t iId;
    std::uint32_t iLength;  // above kMaxBytes: nothing remembered
    char aName[kMaxBytes];

    bool Holds(std::string_view sName) const {
        return iLength == sName.size() && SameShortBytes(aName, sName.data(), sName.size());
    }
    void Remember(std::string_view sName, const NameKey& rKey) {
        iHash = rKey.Hash();
        iId = rKey.iId;
        iLength = static_cast<std::uint32_t>(sName.size());
        if (!sName.empty()) std::memcpy(aName, sName.data(), sName.size());
    }
    static std::size_t CachedSlot(std::string_view sName) {
        const std::uint64_t iMix =
            NameIdTable::MixName(NameIdTable::LoadName(sName), sName.size(), ProcessHashKeys());
        return kPositions + static_cast<std::size_t>(iMix >> (64 - kCachedNameBits));
    }
};

// A scratch's block is its Small block behind one word of state: whether it is lent, and whether
// the scratch is gone, in which case the borrower releases the whole when it gives it back.
// NOLINTBEGIN(misc-definitions-in-headers): internal, included by ElementTable.cpp alone
namespace {
enum ScratchState : std::uint64_t { kScratchFree, kScratchLent, kScratchOrphaned };
constexpr std::size_t kScratchStateBytes = sizeof(std::uint64_t);
}  // namespace
// NOLINTEND(misc-definitions-in-headers)

}  // namespace XMLreaderStorage

#endif  // XMLREADER_ELEMENT_SCRATCH_H
