// SPDX-License-Identifier: MIT
#include "storage/NameIds.h"

#include <mutex>
#include <type_traits>

namespace XMLreaderStorage {

namespace NameIdTable {

// Synchronisation: lookups take no lock. A slot holds 0 (free) or an id + 1, and changes once,
// from 0, by a release store made after the id's record was written; a lookup reads it with an
// acquire load, so whoever sees the id also sees its record, which never changes again. The
// keys that choose the home slots are copied in once, before the first id, and published by
// the release store of bKeysSet: a lookup that finds it false knows that no id exists yet.
// Insertions are rare (once per name per process) and take oInsertion; under it they look at
// the window again, since another thread may have just added the name or taken the slot.
// Everything here is zero-initialised static storage with trivial or constexpr constructors,
// ready before any initialiser runs (a reader may be used from another file's initialiser).
std::atomic<std::uint8_t> aSlots[kSlots];
IdRecord aRecords[kNameIds];
HashKeys oKeys;               // written once under oInsertion, before bKeysSet
std::atomic<bool> bKeysSet;   // false until then
std::atomic<bool> bAllGiven;  // a hint that spares the lock once no id is left

namespace {
std::size_t iIdsGiven = 0;  // under oInsertion
std::mutex oInsertion;
}  // namespace

static_assert(std::is_trivially_default_constructible_v<IdRecord> &&
              std::is_trivially_default_constructible_v<HashKeys>);
static_assert(kNameIds < 0xFF, "a slot holds an id + 1 in one byte");

unsigned Insert(std::string_view sName, const NameWords& rWords) {
    const std::lock_guard<std::mutex> oLock(oInsertion);
    if (!bKeysSet.load(std::memory_order_relaxed)) {
        oKeys = ProcessHashKeys();
        bKeysSet.store(true, std::memory_order_release);
    }
    const std::size_t iHome = HomeSlot(rWords, sName.size());
    for (std::size_t i = 0; i < kIdWindow; ++i) {
        std::atomic<std::uint8_t>& rSlot = aSlots[(iHome + i) % kSlots];
        const unsigned iSlot = rSlot.load(std::memory_order_relaxed);  // stored under the lock
        if (iSlot != 0) {
            if (Holds(aRecords[iSlot - 1], rWords, sName.size())) return iSlot - 1;
            continue;
        }
        if (iIdsGiven == kNameIds) return kNoNameId;
        const std::size_t iId = iIdsGiven++;
        if (iIdsGiven == kNameIds) bAllGiven.store(true, std::memory_order_relaxed);
        IdRecord& rRecord = aRecords[iId];
        rRecord.oWords = rWords;
        rRecord.iLength = static_cast<unsigned char>(sName.size());
        if (!sName.empty()) std::memcpy(rRecord.aName, sName.data(), sName.size());
        rSlot.store(static_cast<std::uint8_t>(iId + 1), std::memory_order_release);
        return static_cast<unsigned>(iId);
    }
    return kNoNameId;
}

}  // namespace NameIdTable

std::string_view IdName(unsigned iId) {
    const NameIdTable::IdRecord& rRecord = NameIdTable::aRecords[iId];
    return {rRecord.aName, rRecord.iLength};
}

}  // namespace XMLreaderStorage
