// SPDX-License-Identifier: MIT
// XMLreaderSelect: writes the values of every record of each file named on the command line as
// rows of TSV, CSV or JSON Lines on standard output, and says what XMLreaderCheck says about each
// file on standard error. A record is a child of the root, or each element of the name --record
// gives that is not inside another; its values are those its tree would hold, a value of a child
// reached by its path through the first child of each name.
//
// Each file is read once, as a stream of events, and each row is written as its record closes,
// so that memory grows with the largest record, never with the file. Rows of given fields (and
// of the first record's value names) are not built from a tree: the events are followed with the
// steps of the fields' paths, and a value is matched to its field by one lookup of its name
// under the step it is read in (FlatSelector). Only JSON without --fields, which writes whole
// records, keeps the record being read (NestedSelector).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "XMLreader.h"
#include "common/Escape.h"
#include "kit/InputFile.h"
#include "kit/NameTable.h"
#include "kit/Progress.h"
#include "kit/ToolOutput.h"
#include "kit/Warnings.h"

namespace {

using xmlreader::detail::FileDiagnostics;
using xmlreader::detail::kStatusFailed;
using xmlreader::detail::kStatusOk;
using xmlreader::detail::kStatusTrouble;
using xmlreader::detail::NameTable;
using xmlreader::detail::Progress;

constexpr const char* kProgram = "XMLreaderSelect";
constexpr const char* kStdinName = "<stdin>";

constexpr std::string_view kAbout =
    "Write the values of each record of each FILE on standard output, a row a record, as\n"
    "TSV (the default), CSV or JSON Lines. A record is each child of the root, and its\n"
    "values are those its tree holds: a later value of a name replaces an earlier one.\n"
    "Without --fields the columns are the value names of the run's first record, and a later\n"
    "record's value of another name is a warning. Each file is read as XMLreaderCheck reads\n"
    "it, with its errors and warnings on standard error (FILE:LINE: error: TEXT); the rows\n"
    "before an error are kept. FILE - reads standard input.\n";
constexpr std::string_view kOptions =
    "  -f, --fields LIST    the columns, comma-separated: value names of the record, or paths\n"
    "                       to values of its children (address/phone: the value phone of\n"
    "                       its first child named address)\n"
    "      --record NAME    the records are the elements named NAME, at any depth, that are\n"
    "                       not inside another one\n"
    "      --tsv            tab-separated values, a tab, line feed, carriage return or\n"
    "                       backslash in a value written as \\t, \\n, \\r or \\\\ (the default)\n"
    "      --csv            comma-separated values (RFC 4180)\n"
    "      --json           one JSON object a record; without --fields, the record whole,\n"
    "                       its children as arrays under their names\n"
    "      --crlf           end the lines of TSV and CSV with a carriage return and line feed\n"
    "      --no-header      write no header line (TSV and CSV)\n"
    "      --line           a first column, line: the record's opening line\n"
    "      --element        a column element, after line: the record element's name\n"
    "      --warnings=SET   which warnings: default (a value that replaces another, a\n"
    "                       closing tag with another name, <e/>, text after a tag or value,\n"
    "                       a value that is not a column), all (also attributes, comments\n"
    "                       and declarations), or none\n"
    "      --werror         a file with a warning fails\n"
    "      --progress       a status line on standard error while each regular file is read\n"
    "      --no-progress    no status line (by default there is one when standard error is\n"
    "                       a terminal that standard output is not, for files of 64 MiB or\n"
    "                       more)\n";
constexpr std::string_view kStatus =
    "Exit status: 0 when every file was read whole, 1 when any failed (with --werror, also\n"
    "when one had a warning) or memory ran out, 2 on a usage error or when standard output\n"
    "cannot be written.\n";

enum class Format { Tsv, Csv, Json };

struct Settings {
    Format eFormat = Format::Tsv;
    const char* pFormatOption = nullptr;  // the option that chose it, for a usage error
    bool bFields = false;
    std::vector<std::string> vFields;  // as given, each a name or a path
    bool bRecord = false;
    std::string sRecord;
    bool bCrlf = false;
    bool bNoHeader = false;
    bool bLine = false;
    bool bElement = false;
    xmlreader::detail::WarningSet eWarnings = xmlreader::detail::WarningSet::Default;
    bool bWarningsFail = false;  // --werror
    Progress::Mode eProgress = Progress::Mode::Auto;
    std::vector<std::string> vFiles;
    // Each file's name as diagnostics show it, escaped once, with the arguments.
    std::vector<std::string> vShown;
};

constexpr std::uint32_t kNone = NameTable::kMissing;

// ---- the text of rows --------------------------------------------------------------------

// The bytes that a field of each format must treat apart: a table, as a field is scanned once
// for them and most hold none.
struct Specials {
    explicit constexpr Specials(std::string_view sBytes) {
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
        rOut.append(sText.substr(iFrom, iQuote + 1 - iFrom)) += '"';
        iFrom = iQuote + 1;
    }
    rOut += '"';
}

// The text as a JSON string, quotes included; false, with part of it appended, when it is not
// UTF-8. The quote, the backslash and the control characters are escaped, nothing else.
bool AppendJson(std::string& rOut, std::string_view sText) {
    static constexpr char kHex[] = "0123456789abcdef";
    rOut += '"';
    std::size_t iPlain = 0;
    for (std::size_t i = 0; i < sText.size();) {
        const auto iByte = static_cast<unsigned char>(sText[i]);
        if (iByte >= 0x80) {
            const std::size_t iLength = xmlreader::detail::Utf8Length(sText.substr(i));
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

// A text that is not UTF-8 as diagnostics show a name, and each byte outside a well-formed
// sequence as \xHH, so that the bytes at fault are seen; cut after 64 bytes.
std::string ShownBytes(std::string_view sText) {
    constexpr std::size_t kShownBytes = 64;
    const std::string_view sHead = sText.substr(0, kShownBytes);
    std::string sOut;
    for (std::size_t i = 0; i < sHead.size();) {
        const auto iByte = static_cast<unsigned char>(sHead[i]);
        const std::size_t iLength =
            iByte < 0x80 ? 1 : xmlreader::detail::Utf8Length(sHead.substr(i));
        if (iLength == 0)
            xmlreader::detail::AppendHex(sOut, iByte);
        else if (iByte < 0x80)
            xmlreader::detail::AppendEscaped(sOut, sHead.substr(i, 1), false);
        else
            sOut.append(sHead.substr(i, iLength));
        i += iLength > 0 ? iLength : 1;
    }
    if (sText.size() > kShownBytes) sOut += "...";
    return sOut;
}

std::string NotUtf8(const char* pWhat, std::string_view sText) {
    return std::string(pWhat) + " '" + ShownBytes(sText) +
           "' is not UTF-8 (JSON needs it; use --tsv or --csv)";
}

// The rows on their way to standard output: a row is put together at the end of the text
// pending, which goes out in pieces of 64 KiB or more; a row left unfinished (a failure while
// it was written, memory that ran out) is dropped, never written in part.
class RowWriter {
public:
    RowWriter(const Settings& rSettings, xmlreader::detail::StandardOutput& rOutput)
        : rOut(rOutput),
          cSeparator(rSettings.eFormat == Format::Csv ? ',' : '\t'),
          sLineEnd(rSettings.bCrlf ? "\r\n" : "\n"),
          bCsv(rSettings.eFormat == Format::Csv) {
        sPending.reserve(2 * kPieceBytes);
    }

    std::string& Text() { return sPending; }
    void BeginRow() {
        iRowStart = sPending.size();
        bFirstField = true;
    }
    // TSV and CSV: a field after the separator.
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
    bool Flush() {
        const bool bWritten = rOut.Write(sPending) && rOut.Flush();
        sPending.clear();
        iRowStart = 0;
        return bWritten;
    }

private:
    static constexpr std::size_t kPieceBytes = 64 * 1024;
    xmlreader::detail::StandardOutput& rOut;
    const char cSeparator;
    const std::string_view sLineEnd;
    const bool bCsv;
    std::string sPending;
    std::size_t iRowStart = 0;
    bool bFirstField = true;
};

// What a selector says after an event.
enum class Step {
    GoOn,
    Stop,          // the file stops with the selector's error
    OutputFailed,  // standard output cannot be written: the run ends
};

// Where records begin and end, and what a selector shares: its error and the file's
// diagnostics.
class RecordBounds {
public:
    explicit RecordBounds(const Settings& rGiven) : rSettings(rGiven) {}

    void BeginFile(FileDiagnostics& rFileDiagnostics, Progress& rFileProgress) {
        pDiagnostics = &rFileDiagnostics;
        pProgress = &rFileProgress;
        bInRecord = false;
        iErrorLine = 0;
        sError.clear();
    }
    std::uint64_t ErrorLine() const { return iErrorLine; }
    const std::string& Error() const { return sError; }

protected:
    // At an Open outside a record: whether it begins one.
    bool Begins(const XMLStream& rStream) const {
        return rSettings.bRecord ? rStream.GetName() == rSettings.sRecord : rStream.GetDepth() == 1;
    }
    Step Fail(std::uint64_t iLine, std::string sText) {
        iErrorLine = iLine;
        sError = std::move(sText);
        return Step::Stop;
    }
    void Warn(std::uint64_t iLine, std::string sText) {
        if (pDiagnostics->PrintsOwn()) pProgress->Clear();
        pDiagnostics->Warn(iLine, std::move(sText));
    }

    const Settings& rSettings;
    bool bInRecord = false;
    std::size_t iRecordDepth = 0;
    std::uint64_t iRecordLine = 0;
    std::uint64_t iRecordCount = 0;  // the records begun in the run: the current one's number
    std::string sRecordName;

private:
    FileDiagnostics* pDiagnostics = nullptr;
    Progress* pProgress = nullptr;
    std::uint64_t iErrorLine = 0;
    std::string sError;
};

// ---- rows of fields, from the events ------------------------------------------------------

// TSV, CSV and JSON with --fields, and TSV and CSV of the first record's value names. A field
// is a path of steps, the last a value name: the steps form a tree whose root, step 0, is the
// record. While a record is read, each open element of it stands for one step or for none: a
// child stands for step C of its parent's step P when C is P's step of its name and no earlier
// child of that name took it in this record (the first child of a name is the one the path
// means). A value is then one lookup, (step, name), away from its field; the elements that
// stand for no step and their values cost a comparison each.
class FlatSelector : public RecordBounds {
public:
    FlatSelector(const Settings& rGiven, RowWriter& rRowWriter)
        : RecordBounds(rGiven),
          rWriter(rRowWriter),
          bJson(rGiven.eFormat == Format::Json),
          bCollecting(!rGiven.bFields),
          bWarnColumns(!rGiven.bFields && rGiven.eWarnings != xmlreader::detail::WarningSet::None) {
        vSteps.emplace_back();
        for (const std::string& sField : rGiven.vFields) AddField(sField);
    }

    // The header, when the fields are given; false when standard output failed.
    bool Start() {
        if (!rSettings.bFields) return true;
        WriteHeader();
        return rWriter.EndRow();
    }
    void BeginFile(FileDiagnostics& rFileDiagnostics, Progress& rFileProgress) {
        RecordBounds::BeginFile(rFileDiagnostics, rFileProgress);
        // A first record that did not end gives no columns: the next one does.
        if (bCollecting) {
            oValues.Clear();
            vColumns.clear();
            vNames.clear();
        }
    }

    Step Take(const XMLStream& rStream) {
        switch (rStream.GetEvent()) {
            case XMLStream::Event::Open: {
                if (!bInRecord) {
                    if (Begins(rStream)) BeginRecord(rStream);
                    return Step::GoOn;
                }
                const std::size_t iLevel = rStream.GetDepth() - iRecordDepth;
                if (iLevel >= vOpenSteps.size()) vOpenSteps.resize(iLevel + 1);
                vOpenSteps[iLevel] = ChildStep(vOpenSteps[iLevel - 1], rStream.GetName());
                return Step::GoOn;
            }
            case XMLStream::Event::Value: {
                if (!bInRecord) return Step::GoOn;
                const std::uint32_t iStep = vOpenSteps[rStream.GetDepth() - iRecordDepth];
                if (iStep != kNone) TakeValue(iStep, rStream);
                return Step::GoOn;
            }
            case XMLStream::Event::Close:
                if (bInRecord && rStream.GetDepth() == iRecordDepth) return EndRecord();
                return Step::GoOn;
            case XMLStream::Event::End:
            case XMLStream::Event::Note: return Step::GoOn;
        }
        return Step::GoOn;
    }

private:
    struct PathStep {
        std::uint32_t iChildren = 0;  // steps below it
        std::uint64_t iTakenIn = 0;   // the record in which an element took it
    };
    struct Column {
        std::string sValue;
        std::uint64_t iSetIn = 0;  // the record whose value it holds
        std::uint64_t iLine = 0;
    };
    // What the names of values not in the columns may take to be told once a run; past it, a
    // name may be told again.
    static constexpr std::size_t kToldNameBytes = 1 << 20;

    void AddField(const std::string& sField) {
        std::uint32_t iStep = 0;
        std::string_view sRest = sField;
        for (std::size_t iSlash; (iSlash = sRest.find('/')) != std::string_view::npos;) {
            const std::string_view sChild = sRest.substr(0, iSlash);
            const auto iNew = static_cast<std::uint32_t>(vSteps.size());
            const std::uint32_t iChild = oChildren.Insert(iStep, sChild, iNew);
            if (iChild == iNew) {
                vSteps.emplace_back();
                ++vSteps[iStep].iChildren;
            }
            iStep = iChild;
            sRest.remove_prefix(iSlash + 1);
        }
        AddColumn(iStep, sRest, sField);
    }
    void AddColumn(std::uint32_t iStep, std::string_view sValueName, std::string_view sHeader) {
        oValues.Insert(iStep, sValueName, static_cast<std::uint32_t>(vColumns.size()));
        vColumns.emplace_back();
        vNames.emplace_back(sHeader);
        if (!bJson) return;
        std::string sKey;
        AppendJson(sKey, sHeader);  // the fields were found to be UTF-8 with the arguments
        vKeys.push_back(sKey + ':');
    }

    void BeginRecord(const XMLStream& rStream) {
        bInRecord = true;
        iRecordDepth = rStream.GetDepth();
        iRecordLine = rStream.GetLine();
        ++iRecordCount;
        if (rSettings.bElement) sRecordName.assign(rStream.GetName());
        if (vOpenSteps.empty()) vOpenSteps.resize(1);
        vOpenSteps[0] = 0;
    }

    std::uint32_t ChildStep(std::uint32_t iParent, std::string_view sName) {
        if (iParent == kNone || vSteps[iParent].iChildren == 0) return kNone;
        const std::uint32_t iChild = oChildren.Find(iParent, sName);
        if (iChild == kNone || vSteps[iChild].iTakenIn == iRecordCount) return kNone;
        vSteps[iChild].iTakenIn = iRecordCount;
        return iChild;
    }

    void TakeValue(std::uint32_t iStep, const XMLStream& rStream) {
        std::uint32_t iColumn = oValues.Find(iStep, rStream.GetName());
        if (iColumn == kNone) {
            if (iStep != 0) return;
            if (bCollecting) {
                iColumn = static_cast<std::uint32_t>(vColumns.size());
                AddColumn(0, rStream.GetName(), rStream.GetName());
            } else {
                if (bWarnColumns) NotAColumn(rStream);
                return;
            }
        }
        Column& rColumn = vColumns[iColumn];
        rColumn.sValue.assign(rStream.GetValue());
        rColumn.iSetIn = iRecordCount;
        rColumn.iLine = rStream.GetLine();
    }

    void NotAColumn(const XMLStream& rStream) {
        const std::string_view sName = rStream.GetName();
        if (oTold.Find(0, sName) != kNone) return;
        if (oTold.NameBytes() + sName.size() <= kToldNameBytes) oTold.Insert(0, sName, 0);
        Warn(rStream.GetLine(), "value '" + xmlreader::detail::Shown(sName, false) +
                                    "' is not a column (first seen here); name it with --fields");
    }

    void WriteHeader() {
        if (bJson || rSettings.bNoHeader) return;
        rWriter.BeginRow();
        if (rSettings.bLine) rWriter.Field("line");
        if (rSettings.bElement) rWriter.Field("element");
        for (const std::string& sName : vNames) rWriter.Field(sName);
        rWriter.EndLine();
    }

    Step EndRecord() {
        bInRecord = false;
        if (bCollecting) {
            bCollecting = false;
            WriteHeader();
        }
        return bJson ? WriteJson() : WriteRow();
    }

    Step WriteRow() {
        rWriter.BeginRow();
        if (rSettings.bLine) rWriter.Field(std::to_string(iRecordLine));
        if (rSettings.bElement) rWriter.Field(sRecordName);
        for (const Column& rColumn : vColumns)
            rWriter.Field(rColumn.iSetIn == iRecordCount ? std::string_view(rColumn.sValue)
                                                         : std::string_view());
        rWriter.EndLine();
        return rWriter.EndRow() ? Step::GoOn : Step::OutputFailed;
    }

    Step WriteJson() {
        rWriter.BeginRow();
        std::string& rText = rWriter.Text();
        rText += '{';
        bool bKeys = false;
        if (rSettings.bLine) {
            rText.append("\"line\":").append(std::to_string(iRecordLine));
            bKeys = true;
        }
        if (rSettings.bElement) {
            rText.append(bKeys ? ",\"element\":" : "\"element\":");
            bKeys = true;
            if (!AppendJson(rText, sRecordName)) {
                rWriter.DropRow();
                return Fail(iRecordLine, NotUtf8("name", sRecordName));
            }
        }
        for (std::size_t i = 0; i < vColumns.size(); ++i) {
            const Column& rColumn = vColumns[i];
            if (rColumn.iSetIn != iRecordCount) continue;
            if (bKeys) rText += ',';
            bKeys = true;
            rText += vKeys[i];
            if (!AppendJson(rText, rColumn.sValue)) {
                rWriter.DropRow();
                return Fail(rColumn.iLine, NotUtf8("value", rColumn.sValue));
            }
        }
        rText += "}\n";
        return rWriter.EndRow() ? Step::GoOn : Step::OutputFailed;
    }

    RowWriter& rWriter;
    const bool bJson;
    bool bCollecting;  // the columns are the value names of the first record, still being read
    const bool bWarnColumns;
    std::vector<PathStep> vSteps;
    NameTable oChildren;  // (step, element name) to the step below it
    NameTable oValues;    // (step, value name) to the column
    std::vector<Column> vColumns;
    std::vector<std::string> vNames;        // the columns' headers: the fields as given
    std::vector<std::string> vKeys;         // JSON: each column's key and colon
    std::vector<std::uint32_t> vOpenSteps;  // by depth in the record: the step, or kNone
    NameTable oTold;                        // the value names told not to be columns
};

// ---- whole records, as JSON ---------------------------------------------------------------

// JSON without --fields: the record's own values, as strings in the order of their first lines,
// then its children as arrays of objects under their names, in the order of the children, each
// child the same way. The record is kept as it is read, with the order of its values, which its
// tree would not keep; it is written with a stack of its own, as deep as the record.
class NestedSelector : public RecordBounds {
public:
    NestedSelector(const Settings& rGiven, RowWriter& rRowWriter)
        : RecordBounds(rGiven), rWriter(rRowWriter) {}

    Step Take(const XMLStream& rStream) {
        switch (rStream.GetEvent()) {
            case XMLStream::Event::Open:
                if (!bInRecord) {
                    if (Begins(rStream)) BeginRecord(rStream);
                    return Step::GoOn;
                }
                return OpenChild(rStream);
            case XMLStream::Event::Value:
                if (!bInRecord) return Step::GoOn;
                return TakeValue(rStream);
            case XMLStream::Event::Close:
                if (!bInRecord) return Step::GoOn;
                vOpen.pop_back();
                if (!vOpen.empty()) return Step::GoOn;
                bInRecord = false;
                return Write();
            case XMLStream::Event::End:
            case XMLStream::Event::Note: return Step::GoOn;
        }
        return Step::GoOn;
    }

private:
    // Texts are kept in sText, as where they begin and how long they are.
    struct Text {
        std::size_t iBegin = 0;
        std::size_t iBytes = 0;
    };
    struct Element {
        Text oName;
        std::uint64_t iLine;
        std::uint32_t iFirstValue = kNone;
        std::uint32_t iLastValue = kNone;
        std::uint32_t iFirstGroup = kNone;
        std::uint32_t iLastGroup = kNone;
        std::uint32_t iNextInGroup = kNone;
    };
    struct Value {
        Text oName;
        Text oValue;
        std::uint64_t iLine;
        std::uint32_t iNext = kNone;
    };
    // The children of an element that have one name.
    struct Group {
        Text oName;
        std::uint32_t iFirstChild;
        std::uint32_t iLastChild;
        std::uint32_t iNext = kNone;
    };
    // An object being written: the group it is writing and the next child of that group.
    struct Frame {
        std::uint32_t iElement;
        std::uint32_t iGroup;      // kNone before the first group
        std::uint32_t iNextChild;  // in iGroup
        bool bKeys;                // a key is written already
    };
    // The keys of the table: (element, name) of a value, and of a group.
    static std::uint32_t ValueKey(std::uint32_t iElement) { return 2 * iElement; }
    static std::uint32_t GroupKey(std::uint32_t iElement) { return 2 * iElement + 1; }

    Text Keep(std::string_view sBytes) {
        const Text oText{sText.size(), sBytes.size()};
        sText.append(sBytes);
        return oText;
    }
    std::string_view View(Text oText) const {
        return std::string_view(sText).substr(oText.iBegin, oText.iBytes);
    }

    void BeginRecord(const XMLStream& rStream) {
        bInRecord = true;
        ++iRecordCount;
        iRecordLine = rStream.GetLine();
        sText.clear();
        vElements.clear();
        vValues.clear();
        vGroups.clear();
        oNames.Clear();
        vOpen.clear();
        vElements.push_back({Keep(rStream.GetName()), iRecordLine});
        vOpen.push_back(0);
    }

    // Whether the name is taken at the record's level by the key of --line or --element.
    bool KeyOfOption(std::uint32_t iElement, std::string_view sName) const {
        return iElement == 0 &&
               ((rSettings.bLine && sName == "line") || (rSettings.bElement && sName == "element"));
    }
    Step Both(const XMLStream& rStream) {
        const std::string sShown = xmlreader::detail::Shown(rStream.GetName(), false);
        return Fail(rStream.GetLine(),
                    "'" + sShown + "' is both a value and an element (use --fields)");
    }
    Step Taken(const XMLStream& rStream) {
        const std::string_view sName = rStream.GetName();
        return Fail(rStream.GetLine(), "'" + std::string(sName) +
                                           "' is both a value and the key of --" +
                                           std::string(sName) + " (use --fields)");
    }

    Step OpenChild(const XMLStream& rStream) {
        const std::uint32_t iParent = vOpen.back();
        const std::string_view sName = rStream.GetName();
        if (oNames.Find(ValueKey(iParent), sName) != kNone) return Both(rStream);
        if (KeyOfOption(iParent, sName)) return Taken(rStream);
        const auto iChild = static_cast<std::uint32_t>(vElements.size());
        vElements.push_back({Keep(sName), rStream.GetLine()});
        const auto iNewGroup = static_cast<std::uint32_t>(vGroups.size());
        const std::uint32_t iGroup = oNames.Insert(GroupKey(iParent), sName, iNewGroup);
        if (iGroup == iNewGroup) {
            vGroups.push_back({vElements[iChild].oName, iChild, iChild});
            Element& rParent = vElements[iParent];
            if (rParent.iLastGroup == kNone)
                rParent.iFirstGroup = iGroup;
            else
                vGroups[rParent.iLastGroup].iNext = iGroup;
            rParent.iLastGroup = iGroup;
        } else {
            vElements[vGroups[iGroup].iLastChild].iNextInGroup = iChild;
            vGroups[iGroup].iLastChild = iChild;
        }
        vOpen.push_back(iChild);
        return Step::GoOn;
    }

    Step TakeValue(const XMLStream& rStream) {
        const std::uint32_t iElement = vOpen.back();
        const std::string_view sName = rStream.GetName();
        if (oNames.Find(GroupKey(iElement), sName) != kNone) return Both(rStream);
        if (KeyOfOption(iElement, sName)) return Taken(rStream);
        const auto iNewValue = static_cast<std::uint32_t>(vValues.size());
        const std::uint32_t iValue = oNames.Insert(ValueKey(iElement), sName, iNewValue);
        if (iValue != iNewValue) {
            // A later value replaces the earlier one, in the earlier one's place.
            vValues[iValue].oValue = Keep(rStream.GetValue());
            vValues[iValue].iLine = rStream.GetLine();
            return Step::GoOn;
        }
        const Text oName = Keep(sName);
        vValues.push_back({oName, Keep(rStream.GetValue()), rStream.GetLine()});
        Element& rElement = vElements[iElement];
        if (rElement.iLastValue == kNone)
            rElement.iFirstValue = iValue;
        else
            vValues[rElement.iLastValue].iNext = iValue;
        rElement.iLastValue = iValue;
        return Step::GoOn;
    }

    // A key and its colon, after a comma unless it is the object's first.
    static bool Key(std::string& rOut, bool& rKeys, std::string_view sKey) {
        if (rKeys) rOut += ',';
        rKeys = true;
        if (!AppendJson(rOut, sKey)) return false;
        rOut += ':';
        return true;
    }
    // '{' and the element's values.
    Step OpenObject(std::string& rOut, std::uint32_t iElement, bool& rKeys) {
        rOut += '{';
        rKeys = false;
        if (iElement == 0 && rSettings.bLine) {
            rOut.append("\"line\":").append(std::to_string(iRecordLine));
            rKeys = true;
        }
        if (iElement == 0 && rSettings.bElement) {
            rOut.append(rKeys ? ",\"element\":" : "\"element\":");
            rKeys = true;
            const std::string_view sName = View(vElements[0].oName);
            if (!AppendJson(rOut, sName)) return Unwritten(iRecordLine, "name", sName);
        }
        for (std::uint32_t i = vElements[iElement].iFirstValue; i != kNone; i = vValues[i].iNext) {
            const Value& rValue = vValues[i];
            if (!Key(rOut, rKeys, View(rValue.oName)))
                return Unwritten(rValue.iLine, "name", View(rValue.oName));
            if (!AppendJson(rOut, View(rValue.oValue)))
                return Unwritten(rValue.iLine, "value", View(rValue.oValue));
        }
        return Step::GoOn;
    }
    Step Unwritten(std::uint64_t iLine, const char* pWhat, std::string_view sBytes) {
        rWriter.DropRow();
        return Fail(iLine, NotUtf8(pWhat, sBytes));
    }

    // Pre-order, with a frame for each object open.
    Step Write() {
        rWriter.BeginRow();
        std::string& rOut = rWriter.Text();
        vFrames.clear();
        bool bKeys = false;
        if (OpenObject(rOut, 0, bKeys) != Step::GoOn) return Step::Stop;
        vFrames.push_back({0, kNone, kNone, bKeys});
        while (!vFrames.empty()) {
            Frame& rFrame = vFrames.back();
            if (rFrame.iNextChild != kNone) {
                const std::uint32_t iChild = rFrame.iNextChild;
                rFrame.iNextChild = vElements[iChild].iNextInGroup;
                if (iChild != vGroups[rFrame.iGroup].iFirstChild) rOut += ',';
                if (OpenObject(rOut, iChild, bKeys) != Step::GoOn) return Step::Stop;
                vFrames.push_back({iChild, kNone, kNone, bKeys});
                continue;
            }
            if (rFrame.iGroup != kNone) rOut += ']';
            const std::uint32_t iGroup = rFrame.iGroup == kNone
                                             ? vElements[rFrame.iElement].iFirstGroup
                                             : vGroups[rFrame.iGroup].iNext;
            if (iGroup == kNone) {
                rOut += '}';
                vFrames.pop_back();
                continue;
            }
            rFrame.iGroup = iGroup;
            rFrame.iNextChild = vGroups[iGroup].iFirstChild;
            const Group& rGroup = vGroups[iGroup];
            if (!Key(rOut, rFrame.bKeys, View(rGroup.oName))) {
                const std::uint64_t iLine = vElements[rGroup.iFirstChild].iLine;
                return Unwritten(iLine, "name", View(rGroup.oName));
            }
            rOut += '[';
        }
        rOut += '\n';
        return rWriter.EndRow() ? Step::GoOn : Step::OutputFailed;
    }

    RowWriter& rWriter;
    std::string sText;
    std::vector<Element> vElements;  // the record's, 0 the record
    std::vector<Value> vValues;
    std::vector<Group> vGroups;
    NameTable oNames;                  // (ValueKey or GroupKey, name) to the value or group
    std::vector<std::uint32_t> vOpen;  // the record's open elements, outermost first
    std::vector<Frame> vFrames;        // kept from one record to the next
};

}  // namespace

namespace {

// Reads one file in one pass, through a descriptor of its own, so that the progress line can
// tell how far the stream has read. False when standard output could not be written.
template <class Selector>
bool SelectFile(const std::string& sFile, const std::string& sShown, const Settings& rSettings,
                Selector& rSelector, RowWriter& rWriter, Progress& rProgress, bool& rAllRead) {
    xmlreader::detail::InputFile oInput;
    if (!oInput.Open(sFile)) {
        xmlreader::detail::PrintError(sShown.c_str(), 0,
                                      std::string("cannot open file: ") + std::strerror(errno));
        rAllRead = false;
        return true;
    }
    FileDiagnostics oDiagnostics(sShown, rSettings.eWarnings);
    const bool bNotes = rSettings.eWarnings != xmlreader::detail::WarningSet::None;
    XMLStream oStream = XMLStream::FromDescriptor(oInput.Get(), XMLStream::Options{bNotes});
    rSelector.BeginFile(oDiagnostics, rProgress);
    rProgress.Start(oInput.Get(), sShown);
    Step eStep = Step::GoOn;
    for (XMLStream::Event eEvent;
         eStep == Step::GoOn && (eEvent = oStream.Next()) != XMLStream::Event::End;) {
        if (eEvent == XMLStream::Event::Note) {
            if (oDiagnostics.Prints(oStream)) rProgress.Clear();
            oDiagnostics.Take(oStream);
        } else {
            eStep = rSelector.Take(oStream);
        }
        rProgress.Tick();
    }
    rProgress.Finish();
    if (eStep == Step::OutputFailed) return false;
    if (eStep == Step::Stop) {
        xmlreader::detail::PrintError(sShown.c_str(), rSelector.ErrorLine(), rSelector.Error());
        rAllRead = false;
    } else if (!oStream.IsOk()) {
        oDiagnostics.Fail(oStream.GetErrorLine(), oStream.GetErrorText());
        rAllRead = false;
    }
    oDiagnostics.Finish();
    if (rSettings.bWarningsFail && oDiagnostics.Warnings() > 0) rAllRead = false;
    return rWriter.Flush();
}

template <class Selector>
int SelectAll(const Settings& rSettings) {
    xmlreader::detail::StandardOutput oOut;
    RowWriter oWriter(rSettings, oOut);
    Selector oSelector(rSettings, oWriter);
    Progress oProgress(rSettings.eProgress);
    // Rows of fields have their header before any file.
    if constexpr (std::is_same_v<Selector, FlatSelector>) {
        if (!oSelector.Start()) {
            oOut.PrintError(kProgram);
            return kStatusTrouble;
        }
    }
    bool bAllRead = true;
    for (std::size_t i = 0; i < rSettings.vFiles.size(); ++i) {
        // A file that memory runs out for fails alone: the others go on, and the rows it gave
        // before stay.
        const std::string& sShown = rSettings.vShown[i];
        bool bWritten = true;
        try {
            bWritten = SelectFile(rSettings.vFiles[i], sShown, rSettings, oSelector, oWriter,
                                  oProgress, bAllRead);
        } catch (const std::bad_alloc&) {
            oWriter.DropRow();
            oProgress.Finish();
            xmlreader::detail::PrintOutOfMemory(sShown.c_str());
            bAllRead = false;
        }
        if (!bWritten) {
            oOut.PrintError(kProgram);
            return kStatusTrouble;
        }
    }
    if (!oWriter.Flush()) {
        oOut.PrintError(kProgram);
        return kStatusTrouble;
    }
    return bAllRead ? kStatusOk : kStatusFailed;
}

constexpr int kGoOn = -1;

std::string Echoed(std::string_view sText) { return xmlreader::detail::EscapedFileName(sText); }

// Splits --fields LIST into rSettings.vFields; kGoOn, or the status of a usage error.
int ParseFields(std::string_view sList, Settings& rSettings) {
    using xmlreader::detail::UsageError;
    rSettings.bFields = true;
    rSettings.vFields.clear();
    for (std::size_t iFrom = 0;;) {
        const std::size_t iComma = std::min(sList.find(',', iFrom), sList.size());
        const std::string_view sField = sList.substr(iFrom, iComma - iFrom);
        if (sField.empty() || sField.front() == '/' || sField.back() == '/' ||
            sField.find("//") != std::string_view::npos)
            return UsageError(kProgram, "--fields holds an empty name: '" + Echoed(sList) + "'");
        for (const std::string& sEarlier : rSettings.vFields)
            if (sEarlier == sField)
                return UsageError(kProgram, "--fields names '" + Echoed(sField) + "' twice");
        rSettings.vFields.emplace_back(sField);
        if (iComma == sList.size()) break;
        iFrom = iComma + 1;
    }
    return kGoOn;
}

// Whether sArg is the option sName with a value, as "--name VALUE", "--name=VALUE" or, for a
// short option, "-nVALUE"; the value then in rValue. kGoOn, or a usage error's status in rStatus.
bool TakesValue(int iArgc, char** ppArgv, int& rIndex, std::string_view sLong,
                std::string_view sShort, const char* pWhat, std::string_view& rValue,
                int& rStatus) {
    const std::string_view sArg = ppArgv[rIndex];
    rStatus = kGoOn;
    if (sArg == sLong || (!sShort.empty() && sArg == sShort)) {
        if (rIndex + 1 >= iArgc) {
            rStatus = xmlreader::detail::UsageError(
                kProgram, "option '" + std::string(sArg) + "' needs " + pWhat);
            return true;
        }
        rValue = ppArgv[++rIndex];
        return true;
    }
    if (sArg.size() > sLong.size() && sArg.substr(0, sLong.size()) == sLong &&
        sArg[sLong.size()] == '=') {
        rValue = sArg.substr(sLong.size() + 1);
        return true;
    }
    if (!sShort.empty() && sArg.size() > sShort.size() && sArg.substr(0, sShort.size()) == sShort) {
        rValue = sArg.substr(sShort.size());
        return true;
    }
    return false;
}

// What the options say together; kGoOn, or the status of a usage error.
int CheckSettings(Settings& rSettings) {
    using xmlreader::detail::UsageError;
    if (rSettings.vFiles.empty()) return UsageError(kProgram, "no file given");
    const bool bJson = rSettings.eFormat == Format::Json;
    if (bJson && rSettings.bCrlf)
        return UsageError(kProgram, "--crlf is for --tsv and --csv, not --json");
    if (bJson && rSettings.bNoHeader)
        return UsageError(kProgram, "--no-header is for --tsv and --csv, not --json");
    for (const std::string& sField : rSettings.vFields) {
        if ((rSettings.bLine && sField == "line") || (rSettings.bElement && sField == "element")) {
            std::string sProblem = "--fields names '" + sField;
            sProblem += "', the column of --";
            sProblem += sField;
            return UsageError(kProgram, sProblem);
        }
        if (bJson && !IsUtf8(sField))
            return UsageError(kProgram, "--fields: " + NotUtf8("name", sField));
    }
    return kGoOn;
}

// kGoOn, or the exit status.
int Parse(int iArgc, char** ppArgv, Settings& rSettings) {
    using xmlreader::detail::UsageError;
    bool bOptionsDone = false;
    for (int i = 1; i < iArgc; ++i) {
        const std::string_view sArg = ppArgv[i];
        std::string_view sValue;
        int iStatus = kGoOn;
        if (bOptionsDone || sArg == "-" || sArg.empty() || sArg[0] != '-') {
            rSettings.vFiles.emplace_back(sArg);
            rSettings.vShown.push_back(sArg == "-" ? kStdinName : Echoed(sArg));
        } else if (sArg == "--") {
            bOptionsDone = true;
        } else if (TakesValue(iArgc, ppArgv, i, "--fields", "-f", "a LIST", sValue, iStatus)) {
            if (iStatus == kGoOn) iStatus = ParseFields(sValue, rSettings);
            if (iStatus != kGoOn) return iStatus;
        } else if (TakesValue(iArgc, ppArgv, i, "--record", "", "a NAME", sValue, iStatus)) {
            if (iStatus != kGoOn) return iStatus;
            if (sValue.empty())
                return UsageError(kProgram, "--record needs a NAME that is not empty");
            rSettings.bRecord = true;
            rSettings.sRecord = sValue;
        } else if (sArg == "--tsv" || sArg == "--csv" || sArg == "--json") {
            const Format eFormat = sArg == "--tsv"   ? Format::Tsv
                                   : sArg == "--csv" ? Format::Csv
                                                     : Format::Json;
            if (rSettings.pFormatOption != nullptr && rSettings.eFormat != eFormat)
                return UsageError(kProgram, std::string(rSettings.pFormatOption) + " and " +
                                                std::string(sArg) + ": one format at a time");
            rSettings.eFormat = eFormat;
            rSettings.pFormatOption = ppArgv[i];
        } else if (sArg == "--crlf") {
            rSettings.bCrlf = true;
        } else if (sArg == "--no-header") {
            rSettings.bNoHeader = true;
        } else if (sArg == "--line") {
            rSettings.bLine = true;
        } else if (sArg == "--element") {
            rSettings.bElement = true;
        } else if (sArg.rfind("--warnings=", 0) == 0) {
            const std::string_view sSet = sArg.substr(std::strlen("--warnings="));
            if (!xmlreader::detail::ParseWarningSet(sSet, rSettings.eWarnings))
                return UsageError(
                    kProgram, "--warnings takes none, default or all, not '" + Echoed(sSet) + "'");
        } else if (sArg == "--werror") {
            rSettings.bWarningsFail = true;
        } else if (sArg == "--progress") {
            rSettings.eProgress = Progress::Mode::On;
        } else if (sArg == "--no-progress") {
            rSettings.eProgress = Progress::Mode::Off;
        } else if (sArg == "--help") {
            return xmlreader::detail::PrintInfo(
                kProgram, xmlreader::detail::HelpText(kProgram, kAbout, kOptions, kStatus));
        } else if (sArg == "--version") {
            return xmlreader::detail::PrintInfo(kProgram, xmlreader::detail::VersionText(kProgram));
        } else {
            return UsageError(kProgram, "unknown option '" + Echoed(sArg) + "'");
        }
    }
    return CheckSettings(rSettings);
}

}  // namespace

int main(int iArgc, char** ppArgv) {
    if (!xmlreader::detail::StartUp(kProgram)) return kStatusFailed;
    try {
        Settings oSettings;
        const int iParsed = Parse(iArgc, ppArgv, oSettings);
        if (iParsed != kGoOn) return iParsed;
        if (oSettings.eFormat == Format::Json && !oSettings.bFields)
            return SelectAll<NestedSelector>(oSettings);
        return SelectAll<FlatSelector>(oSettings);
    } catch (const std::bad_alloc&) {
        xmlreader::detail::PrintOutOfMemory(kProgram);
        return kStatusFailed;
    }
}
