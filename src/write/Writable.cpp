// SPDX-License-Identifier: MIT
#include "write/Writable.h"

#include <string>
#include <string_view>

#include "common/Escape.h"

namespace xmlreader::detail {

namespace {

// The words carry their own article because StopWords and StartWords paste them into the middle of
// a sentence. A byte without a case is just "a byte", so the offset StopWords adds is what locates
// it.
const char* ByteWords(char c) {
    switch (c) {
        case ' ': return "a blank";
        case '\t': return "a tab";
        case '\n': return "a line feed";
        case '\0': return "a zero byte";
        case '<': return "'<'";
        case '>': return "'>'";
        case '/': return "'/'";
        case '!': return "'!'";
        case '?': return "'?'";
        default: return "a byte";
    }
}

// Why the byte at iAt cannot stand in a name or value: bNodeName for a node's name, and for
// '<' (which only these two stop at) a value otherwise.
std::string StopWords(std::string_view sText, std::size_t iAt, bool bNodeName) {
    const char c = sText[iAt];
    // The offset counts from 0: for "a<b" with iAt 1 this gives "holding '<' at byte 1".
    std::string sWords = std::string("holding ") + ByteWords(c) + " at byte " + std::to_string(iAt);
    // The cast keeps bytes above 127 from becoming a negative index where char is signed.
    switch (kRoles.aRole[static_cast<unsigned char>(c)]) {
        case kEndsName: return sWords + ", which ends a name";
        case kOpensTag:
            return sWords +
                   (bNodeName ? ", which makes the line a whole element" : ", which ends a value");
        case kEndsLine: return sWords + ", which ends the line";
        default: return sWords + ", which fails the read";
    }
}

// Tells only '/' from the rest, so call it just for a first byte that StartsAsOtherTag has already
// matched.
std::string StartWords(char c) {
    return std::string("beginning with ") + ByteWords(c) +
           (c == '/' ? ", which makes the line a closing tag"
                     : ", which makes the line a comment or declaration");
}

}  // namespace

// An empty result means no fault was found. A stop byte anywhere is reported ahead of a bad first
// byte, so sName[0] is read only once StartsAsOtherTag has accepted the name.
std::string NodeNameFault(std::string_view sName) {
    const std::size_t iStop = FirstStop(sName, kNodeNameStops);
    if (iStop == std::string_view::npos && !StartsAsOtherTag(sName)) return "";
    return "the node <" + xmlreader::detail::Shown(sName, false) + "> has a name " +
           (iStop != std::string_view::npos ? StopWords(sName, iStop, true) : StartWords(sName[0]));
}

// Reports one fault at most, the name's before the value's; an empty result means neither has one.
std::string ElementFault(std::string_view sName, std::string_view sValue) {
    const std::size_t iNameStop = FirstStop(sName, kElementNameStops);
    const std::size_t iValueStop = FirstStop(sValue, kValueStops);
    std::string sWhy;
    if (iNameStop != std::string_view::npos)
        sWhy = "a name " + StopWords(sName, iNameStop, false);
    else if (StartsAsOtherTag(sName))
        sWhy = "a name " + StartWords(sName[0]);
    else if (iValueStop != std::string_view::npos)
        sWhy = "a value " + StopWords(sValue, iValueStop, false);
    else
        return "";
    return "the element " + xmlreader::detail::Shown(sName, false) + " = \"" +
           xmlreader::detail::Shown(sValue, true) + "\" has " + sWhy;
}

}  // namespace xmlreader::detail
