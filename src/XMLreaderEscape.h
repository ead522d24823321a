// SPDX-License-Identifier: MIT
// The printable form of names and values in diagnostics and tree listings: bytes below 0x20,
// 0x7F and the backslash (and, for quoted values, the double quote) become \t, \r, \\, \" or
// \xHH; every other byte stays as it is. Used by the library and by the tools; not installed.
#ifndef XMLREADER_ESCAPE_H
#define XMLREADER_ESCAPE_H

#include <cstddef>
#include <string>
#include <string_view>

namespace XMLreaderEscape {

inline void Append(std::string& rOut, std::string_view sText, bool bQuoted) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    for (const char c : sText) {
        const auto iByte = static_cast<unsigned char>(c);
        if (c == '\\' || (bQuoted && c == '"')) {
            rOut += '\\';
            rOut += c;
        } else if (c == '\t') {
            rOut += "\\t";
        } else if (c == '\r') {
            rOut += "\\r";
        } else if (iByte < 0x20 || iByte == 0x7F) {
            rOut += "\\x";
            rOut += kHexDigits[iByte >> 4];
            rOut += kHexDigits[iByte & 0xF];
        } else {
            rOut += c;
        }
    }
}

inline std::string Escaped(std::string_view sText, bool bQuoted) {
    std::string sOut;
    sOut.reserve(sText.size());
    Append(sOut, sText, bQuoted);
    return sOut;
}

// A name (bQuoted false) or value as diagnostics show it: escaped, and cut after 64 bytes with
// "...", so that a huge one cannot flood a log.
inline std::string Shown(std::string_view sText, bool bQuoted) {
    constexpr std::size_t kShownBytes = 64;
    std::string sOut = Escaped(sText.substr(0, kShownBytes), bQuoted);
    if (sText.size() > kShownBytes) sOut += "...";
    return sOut;
}

}  // namespace XMLreaderEscape

#endif  // XMLREADER_ESCAPE_H
