// SPDX-License-Identifier: MIT
// The printable form of names and values in diagnostics and tree listings: bytes below 0x20,
// 0x7F and the backslash (and, for quoted values, the double quote) become \t, \r, \\, \" or
// \xHH; every other byte stays as it is. File names and the other arguments the tools echo are
// escaped the same way, and their C1 controls too (EscapedFileName). Used by the library and by the
// tools; not installed.
#ifndef XMLREADER_ESCAPE_H
#define XMLREADER_ESCAPE_H

#include <cstddef>
#include <string>
#include <string_view>

namespace xmlreader::detail {

// The byte as \xHH.
inline void AppendHex(std::string& rOut, unsigned char iByte) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    rOut += "\\x";
    rOut += kHexDigits[iByte >> 4];
    rOut += kHexDigits[iByte & 0xF];
}

inline void AppendEscaped(std::string& rOut, std::string_view sText, bool bQuoted) {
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
            AppendHex(rOut, iByte);
        } else {
            rOut += c;
        }
    }
}

inline std::string Escaped(std::string_view sText, bool bQuoted) {
    std::string sOut;
    sOut.reserve(sText.size());
    AppendEscaped(sOut, sText, bQuoted);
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

// The length of the well-formed UTF-8 sequence of two to four bytes that sText starts with, or
// 0 when it starts with none: an ASCII byte, a lone continuation byte, an overlong form, a
// surrogate, a code point above U+10FFFF or a sequence cut short.
inline std::size_t Utf8Length(std::string_view sText) {
    if (sText.empty()) return 0;
    const auto Byte = [sText](std::size_t i) { return static_cast<unsigned char>(sText[i]); };
    const unsigned char iLead = Byte(0);
    std::size_t iLength = 0;
    // The second byte's range is narrower after these leads: that is what rules out overlong
    // forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
    unsigned char iLow = 0x80;
    unsigned char iHigh = 0xBF;
    if (iLead >= 0xC2 && iLead <= 0xDF) {
        iLength = 2;
    } else if (iLead >= 0xE0 && iLead <= 0xEF) {
        iLength = 3;
        if (iLead == 0xE0) iLow = 0xA0;
        if (iLead == 0xED) iHigh = 0x9F;
    } else if (iLead >= 0xF0 && iLead <= 0xF4) {
        iLength = 4;
        if (iLead == 0xF0) iLow = 0x90;
        if (iLead == 0xF4) iHigh = 0x8F;
    } else {
        return 0;
    }
    if (sText.size() < iLength || Byte(1) < iLow || Byte(1) > iHigh) return 0;
    for (std::size_t i = 2; i < iLength; ++i)
        if (Byte(i) < 0x80 || Byte(i) > 0xBF) return 0;
    return iLength;
}

// A file name, or any other argument a tool echoes, as the tools' diagnostics show it: escaped
// as Escaped(sName, false) escapes a name, and never cut. A terminal takes the C1 controls,
// U+0080 to U+009F, as escapes too, so they are escaped as well: written in UTF-8 (C2 80 to
// C2 9F) as \xC2\xHH, and a byte 0x80 to 0x9F outside a well-formed sequence as \xHH. Other
// UTF-8 stays as it is, so do the bytes 0xA0 to 0xFF outside a sequence.
inline std::string EscapedFileName(std::string_view sName) {
    std::string sOut;
    sOut.reserve(sName.size());
    for (std::size_t i = 0; i < sName.size();) {
        const auto iByte = static_cast<unsigned char>(sName[i]);
        const std::size_t iLength = iByte < 0x80 ? 1 : Utf8Length(sName.substr(i));
        if (iByte < 0x80) {
            AppendEscaped(sOut, sName.substr(i, 1), false);
        } else if (iLength == 2 && iByte == 0xC2 &&
                   static_cast<unsigned char>(sName[i + 1]) <= 0x9F) {
            AppendHex(sOut, iByte);
            AppendHex(sOut, static_cast<unsigned char>(sName[i + 1]));
        } else if (iLength > 0) {
            sOut.append(sName.substr(i, iLength));
        } else if (iByte <= 0x9F) {
            AppendHex(sOut, iByte);
        } else {
            sOut += sName[i];
        }
        i += iLength > 0 ? iLength : 1;
    }
    return sOut;
}

}  // namespace xmlreader::detail

#endif  // XMLREADER_ESCAPE_H
