// SPDX-License-Identifier: MIT
// A hash table from (owner, name) to a number, for XMLreaderSelect: the fields a value or an
// element of a record may stand for, the value names of a record, and the children of an element
// by name. The owner is a small number of the caller's (an element, a step of a path), so that
// one table serves a whole record. Open addressing with linear probing, at most half full; the
// names are kept in one block. The hash is keyed with a seed drawn once a process, so that an
// input cannot choose names that all fall on one slot. Clear costs what the table held, not what
// it once grew to: a record of many names followed by small ones keeps no large table.
#ifndef XMLREADER_TOOLS_NAME_TABLE_H
#define XMLREADER_TOOLS_NAME_TABLE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace xmlreader::detail {

class NameTable {
public:
    static constexpr std::uint32_t kMissing = UINT32_MAX;

    NameTable() { Reset(kFirstSlots); }

    // The number stored for (iOwner, sName), or kMissing.
    std::uint32_t Find(std::uint32_t iOwner, std::string_view sName) const {
        const std::uint64_t iHash = Hash(iOwner, sName);
        const auto iTag = static_cast<std::uint32_t>(iHash >> 32);
        for (std::size_t i = iHash & iMask;; i = (i + 1) & iMask) {
            const Slot& rSlot = vSlots[i];
            if (rSlot.iEntry == 0) return kMissing;
            if (rSlot.iTag != iTag) continue;
            const Entry& rEntry = vEntries[rSlot.iEntry - 1];
            if (rEntry.iOwner == iOwner && NameOf(rEntry) == sName) return rEntry.iValue;
        }
    }
    // Stores iValue for (iOwner, sName) unless a number is stored for it already; answers the
    // number stored, iValue or the earlier one.
    std::uint32_t Insert(std::uint32_t iOwner, std::string_view sName, std::uint32_t iValue);
    // Forgets every name.
    void Clear();
    std::size_t Size() const { return vEntries.size(); }
    // The bytes of the names held.
    std::size_t NameBytes() const { return sNames.size(); }

private:
    struct Slot {
        std::uint32_t iTag;    // the hash's high half
        std::uint32_t iEntry;  // 1 + the index in vEntries; 0: empty
    };
    struct Entry {
        std::uint64_t iHash;
        std::size_t iNameBegin;
        std::uint32_t iNameBytes;
        std::uint32_t iOwner;
        std::uint32_t iValue;
    };
    static constexpr std::size_t kFirstSlots = 16;

    std::string_view NameOf(const Entry& rEntry) const {
        return std::string_view(sNames).substr(rEntry.iNameBegin, rEntry.iNameBytes);
    }
    void Reset(std::size_t iSlots);
    void Place(std::uint32_t iEntry);

    // A keyed hash of the owner and the name: two words of the name at a time, each mixed with a
    // secret through a 64 x 64 to 128-bit product, as fast hashes for short keys do.
    static std::uint64_t Hash(std::uint32_t iOwner, std::string_view sName) {
        const char* p = sName.data();
        std::size_t iLeft = sName.size();
        std::uint64_t iState = kSeed[0] ^ (static_cast<std::uint64_t>(iOwner) << 32 | iLeft);
        while (iLeft > 16) {
            iState = Mix(Load8(p) ^ kSeed[1], Load8(p + 8) ^ iState);
            p += 16;
            iLeft -= 16;
        }
        std::uint64_t iA = 0;
        std::uint64_t iB = 0;
        if (iLeft > 8) {
            iA = Load8(p);
            iB = Load8(p + iLeft - 8);
        } else if (iLeft >= 4) {
            iA = Load4(p);
            iB = Load4(p + iLeft - 4);
        } else if (iLeft > 0) {
            iA = static_cast<std::uint64_t>(Byte(p[0])) << 16 |
                 static_cast<std::uint64_t>(Byte(p[iLeft / 2])) << 8 | Byte(p[iLeft - 1]);
        }
        return Mix(iA ^ kSeed[2], iB ^ iState ^ kSeed[3]);
    }
    static std::uint64_t Mix(std::uint64_t iA, std::uint64_t iB) {
        __extension__ using Wide = unsigned __int128;
        const Wide iProduct = static_cast<Wide>(iA) * iB;
        return static_cast<std::uint64_t>(iProduct) ^ static_cast<std::uint64_t>(iProduct >> 64);
    }
    static std::uint64_t Load8(const char* p) {
        std::uint64_t iWord = 0;
        std::memcpy(&iWord, p, sizeof iWord);
        return iWord;
    }
    static std::uint64_t Load4(const char* p) {
        std::uint32_t iWord = 0;
        std::memcpy(&iWord, p, sizeof iWord);
        return iWord;
    }
    static unsigned Byte(char c) { return static_cast<unsigned char>(c); }

    // Drawn from the system's random source when the program starts.
    static const std::uint64_t kSeed[4];

    std::vector<Slot> vSlots;
    std::size_t iMask = 0;
    std::vector<Entry> vEntries;
    std::string sNames;
};

}  // namespace xmlreader::detail

#endif  // XMLREADER_TOOLS_NAME_TABLE_H
