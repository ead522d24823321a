// SPDX-License-Identifier: MIT
// XMLreaderCheck: reads each file named on the command line and reports every one that fails,
// in the GNU form FILE:LINE: error: TEXT on standard error, and the lines that hold what a tree
// does not keep as warnings; --tree prints what was read. A file is checked as a stream of
// lines, in one pass and bounded memory; only --tree builds its tree, from the stream's events.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "XMLreader.h"
#include "common/Escape.h"
#include "kit/EventTree.h"
#include "kit/Jobs.h"
#include "kit/ToolOutput.h"
#include "kit/Warnings.h"
#include "lines/ParallelCheck.h"
#ifdef XMLREADER_CHECK_NOTES
#include "stream/CheckNotes.h"
#endif

namespace {

using xmlreader::detail::kStatusFailed;
using xmlreader::detail::kStatusOk;
using xmlreader::detail::kStatusTrouble;

constexpr const char* kProgram = "XMLreaderCheck";

constexpr std::string_view kAbout =
    "Read each FILE and report on standard error each one that fails to read, as\n"
    "FILE:LINE: error: TEXT, and each line that holds what the tree does not keep, as\n"
    "FILE:LINE: warning: TEXT (ten of a kind a file, then FILE: note: N more warnings like\n"
    "'TEXT'). FILE - reads standard input.\n";
constexpr std::string_view kOptions =
    "  -j, --jobs=N         read each file on N threads, from 1 to 256; without it, a\n"
    "                       regular file of 64 MiB or more is read on every CPU (at most\n"
    "                       16), anything else on one; the output is the same\n"
    "      --tree           print the tree of each file that was read on standard output\n"
    "      --warnings=SET   which warnings: default (a value that replaces another, a\n"
    "                       closing tag with another name, <e/>, text after a tag or value),\n"
    "                       all (also attributes, comments and declarations), or none\n"
    "      --werror         a file with a warning fails\n";
constexpr std::string_view kStatus =
    "Exit status: 0 when every file was read, 1 when any failed or memory ran out, 2 on a\n"
    "usage error or when standard output cannot be written.\n";

void AppendIndent(std::string& rOut, std::size_t iDepth) {
    constexpr std::size_t kMaxLevels = 32;
    rOut.append(2 * (iDepth < kMaxLevels ? iDepth : kMaxLevels), ' ');
}

// One line per element, <NAME>, then its values as NAME = "VALUE" sorted by name, then its
// children, each line indented by its depth. Pre-order with one stack of pending nodes, so that
// neither depth nor width costs more than the tree itself. False when standard output failed.
bool PrintTree(const XMLNode& rRoot, xmlreader::detail::StandardOutput& rOut) {
    std::vector<std::pair<const XMLNode*, std::size_t>> vPending{{&rRoot, 0}};
    std::string sLine;
    while (!vPending.empty()) {
        const auto [pNode, iDepth] = vPending.back();
        vPending.pop_back();
        sLine.clear();
        AppendIndent(sLine, iDepth);
        sLine += '<';
        xmlreader::detail::AppendEscaped(sLine, pNode->GetNodeName(), false);
        sLine += ">\n";
        if (!rOut.Write(sLine)) return false;
        for (const auto& [sName, sValue] : pNode->GetElementVals()) {
            sLine.clear();
            AppendIndent(sLine, iDepth + 1);
            xmlreader::detail::AppendEscaped(sLine, sName, false);
            sLine += " = \"";
            xmlreader::detail::AppendEscaped(sLine, sValue, true);
            sLine += "\"\n";
            if (!rOut.Write(sLine)) return false;
        }
        const std::vector<const XMLNode*> vChildren = pNode->GetChildNodes();
        for (auto it = vChildren.rbegin(); it != vChildren.rend(); ++it)
            vPending.emplace_back(*it, iDepth + 1);
    }
    return true;
}

struct Settings {
    bool bTree = false;
    xmlreader::detail::WarningSet eWarnings = xmlreader::detail::WarningSet::Default;
    bool bWarningsFail = false;  // --werror
    int iJobs = 0;               // -j, or 0
    bool bStdinTwice = false;    // - is named more than once
    std::vector<std::string> vFiles;
    // Each file's name as its diagnostics and --tree's header show it, escaped once, with the
    // arguments: memory that runs out for it is not a file's, and PrintOutOfMemory allocates
    // nothing.
    std::vector<std::string> vShown;
};

XMLStream OpenStream(const std::string& sFile, XMLStream::ReadOptions oOptions) {
    if (sFile == "-") return XMLStream::FromDescriptor(0, oOptions);
    return XMLStream(sFile, oOptions);
}

// Without warnings or --tree only the outcome is needed: a regular file is then checked on
// iThreads threads at once, with the outcome of one; the rest is read on this thread.
void CheckOutcomeOnly(const std::string& sFile, int iThreads,
                      xmlreader::detail::FileDiagnostics& rDiagnostics, bool& rAllRead) {
    using XMLreaderLines::Status;
    xmlreader::detail::CheckOutcome oOutcome;
    if (sFile == "-") {
        oOutcome = xmlreader::detail::CheckDescriptor(0, static_cast<unsigned>(iThreads));
    } else {
        int iErrno = 0;
        const xmlreader::detail::Descriptor oFile = XMLreaderLines::OpenForReading(sFile, iErrno);
        if (oFile.Get() < 0) {
            oOutcome.eStatus = Status::OpenFailed;
            oOutcome.iErrno = iErrno;
        } else {
            oOutcome =
                xmlreader::detail::CheckDescriptor(oFile.Get(), static_cast<unsigned>(iThreads));
        }
    }
    if (oOutcome.eStatus == Status::Ok) return;
    rDiagnostics.Fail(
        oOutcome.iErrorLine,
        XMLreaderLines::ErrorText(oOutcome.eStatus, oOutcome.iErrno, oOutcome.sOpenName));
    rAllRead = false;
}

#ifdef XMLREADER_CHECK_NOTES
// The notes of a checked file, as warnings and the notes kept for its error.
class DiagnosticsSink final : public xmlreader::detail::NoteSink {
public:
    explicit DiagnosticsSink(xmlreader::detail::FileDiagnostics& rFileDiagnostics)
        : rDiagnostics(rFileDiagnostics) {}
    void Take(const xmlreader::detail::FoundNote& rNote) override {
        rDiagnostics.Take(rNote.eKind, rNote.iLine, [&rNote] { return rNote.Text(); });
    }

private:
    xmlreader::detail::FileDiagnostics& rDiagnostics;
};

// The kinds of notes FileDiagnostics does something with, for CheckNotes.
unsigned KindsTaken(xmlreader::detail::WarningSet eSet) {
    using Note = XMLStream::Note;
    unsigned iKinds = xmlreader::detail::NoteBit(Note::OpenComment) |
                      xmlreader::detail::NoteBit(Note::ByteOrderMark);
    for (const Note eKind : {Note::Replaced, Note::ClosingName, Note::SelfClosing, Note::Tail,
                             Note::Attributes, Note::Skipped})
        if (xmlreader::detail::Shows(eSet, eKind)) iKinds |= xmlreader::detail::NoteBit(eKind);
    return iKinds;
}

#endif

// Reads a stream to its end, its notes to rDiagnostics and, with --tree, its events to rTree;
// then its failure, if any. Its status.
XMLRdr::Status ReadStream(XMLStream& rStream, bool bTree,
                          xmlreader::detail::FileDiagnostics& rDiagnostics,
                          xmlreader::detail::EventTree& rTree, bool& rAllRead) {
    for (XMLStream::Event eEvent; (eEvent = rStream.Next()) != XMLStream::Event::End;) {
        if (eEvent == XMLStream::Event::Note)
            rDiagnostics.Take(rStream);
        else if (bTree)
            rTree.Take(rStream);
    }
    const XMLRdr::Status eStatus = rStream.GetStatus();
    if (eStatus != XMLRdr::Status::Ok) {
        rDiagnostics.Fail(rStream.GetErrorLine(), rStream.GetErrorText());
        rAllRead = false;
    }
    return eStatus;
}

// With warnings and without --tree only the notes and the outcome are needed: a regular file
// of a few chunks is then checked on iThreads threads at once (CheckNotes, in a static build),
// with the notes and the outcome of one; the rest is read as a stream.
void CheckNotesOnly(const std::string& sFile, int iThreads,
                    xmlreader::detail::FileDiagnostics& rDiagnostics,
                    xmlreader::detail::WarningSet eSet, bool& rAllRead) {
    using XMLreaderLines::Status;
    int iFd = 0;
    xmlreader::detail::Descriptor oFile;
    if (sFile != "-") {
        int iErrno = 0;
        oFile = XMLreaderLines::OpenForReading(sFile, iErrno);
        if (oFile.Get() < 0) {
            rDiagnostics.Fail(0, XMLreaderLines::ErrorText(Status::OpenFailed, iErrno, {}));
            rAllRead = false;
            return;
        }
        iFd = oFile.Get();
    }
#ifdef XMLREADER_CHECK_NOTES
    DiagnosticsSink oSink(rDiagnostics);
    const std::optional<xmlreader::detail::CheckOutcome> oOutcome =
        xmlreader::detail::CheckNotes(iFd, iThreads, KindsTaken(eSet), oSink);
#else
    static_cast<void>(eSet);
    const std::optional<xmlreader::detail::CheckOutcome> oOutcome;
#endif
    if (!oOutcome) {
        XMLStream oStream = XMLStream::FromDescriptor(iFd, XMLStream::ReadOptions{true, iThreads});
        xmlreader::detail::EventTree oNoTree;
        ReadStream(oStream, false, rDiagnostics, oNoTree, rAllRead);
        return;
    }
    if (oOutcome->eStatus == Status::Ok) return;
    rDiagnostics.Fail(
        oOutcome->iErrorLine,
        XMLreaderLines::ErrorText(oOutcome->eStatus, oOutcome->iErrno, oOutcome->sOpenName));
    rAllRead = false;
}

// Checks one file in one pass, as a stream of lines with its notes (when warnings are asked
// for); with --tree, its tree is built from the events and printed once the stream has ended.
// False when standard output could not be written. Standard input is read from descriptor 0 as
// it stands: from its offset, whatever it is (a socket too), with the access it was opened
// with; a second - goes on where the first stopped.
bool CheckFile(const std::string& sFile, const std::string& sShown, const Settings& rSettings,
               xmlreader::detail::StandardOutput& rOut, bool& rAllRead) {
    xmlreader::detail::FileDiagnostics oDiagnostics(sShown, rSettings.eWarnings);
    const bool bNotes = rSettings.eWarnings != xmlreader::detail::WarningSet::None;
    // Standard input named twice is read on where the first reading stopped, as one thread
    // leaves it.
    const bool bStdinAgain = sFile == "-" && rSettings.bStdinTwice;
    const int iThreads = bStdinAgain ? 1 : xmlreader::detail::JobsFor(rSettings.iJobs, sFile);
    // Without warnings the check reads by blocks of lines, on one thread too (pread, which
    // leaves the offset: not for standard input named twice).
    const bool bOutcomeOnly = !bNotes && !bStdinAgain;
    if (!rSettings.bTree && (iThreads > 1 || bOutcomeOnly)) {
        if (bNotes)
            CheckNotesOnly(sFile, iThreads, oDiagnostics, rSettings.eWarnings, rAllRead);
        else
            CheckOutcomeOnly(sFile, iThreads, oDiagnostics, rAllRead);
        oDiagnostics.Finish();
        if (rSettings.bWarningsFail && oDiagnostics.Warnings() > 0) rAllRead = false;
        return true;
    }
    XMLStream oStream = OpenStream(sFile, XMLStream::ReadOptions{bNotes, iThreads});
    xmlreader::detail::EventTree oTree;
    const XMLRdr::Status eStatus =
        ReadStream(oStream, rSettings.bTree, oDiagnostics, oTree, rAllRead);
    oDiagnostics.Finish();
    if (rSettings.bWarningsFail && oDiagnostics.Warnings() > 0) rAllRead = false;
    if (!rSettings.bTree) return true;
    if (eStatus != XMLRdr::Status::Ok && eStatus != XMLRdr::Status::LeftOpen) return true;
    if (rSettings.vFiles.size() > 1 && !rOut.Write("==> " + sShown + " <==\n")) return false;
    if (oTree.Root() != nullptr && !PrintTree(*oTree.Root(), rOut)) return false;
    return rOut.Flush();
}

constexpr int kGoOn = -1;

// kGoOn, or the exit status.
int Parse(int iArgc, char** ppArgv, Settings& rSettings) {
    using xmlreader::detail::UsageError;
    bool bOptionsDone = false;
    for (int i = 1; i < iArgc; ++i) {
        const std::string_view sArg = ppArgv[i];
        if (bOptionsDone || sArg == "-" || sArg.empty() || sArg[0] != '-') {
            rSettings.vFiles.emplace_back(sArg);
            rSettings.vShown.push_back(sArg == "-" ? "<stdin>"
                                                   : xmlreader::detail::EscapedFileName(sArg));
        } else if (sArg == "--") {
            bOptionsDone = true;
        } else if (sArg == "--tree") {
            rSettings.bTree = true;
        } else if (sArg.rfind("--warnings=", 0) == 0) {
            const std::string_view sSet = sArg.substr(std::strlen("--warnings="));
            if (!xmlreader::detail::ParseWarningSet(sSet, rSettings.eWarnings))
                return UsageError(kProgram, "--warnings takes none, default or all, not '" +
                                                xmlreader::detail::EscapedFileName(sSet) + "'");
        } else if (sArg == "--werror") {
            rSettings.bWarningsFail = true;
        } else if (int iStatus = kGoOn; xmlreader::detail::TakeJobs(kProgram, iArgc, ppArgv, i,
                                                                    rSettings.iJobs, iStatus)) {
            if (iStatus != kGoOn) return iStatus;
        } else if (sArg == "--help") {
            return xmlreader::detail::PrintInfo(
                kProgram, xmlreader::detail::HelpText(kProgram, kAbout, kOptions, kStatus));
        } else if (sArg == "--version") {
            return xmlreader::detail::PrintInfo(kProgram, xmlreader::detail::VersionText(kProgram));
        } else {
            return UsageError(kProgram,
                              "unknown option '" + xmlreader::detail::EscapedFileName(sArg) + "'");
        }
    }
    if (rSettings.vFiles.empty()) return UsageError(kProgram, "no file given");
    rSettings.bStdinTwice =
        std::count(rSettings.vFiles.begin(), rSettings.vFiles.end(), std::string("-")) > 1;
    return kGoOn;
}

}  // namespace

int main(int iArgc, char** ppArgv) {
    if (!xmlreader::detail::StartUp(kProgram)) return kStatusFailed;
    try {
        Settings oSettings;
        const int iParsed = Parse(iArgc, ppArgv, oSettings);
        if (iParsed != kGoOn) return iParsed;
        xmlreader::detail::StandardOutput oOut;
        bool bAllRead = true;
        for (std::size_t i = 0; i < oSettings.vFiles.size(); ++i) {
            // A file that memory runs out for fails alone: the others go on.
            const std::string& sShown = oSettings.vShown[i];
            bool bWritten = true;
            try {
                bWritten = CheckFile(oSettings.vFiles[i], sShown, oSettings, oOut, bAllRead);
            } catch (const std::bad_alloc&) {
                oOut.Discard();
                xmlreader::detail::PrintOutOfMemory(sShown.c_str());
                bAllRead = false;
            }
            if (!bWritten) {
                oOut.PrintError(kProgram);
                return kStatusTrouble;
            }
        }
        return bAllRead ? kStatusOk : kStatusFailed;
    } catch (const std::bad_alloc&) {
        xmlreader::detail::PrintOutOfMemory(kProgram);
        return kStatusFailed;
    }
}
