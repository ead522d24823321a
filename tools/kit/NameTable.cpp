// SPDX-License-Identifier: MIT
#include "kit/NameTable.h"

#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <chrono>

namespace xmlreader::detail {

namespace {

std::array<std::uint64_t, 4> DrawSeed() {
    std::array<std::uint64_t, 4> aSeed{};
    // GRND_NONBLOCK makes the call fail rather than wait; a failed or short draw falls through to
    // the mixing below.
    if (getrandom(aSeed.data(), sizeof aSeed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof aSeed))
        return aSeed;
    // No random source yet (early boot): the clock and the process still differ run to run.
    const auto iNow =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::uint64_t iState = iNow ^ static_cast<std::uint64_t>(getpid()) << 32;
    for (std::uint64_t& rWord : aSeed) {
        // splitmix64: each word well mixed from the one state.
        iState += 0x9E3779B97F4A7C15ULL;
        std::uint64_t iWord = iState;
        iWord = (iWord ^ (iWord >> 30)) * 0xBF58476D1CE4E5B9ULL;
        iWord = (iWord ^ (iWord >> 27)) * 0x94D049BB133111EBULL;
        rWord = iWord ^ (iWord >> 31);
    }
    return aSeed;
}

const std::array<std::uint64_t, 4> kDrawn = DrawSeed();

}  // namespace

// Must stay below kDrawn: within one file such objects are initialised in order of definition, and
// the seed would otherwise be copied as zeros.
const std::uint64_t NameTable::kSeed[4] = {kDrawn[0], kDrawn[1], kDrawn[2], kDrawn[3]};

std::uint32_t NameTable::Insert(std::uint32_t iOwner, std::string_view sName,
                                std::uint32_t iValue) {
    const std::uint32_t iFound = Find(iOwner, sName);
    if (iFound != kMissing) return iFound;
    // Grows before adding, so half the slots stay empty and the probes in Find and Place end. With
    // 16 slots the ninth name makes 18 > 16, and the table doubles to 32.
    if (2 * (vEntries.size() + 1) > vSlots.size()) {
        vSlots.assign(2 * vSlots.size(), Slot{0, 0});
        iMask = vSlots.size() - 1;
        for (std::uint32_t i = 0; i < vEntries.size(); ++i) Place(i);
    }
    // The name's start is the length of sNames before the append, and Place reads the new entry,
    // so these three steps keep this order.
    vEntries.push_back({Hash(iOwner, sName), sNames.size(),
                        static_cast<std::uint32_t>(sName.size()), iOwner, iValue});
    sNames.append(sName);
    Place(static_cast<std::uint32_t>(vEntries.size() - 1));
    return iValue;
}

void NameTable::Clear() {
    // A table much larger than what it held is made small again, so that clearing costs what
    // was held.
    const std::size_t iHeld = vEntries.size();
    vEntries.clear();
    sNames.clear();
    // 257 names grow the table to 1024 slots. Clearing them keeps it, as 1024 is under 8 * 257;
    // clearing 100 names later shrinks it to 16.
    if (vSlots.size() > kFirstSlots && vSlots.size() > 8 * iHeld) {
        Reset(kFirstSlots);
        sNames.shrink_to_fit();
        vEntries.shrink_to_fit();
    } else {
        vSlots.assign(vSlots.size(), Slot{0, 0});
    }
}

void NameTable::Reset(std::size_t iSlots) {
    // The swap releases the old storage, which assign would keep. iSlots must be a power of two
    // for the mask to work.
    std::vector<Slot>(iSlots, Slot{0, 0}).swap(vSlots);
    iMask = iSlots - 1;
}

void NameTable::Place(std::uint32_t iEntry) {
    const std::uint64_t iHash = vEntries[iEntry].iHash;
    std::size_t i = iHash & iMask;
    while (vSlots[i].iEntry != 0) i = (i + 1) & iMask;
    // The low bits chose the slot, so the high half as tag tells colliding names apart.
    vSlots[i] = {static_cast<std::uint32_t>(iHash >> 32), iEntry + 1};
}

}  // namespace xmlreader::detail
