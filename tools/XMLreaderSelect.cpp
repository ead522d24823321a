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
//
// The selectors, the text of rows and the settings they read are in select/; here are the
// options, the help and the loop over the files.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "XMLreader.h"
#include "common/Escape.h"
#include "kit/InputFile.h"
#include "kit/Jobs.h"
#include "kit/Progress.h"
#include "kit/ToolOutput.h"
#include "kit/Warnings.h"
#include "select/FlatSelector.h"
#include "select/NestedSelector.h"
#include "select/RowText.h"
#include "select/Settings.h"

namespace {

using xmlreader::detail::FileDiagnostics;
using xmlreader::detail::kStatusFailed;
using xmlreader::detail::kStatusOk;
using xmlreader::detail::kStatusTrouble;
using xmlreader::detail::Progress;
using xmlreader::detail::select::FlatSelector;
using xmlreader::detail::select::Format;
using xmlreader::detail::select::IsUtf8;
using xmlreader::detail::select::NestedSelector;
using xmlreader::detail::select::NotUtf8;
using xmlreader::detail::select::RowWriter;
using xmlreader::detail::select::Settings;
using xmlreader::detail::select::Step;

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
    "  -j, --jobs=N         read each file on N threads, from 1 to 256; without it, a\n"
    "                       regular file of 64 MiB or more is read on every CPU (at most\n"
    "                       16), anything else on one; the output is the same\n"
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
    const int iThreads = xmlreader::detail::JobsFor(rSettings.iJobs, oInput.Get());
    // Before the stream, whose threads may start reading at once.
    rProgress.Start(oInput.Get(), sShown);
    XMLStream oStream =
        XMLStream::FromDescriptor(oInput.Get(), XMLStream::ReadOptions{bNotes, iThreads});
    rSelector.BeginFile(oDiagnostics, rProgress);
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
        } else if (xmlreader::detail::TakeJobs(kProgram, iArgc, ppArgv, i, rSettings.iJobs,
                                               iStatus)) {
            if (iStatus != kGoOn) return iStatus;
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
