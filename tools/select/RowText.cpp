// SPDX-License-Identifier: MIT
#include "select/RowText.h"

#include "common/Escape.h"

namespace xmlreader::detail::select {

namespace {

// The bytes that a field of each format must treat apart: a table, as a field is scanned once
// for them and most hold none.
struct Specials {
    // Escapes fields for each row format and hands finished rows to standard output. The TSV and
    // CSV writers look up special bytes in tables built at compile time, while the JSON writer
    // also checks UTF-8 as it copies, which IsUtf8 reuses. RowWriter gathers the rows in one
    // string and Flush sends them on.
    explicit constexpr Specials(std::string_view sBytes) {
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
        for (const char c : sBytes) aIs[static_cast<unsigned char>(c)] = true;
    }
    // The first of them in sText at or after iFrom, or sText.size().
    std::size_t Find(std::string_view sText, std::size_t iFrom = 0) const {
        while (iFrom < sText.size() && !aIs[static_cast<unsigned char>(sText[iFrom])]) ++iFrom;
        return iFrom;
    }
    bool aIs[256] = {};
};
constexpr Specials kTsvSpecials("\t\n\r\\");
constexpr Specials kCsvSpecials(",\"\r\n");

}  // namespace

// Copies plain runs whole between specials. For a, tab, b: Find gives 1, so "a" and \t are
// appended and iPlain becomes 2; the next Find gives the size, 3, and "b" follows the loop.
void AppendTsv(std::string& rOut, std::string_view sText) {
    std::size_t iPlain = 0;
    for (std::size_t i; (i = kTsvSpecials.Find(sText, iPlain)) < sText.size(); iPlain = i + 1) {
        const char c = sText[i];
        rOut.append(sText.substr(iPlain, i - iPlain));
        rOut += '\\';
        rOut += c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : '\\';
    }
    rOut.append(sText.substr(iPlain));
}

void AppendCsv(std::string& rOut, std::string_view sText) {
    // A field without specials, an empty one included, goes out unquoted.
    if (kCsvSpecials.Find(sText) == sText.size()) {
        rOut.append(sText);
        return;
    }
    rOut += '"';
    for (std::size_t iFrom = 0;;) {
        const std::size_t iQuote = sText.find('"', iFrom);
        if (iQuote == std::string_view::npos) {
            rOut.append(sText.substr(iFrom));
            break;
        }
        // The run includes the quote found, and one more is added: a"b becomes "a""b".
        rOut.append(sText.substr(iFrom, iQuote + 1 - iFrom)) += '"';
        iFrom = iQuote + 1;
    }
    rOut += '"';
}

// iPlain marks the start of the bytes not yet copied, i the byte being examined. Well-formed
// multibyte sequences stay in the plain run and are copied unchanged.
bool AppendJson(std::string& rOut, std::string_view sText) {
    static constexpr char kHex[] = "0123456789abcdef";
    rOut += '"';
    std::size_t iPlain = 0;
    for (std::size_t i = 0; i < sText.size();) {
        const auto iByte = static_cast<unsigned char>(sText[i]);
        if (iByte >= 0x80) {
            const std::size_t iLength = Utf8Length(sText.substr(i));
            // The opening quote and earlier runs stay in rOut, so the caller has to discard them.
            if (iLength == 0) return false;
            i += iLength;
            continue;
        }
        if (iByte >= 0x20 && iByte != '"' && iByte != '\\') {
            ++i;
            continue;
        }
        rOut.append(sText.substr(iPlain, i - iPlain));
        switch (iByte) {
            case '"': rOut += "\\\""; break;
            case '\\': rOut += "\\\\"; break;
            case '\t': rOut += "\\t"; break;
            case '\n': rOut += "\\n"; break;
            case '\r': rOut += "\\r"; break;
            case '\b': rOut += "\\b"; break;
            case '\f': rOut += "\\f"; break;
            default:
                rOut += "\\u00";
                rOut += kHex[iByte >> 4];
                rOut += kHex[iByte & 0xF];
        }
        iPlain = ++i;
    }
    rOut.append(sText.substr(iPlain)) += '"';
    return true;
}

bool IsUtf8(std::string_view sText) {
    std::string sScratch;
    return AppendJson(sScratch, sText);
}

std::string ShownBytes(std::string_view sText) {
    constexpr std::size_t kShownBytes = 64;
    const std::string_view sHead = sText.substr(0, kShownBytes);
    std::string sOut;
    for (std::size_t i = 0; i < sHead.size();) {
        const auto iByte = static_cast<unsigned char>(sHead[i]);
        const std::size_t iLength = iByte < 0x80 ? 1 : Utf8Length(sHead.substr(i));
        if (iLength == 0)
            AppendHex(sOut, iByte);
        else if (iByte < 0x80)
            AppendEscaped(sOut, sHead.substr(i, 1), false);
        else
            sOut.append(sHead.substr(i, iLength));
        // A malformed byte still advances by one, so the loop ends and the next byte is tried as a
        // new start.
        i += iLength > 0 ? iLength : 1;
    }
    if (sText.size() > kShownBytes) sOut += "...";
    return sOut;
}

std::string NotUtf8(const char* pWhat, std::string_view sText) {
    return std::string(pWhat) + " '" + ShownBytes(sText) +
           "' is not UTF-8 (JSON needs it; use --tsv or --csv)";
}

RowWriter::RowWriter(const Settings& rSettings, StandardOutput& rOutput)
    : rOut(rOutput),
      cSeparator(rSettings.eFormat == Format::Csv ? ',' : '\t'),
      sLineEnd(rSettings.bCrlf ? "\r\n" : "\n"),
      bCsv(rSettings.eFormat == Format::Csv) {
    // Less than one piece is pending when a row begins, so a row of up to 64 KiB fits without
    // reallocating.
    sPending.reserve(2 * kPieceBytes);
}

bool RowWriter::Flush() {
    const bool bWritten = rOut.Write(sPending) && rOut.Flush();
    // The text is cleared even when writing failed, so it is not sent twice. iRowStart must go
    // back to 0 with it, or a later DropRow would lengthen the string with null bytes.
    sPending.clear();
    iRowStart = 0;
    return bWritten;
}

}  // namespace xmlreader::detail::select
