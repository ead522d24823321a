// SPDX-License-Identifier: MIT
// The packed entries of an element table: how a (name, value) pair is encoded, and the key
// that finds a name among the entries. Internal: included by ElementTable.cpp alone.
#ifndef XMLREADER_ELEMENT_ENTRY_H
#define XMLREADER_ELEMENT_ENTRY_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "XMLreader/detail/Bytes.h"
#include "XMLreader/detail/ElementTable.h"
#include "storage/Hash.h"
#include "storage/NameIds.h"

namespace XMLreaderStorage {

// An entry is (name, length, value). The name is its id (NameIds.h) in one byte, or
// kInlineName and then (length, name). A length below 255 takes one byte; a longer one is the
// byte 255 and then the length's own bytes. In a hashed table a replaced entry stays where it
// was, its first byte marking it dead, until the area is compacted.

// NOLINTBEGIN(misc-definitions-in-headers): internal, included by ElementTable.cpp alone
namespace {

constexpr unsigned kInlineName = kNoNameId;
constexpr unsigned kDeadInline = 0xFE;
constexpr unsigned kDeadId = 0xFD;
static_assert(kInlineName == 0xFF && kNameIds <= kDeadId, "ids and markers share the first byte");
constexpr unsigned char kLongLength = 0xFF;

std::size_t EncodedLength(std::size_t iLength) {
    return iLength < kLongLength ? 1 : 1 + sizeof iLength;
}

inline unsigned char* Encode(unsigned char* pOut, std::string_view sText) {
    const std::size_t iLength = sText.size();
    if (iLength < kLongLength) {
        *pOut++ = static_cast<unsigned char>(iLength);
    } else {
        *pOut++ = kLongLength;
        std::memcpy(pOut, &iLength, sizeof iLength);
        pOut += sizeof iLength;
    }
    CopyBytes(pOut, sText.data(), iLength);
    return pOut + iLength;
}

// Reads one length at pIn and moves pIn past it.
inline std::size_t DecodeLength(const unsigned char*& pIn) {
    std::size_t iLength = *pIn++;
    if (iLength == kLongLength) {
        std::memcpy(&iLength, pIn, sizeof iLength);
        pIn += sizeof iLength;
    }
    return iLength;
}

// Reads one length-prefixed string at pIn and moves pIn past it.
inline std::string_view Decode(const unsigned char*& pIn) {
    const std::size_t iLength = DecodeLength(pIn);
    std::string_view sText(reinterpret_cast<const char*>(pIn), iLength);
    pIn += iLength;
    return sText;
}

bool IsInline(unsigned iFirst) { return iFirst == kInlineName || iFirst == kDeadInline; }
bool IsDead(unsigned iFirst) { return iFirst == kDeadInline || iFirst == kDeadId; }

inline unsigned char* EncodeName(unsigned char* pOut, unsigned iId, std::string_view sName) {
    *pOut++ = static_cast<unsigned char>(iId);
    return iId == kInlineName ? Encode(pOut, sName) : pOut;
}

// The name of the live entry at pIn; moves pIn past it.
std::string_view DecodeName(const unsigned char*& pIn) {
    const unsigned iId = *pIn++;
    return iId == kInlineName ? Decode(pIn) : IdName(iId);
}

// Moves pIn past the entry's name, live or dead.
void SkipName(const unsigned char*& pIn) {
    if (IsInline(*pIn++)) pIn += DecodeLength(pIn);
}

void SkipEntry(const unsigned char*& pIn) {
    SkipName(pIn);
    pIn += DecodeLength(pIn);
}

// Whether the live entries at pA and pB hold the same name. A name is encoded alike wherever it
// is stored, since it has an id in every table or in none.
bool SameName(const unsigned char* pA, const unsigned char* pB) {
    if (*pA != *pB) return false;
    if (*pA != kInlineName) return true;
    ++pA;
    ++pB;
    return Decode(pA) == Decode(pB);
}

// A bit for a name without an id in a small table's mask: names that share no bit with the
// mask are not there. The first two bytes, the last and the length, mixed by a multiplication,
// so that the few names of a record rarely share a bit. Names that do share one cost a scan of
// at most kSmallMaxEntries entries.
std::uint32_t NameBit(std::string_view sName) {
    if (sName.empty()) return 1;
    const std::uint64_t iFirst = static_cast<unsigned char>(sName.front());
    const std::uint64_t iSecond = sName.size() > 1 ? static_cast<unsigned char>(sName[1]) : 0;
    const std::uint64_t iLast = static_cast<unsigned char>(sName.back());
    const std::uint64_t iKey = iFirst | iSecond << 8 | iLast << 16 | (sName.size() & 0xFFU) << 24;
    return std::uint32_t{1} << ((iKey * 0x9E3779B97F4A7C15U) >> 59);
}

std::uint64_t IdHash(unsigned iId) { return MixBits(iId ^ ProcessHashKeys().iKey0); }

// The hash of the live entry at pIn's name, as NameKey::Hash gives it for the same name.
std::uint64_t EntryHash(const unsigned char* pIn) {
    if (*pIn != kInlineName) return IdHash(*pIn);
    ++pIn;
    return KeyedHash(Decode(pIn), ProcessHashKeys());
}

// Whether the iLength bytes at pA and pB are the same, for iLength up to kShortBytes: a few
// word comparisons, which overlap, instead of a call.
constexpr std::size_t kShortBytes = 24;
bool SameShortBytes(const char* pA, const char* pB, std::size_t iLength) {
    auto Word = [](const char* p) {
        std::uint64_t i = 0;
        std::memcpy(&i, p, sizeof i);
        return i;
    };
    auto Half = [](const char* p) {
        std::uint32_t i = 0;
        std::memcpy(&i, p, sizeof i);
        return i;
    };
    if (iLength >= 8) {
        const std::size_t iMiddle = iLength > 16 ? 8 : 0;
        return Word(pA) == Word(pB) && Word(pA + iMiddle) == Word(pB + iMiddle) &&
               Word(pA + iLength - 8) == Word(pB + iLength - 8);
    }
    if (iLength >= 4)
        return Half(pA) == Half(pB) && Half(pA + iLength - 4) == Half(pB + iLength - 4);
    for (std::size_t i = 0; i < iLength; ++i)
        if (pA[i] != pB[i]) return false;
    return true;
}

}  // namespace
// NOLINTEND(misc-definitions-in-headers)

// A name as the entries hold it, with its bit in a small table's mask.
struct ElementTable::NameKey {
    NameKey(std::string_view sText, bool bAdd)
        : sName(sText),
          iId(NameId(sText, bAdd)),
          wBit(iId == kInlineName ? NameBit(sText) : std::uint32_t{1} << (iId % 32)) {}

    std::size_t NameBytes() const {
        return iId == kInlineName ? 1 + EncodedLength(sName.size()) + sName.size() : 1;
    }
    std::size_t EntryBytes(std::string_view sValue) const {
        return NameBytes() + EncodedLength(sValue.size()) + sValue.size();
    }
    // A key for a hashed table, which needs no bit, with its id.
    NameKey(std::string_view sText, unsigned iKnownId) : sName(sText), iId(iKnownId), wBit(0) {}
    // A key whose id and hash are known already.
    NameKey(std::string_view sText, unsigned iKnownId, std::uint64_t iKnownHash)
        : sName(sText), iId(iKnownId), wBit(0), iHash(iKnownHash), bHashKnown(true) {}

    std::uint64_t Hash() const {
        if (bHashKnown) return iHash;
        return iId == kInlineName ? KeyedHash(sName, ProcessHashKeys()) : IdHash(iId);
    }
    // Whether the entry at pIn holds this name (a dead one never does).
    bool Matches(const unsigned char* pIn) const {
        if (*pIn != iId) return false;
        if (iId != kInlineName) return true;
        ++pIn;
        const std::size_t iLength = DecodeLength(pIn);
        if (iLength != sName.size()) return false;
        const auto* pName = reinterpret_cast<const char*>(pIn);
        if (iLength <= kShortBytes) return SameShortBytes(pName, sName.data(), iLength);
        // Long names of equal length mostly differ in their first byte.
        return *pName == sName[0] && std::memcmp(pName, sName.data(), iLength) == 0;
    }

    std::string_view sName;
    unsigned iId;
    std::uint32_t wBit;  // not for the keys of hashed tables
    std::uint64_t iHash = 0;
    bool bHashKnown = false;
};

}  // namespace XMLreaderStorage

#endif  // XMLREADER_ELEMENT_ENTRY_H
