// SPDX-License-Identifier: MIT
// Process-wide one-byte ids for short element names. Internal to the library.
//
// Records repeat a few element names millions of times, so each name of up to kMaxIdNameBytes
// gets an id the first time it is stored, and the element tables keep the id instead of the
// name. There are kNameIds of them for the life of the process; a name that comes after they
// have run out, or whose few candidate slots are taken, has none and is kept in full. A name
// that has an id keeps it, and one that was refused one is refused for good, so a name has an
// id in every table or in none. Safe to call from any number of threads.
#ifndef XMLREADER_NAME_IDS_H
#define XMLREADER_NAME_IDS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "storage/Hash.h"

namespace XMLreaderStorage {

constexpr std::size_t kNameIds = 253;  // ids 0 .. 252: the element table uses the other bytes
constexpr unsigned kNoNameId = 0xFF;
constexpr std::size_t kMaxIdNameBytes = 16;

// The id of sName, or kNoNameId. With bAdd a name without one gets one, when one is left. Costs
// at most kIdWindow slot comparisons whatever names came before. Inline: it runs for every value
// stored and looked up.
inline unsigned NameId(std::string_view sName, bool bAdd);

// The name of an id that NameId returned.
std::string_view IdName(unsigned iId);

// ---- the lookup, inline; the table and the insertion are in NameIds.cpp -----------------------

namespace NameIdTable {

// A name of up to 16 bytes in two words: its first and its last eight bytes, which overlap (or
// four and four; or the bytes themselves). With the length they tell names apart exactly.
struct NameWords {
    std::uint64_t iFront;
    std::uint64_t iBack;
};

struct IdRecord {
    NameWords oWords;
    unsigned char iLength;
    char aName[kMaxIdNameBytes];
};

// A name's slot is one of kIdWindow slots from its home slot, which the process's keys choose:
// a lookup compares at most kIdWindow names, even when every slot near its home is taken.
constexpr unsigned kSlotBits = 10;  // 1024 slots for 253 ids: windows are seldom full
constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
constexpr std::size_t kIdWindow = 8;

// See NameIds.cpp for how these are shared between threads.
extern std::atomic<std::uint8_t> aSlots[kSlots];
extern IdRecord aRecords[kNameIds];
extern HashKeys oKeys;
extern std::atomic<bool> bKeysSet;
extern std::atomic<bool> bAllGiven;

unsigned Insert(std::string_view sName, const NameWords& rWords);

inline NameWords LoadName(std::string_view sName) {
    NameWords oWords{};
    const char* const p = sName.data();
    const std::size_t iLength = sName.size();
    if (iLength >= 8) {
        std::memcpy(&oWords.iFront, p, 8);
        std::memcpy(&oWords.iBack, p + iLength - 8, 8);
    } else if (iLength >= 4) {
        std::uint32_t iFront = 0;
        std::uint32_t iBack = 0;
        std::memcpy(&iFront, p, 4);
        std::memcpy(&iBack, p + iLength - 4, 4);
        oWords.iFront = iFront;
        oWords.iBack = iBack;
    } else {
        for (std::size_t i = 0; i < iLength; ++i)
            oWords.iFront |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    }
    return oWords;
}

inline bool Holds(const IdRecord& rRecord, const NameWords& rWords, std::size_t iLength) {
    return rRecord.iLength == iLength && rRecord.oWords.iFront == rWords.iFront &&
           rRecord.oWords.iBack == rWords.iBack;
}

// A cheap keyed mix of a short name, for choosing its slot among a few: two independent
// multiplications, whose top bits are the best mixed.
inline std::uint64_t MixName(const NameWords& rWords, std::size_t iLength, const HashKeys& rKeys) {
    return (rWords.iFront ^ rKeys.iKey0) * 0x9E3779B97F4A7C15U ^
           ((rWords.iBack ^ rKeys.iKey1) + iLength) * 0xC2B2AE3D27D4EB4FU;
}
inline std::size_t HomeSlot(const NameWords& rWords, std::size_t iLength) {
    return static_cast<std::size_t>(MixName(rWords, iLength, oKeys) >> (64 - kSlotBits));
}

}  // namespace NameIdTable

inline unsigned NameId(std::string_view sName, bool bAdd) {
    using namespace NameIdTable;
    const std::size_t iLength = sName.size();
    if (iLength > kMaxIdNameBytes) return kNoNameId;
    const NameWords oWords = LoadName(sName);
    if (!bKeysSet.load(std::memory_order_acquire)) return bAdd ? Insert(sName, oWords) : kNoNameId;
    const std::size_t iHome = HomeSlot(oWords, iLength);
    for (std::size_t i = 0; i < kIdWindow; ++i) {
        const unsigned iSlot = aSlots[(iHome + i) % kSlots].load(std::memory_order_acquire);
        if (iSlot == 0) {
            if (!bAdd || bAllGiven.load(std::memory_order_relaxed)) return kNoNameId;
            return Insert(sName, oWords);
        }
        if (Holds(aRecords[iSlot - 1], oWords, iLength)) return iSlot - 1;
    }
    return kNoNameId;
}

}  // namespace XMLreaderStorage

#endif  // XMLREADER_NAME_IDS_H
