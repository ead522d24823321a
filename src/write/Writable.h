// SPDX-License-Identifier: MIT
// What the writer may write: the bytes that would make a name or value read back as something
// else. Used by write/Writer.cpp; not installed.
//
// A line is trimmed of blanks, tabs and line feeds and then read by its first bytes (see
// XMLreader.h). In <NAME> a node's name ends at a blank, a tab or '>', a '<' makes the line a
// whole element, and a first byte '/', '!' or '?' a closing tag, a comment or a declaration. In
// <NAME>VALUE</NAME> the name ends the same way (a '<' in it is read as part of it) and the
// value at the first '<'. A line feed ends any line, and a zero byte fails the read.
#ifndef XMLREADER_WRITABLE_H
#define XMLREADER_WRITABLE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace xmlreader::detail {

// What a byte inside a name or value does when the line is read back.
enum ByteRole : unsigned char {
    kEndsName = 1,   // a blank, a tab, '>'
    kOpensTag = 2,   // '<': ends a value; in a node's opening tag, makes a whole element
    kEndsLine = 4,   // a line feed
    kFailsRead = 8,  // a zero byte
};
constexpr unsigned char kNodeNameStops = kEndsName | kOpensTag | kEndsLine | kFailsRead;
constexpr unsigned char kElementNameStops = kEndsName | kEndsLine | kFailsRead;
constexpr unsigned char kValueStops = kOpensTag | kEndsLine | kFailsRead;

struct RoleTable {
    unsigned char aRole[256];
};

constexpr RoleTable MakeRoleTable() {
    RoleTable oTable{};
    oTable.aRole[static_cast<unsigned char>(' ')] = kEndsName;
    oTable.aRole[static_cast<unsigned char>('\t')] = kEndsName;
    oTable.aRole[static_cast<unsigned char>('>')] = kEndsName;
    oTable.aRole[static_cast<unsigned char>('<')] = kOpensTag;
    oTable.aRole[static_cast<unsigned char>('\n')] = kEndsLine;
    oTable.aRole[0] = kFailsRead;
    return oTable;
}
inline constexpr RoleTable kRoles = MakeRoleTable();

// The offset of the first byte of sText whose role is in iStops, or npos.
inline std::size_t FirstStop(std::string_view sText, unsigned char iStops) {
    for (std::size_t i = 0; i < sText.size(); ++i)
        if ((kRoles.aRole[static_cast<unsigned char>(sText[i])] & iStops) != 0) return i;
    return std::string_view::npos;
}

using Word = std::uint64_t;
constexpr Word kEveryByte = 0x0101010101010101U;
constexpr Word kHighBits = 0x8080808080808080U;

// Whether fnTest holds for any eight bytes of sText (at least eight bytes long): the words that
// it is made of, the last one overlapping the one before.
template <typename WordTest>
bool AnyWord(std::string_view sText, WordTest fnTest) {
    Word w;
    for (std::size_t i = 0; i + sizeof w < sText.size(); i += sizeof w) {
        std::memcpy(&w, sText.data() + i, sizeof w);
        if (fnTest(w)) return true;
    }
    std::memcpy(&w, sText.data() + sText.size() - sizeof w, sizeof w);
    return fnTest(w);
}

// Whether w holds a byte below iLimit (at most 0x80); exact, not only for the lowest such byte.
inline bool HasByteBelow(Word w, unsigned char iLimit) {
    return ((w - kEveryByte * iLimit) & ~w & kHighBits) != 0;
}

// FirstStop, with a quick answer for the usual name or value of eight bytes or more, which
// holds no stop: every byte that stops a name is below '?', and a value's stops are three.
// Shorter ones are looked at byte by byte.
inline std::size_t FirstNameStop(std::string_view sName, unsigned char iStops) {
    if (sName.size() >= sizeof(Word) &&
        !AnyWord(sName, [](Word w) { return HasByteBelow(w, '?'); }))
        return std::string_view::npos;
    return FirstStop(sName, iStops);
}

inline std::size_t FirstValueStop(std::string_view sValue) {
    const auto HasStop = [](Word w) {
        return HasByteBelow(w ^ (kEveryByte * '<'), 1) ||
               HasByteBelow(w ^ (kEveryByte * '\n'), 1) || HasByteBelow(w, 1);
    };
    if (sValue.size() >= sizeof(Word) && !AnyWord(sValue, HasStop)) return std::string_view::npos;
    return FirstStop(sValue, kValueStops);
}

// A name's first byte comes right after the '<' of its line, where these three make the line
// a closing tag, a comment or a declaration.
inline bool StartsAsOtherTag(std::string_view sName) {
    return !sName.empty() && (sName[0] == '/' || sName[0] == '!' || sName[0] == '?');
}

inline bool NodeNameFits(std::string_view sName) {
    return FirstNameStop(sName, kNodeNameStops) == std::string_view::npos &&
           !StartsAsOtherTag(sName);
}
inline bool ElementNameFits(std::string_view sName) {
    return FirstNameStop(sName, kElementNameStops) == std::string_view::npos &&
           !StartsAsOtherTag(sName);
}

// Why a node name, or an element, cannot be written, as it is told in rWhy:
//   the node <a b> has a name holding a blank at byte 1, which ends a name
//   the element k = "1<2" has a value holding '<' at byte 1, which ends a value
// Names and values are escaped as XMLreaderCheck --tree escapes them, cut after 64 bytes.
std::string NodeNameFault(std::string_view sName);
std::string ElementFault(std::string_view sName, std::string_view sValue);

}  // namespace xmlreader::detail

#endif  // XMLREADER_WRITABLE_H
