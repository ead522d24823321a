// SPDX-License-Identifier: MIT
// The text of rows: a field of TSV, CSV or JSON as each format writes it, what JSON needs of a
// text (UTF-8) and how a text that is not shows in a diagnostic, and the rows on their way to
// standard output.
#ifndef XMLREADER_TOOLS_SELECT_ROW_TEXT_H
#define XMLREADER_TOOLS_SELECT_ROW_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

#include "kit/ToolOutput.h"
#include "select/Settings.h"

namespace xmlreader::detail::select {

// A tab, line feed, carriage return or backslash as \t, \n, \r or \\.
void AppendTsv(std::string& rOut, std::string_view sText);
// Quoted, its quotes doubled, when it holds a comma, quote, carriage return or line feed.
void AppendCsv(std::string& rOut, std::string_view sText);
// The text as a JSON string, quotes included; false, with part of it appended, when it is not
// UTF-8. The quote, the backslash and the control characters are escaped, nothing else.
bool AppendJson(std::string& rOut, std::string_view sText);
bool IsUtf8(std::string_view sText);
// A text that is not UTF-8 as diagnostics show a name, and each byte outside a well-formed
// sequence as \xHH, so that the bytes at fault are seen; cut after 64 bytes.
std::string ShownBytes(std::string_view sText);
// The error of a name or value (pWhat) that JSON cannot hold.
std::string NotUtf8(const char* pWhat, std::string_view sText);

// The rows on their way to standard output: a row is put together at the end of the text
// pending, which goes out in pieces of 64 KiB or more; a row left unfinished (a failure while
// it was written, memory that ran out) is dropped, never written in part.
class RowWriter {
public:
    RowWriter(const Settings& rSettings, StandardOutput& rOutput);

    std::string& Text() { return sPending; }
    void BeginRow() {
        iRowStart = sPending.size();
        bFirstField = true;
    }
    // TSV and CSV: a field after the separator. Inline, as it runs for each field of each row.
    void Field(std::string_view sText) {
        if (!bFirstField) sPending += cSeparator;
        bFirstField = false;
        if (bCsv)
            AppendCsv(sPending, sText);
        else
            AppendTsv(sPending, sText);
    }
    void EndLine() { sPending += sLineEnd; }
    // The row is complete; false when standard output failed.
    bool EndRow() { return sPending.size() < kPieceBytes || Flush(); }
    void DropRow() { sPending.resize(iRowStart); }
    bool Flush();

private:
    static constexpr std::size_t kPieceBytes = 64 * 1024;
    StandardOutput& rOut;
    const char cSeparator;
    const std::string_view sLineEnd;
    const bool bCsv;
    std::string sPending;
    std::size_t iRowStart = 0;
    bool bFirstField = true;
};

}  // namespace xmlreader::detail::select

#endif  // XMLREADER_TOOLS_SELECT_ROW_TEXT_H
