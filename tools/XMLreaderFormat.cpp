// SPDX-License-Identifier: MIT
// XMLreaderFormat: writes files in the canonical form, the text XMLNode::WriteTree gives for
// their tree, to standard output or in place, or checks that they are in it. Each file is read
// once, as a stream with its notes: what a line holds that the tree does not keep. In place, a
// file that would lose something is left as it is, unless --lossy. Every input is read once,
// through the descriptor it was opened on; where more than its tree is needed (its first line,
// or whether it is in canonical form), through an InputTee, which tells its first block and its
// digest: the canonical form is compared with that digest as it is written, never kept whole.
// In place, which file is replaced is decided when it is opened (see AtomicFile).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "XMLreader.h"
#include "common/Escape.h"
#include "kit/EventTree.h"
#include "kit/InputFile.h"
#include "kit/InputTee.h"
#include "kit/ToolOutput.h"
#include "kit/Warnings.h"
#include "write/AtomicFile.h"

namespace {

using xmlreader::detail::kStatusFailed;
using xmlreader::detail::kStatusOk;
using xmlreader::detail::kStatusTrouble;

constexpr const char* kProgram = "XMLreaderFormat";
constexpr const char* kStdinName = "<stdin>";
constexpr const char* kChanged = "changed while being rewritten; it is left as it is";

constexpr std::string_view kAbout =
    "Read each FILE and write it in the canonical form: the tree alone, one element a line,\n"
    "the values of each element sorted by name before its children, indented. Comments,\n"
    "declarations, attributes, anything after a value or tag, a value that a later one of the\n"
    "same name replaces and the name in a closing tag are not kept. Without an option the\n"
    "canonical form of each file goes to standard output, and each line that loses something\n"
    "to standard error as FILE:LINE: warning: TEXT (ten of a kind a file, then FILE: note: N\n"
    "more warnings like 'TEXT'). FILE - reads standard input.\n";
constexpr std::string_view kOptions =
    "  -i, --in-place       replace each file with its canonical form, atomically; a file that\n"
    "                       would lose something is left as it is, with an error\n"
    "      --lossy          with -i, replace a file that loses something too\n"
    "      --indent N       indent N spaces a level, 0 to 8 (default 2)\n"
    "      --declaration    begin with the line <?xml version=\"1.0\"?>, which a file may then\n"
    "                       begin with too\n"
    "      --check          write nothing; name each file that is not in canonical form on\n"
    "                       standard error (FILE:LINE: not in canonical form: TEXT when it\n"
    "                       loses something, FILE: not in canonical form when only its layout\n"
    "                       differs)\n";
constexpr std::string_view kStatus =
    "A file that cannot be read is left as it is, and its error goes to standard error as\n"
    "FILE:LINE: error: TEXT; with -i or --check, so does a file with no element, unless it\n"
    "is empty (or, with --declaration, holds the declaration alone). Exit status: 0 when all\n"
    "went well, 1 when a file could not be read or written, was left as it is by -i or (with\n"
    "--check) is not in canonical form, or memory ran out, 2 on a usage error or when\n"
    "standard output cannot be written.\n";

enum class Mode { Print, InPlace, Check };

struct Settings {
    Mode eMode = Mode::Print;
    bool bLossy = false;  // -i rewrites a file that loses something too
    XMLNode::WriteOptions oWrite;
    std::vector<std::string> vFiles;
};

std::string Reason(int iError) { return std::strerror(iError); }  // one thread: strerror will do

// ---- comparing the canonical form with the input, as it is written --------------------------

// A stream buffer without a buffer of its own: WriteTree writes in large pieces, and a single
// character goes the way of a piece.
class PieceBuffer : public std::streambuf {
protected:
    int_type overflow(int_type iChar) override {
        if (traits_type::eq_int_type(iChar, traits_type::eof())) return traits_type::not_eof(iChar);
        const char cChar = traits_type::to_char_type(iChar);
        return xsputn(&cChar, 1) == 1 ? iChar : traits_type::eof();
    }
};

// Compares the canonical form, as it is written, with the input by its length and digest, taken
// as it was read. Once the form is longer than the input it takes no more, so that the stream
// fails and WriteTree stops.
class DigestMatcher final : public PieceBuffer {
public:
    explicit DigestMatcher(const xmlreader::detail::InputTee& rInput) : rTee(rInput) {}
    // Whether all that was written agrees with the input, and the input holds no more.
    bool Matches() {
        return !bDiffers && oDigest.Length() == rTee.Length() &&
               oDigest.Finish() == rTee.InputDigest();
    }
    bool Differs() const { return bDiffers; }

protected:
    std::streamsize xsputn(const char* pText, std::streamsize iCount) override {
        if (!bDiffers) {
            oDigest.Update(pText, static_cast<std::size_t>(iCount));
            bDiffers = oDigest.Length() > rTee.Length();
        }
        return bDiffers ? 0 : iCount;
    }

private:
    const xmlreader::detail::InputTee& rTee;
    xmlreader::detail::Sha256 oDigest;
    bool bDiffers = false;
};

// What WriteTree writes first with bDeclaration, for a file with no element to write.
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\"?>\n";

// Whether the first line, less the blanks and tabs around it and a carriage return at its end,
// is the declaration that --declaration writes.
bool IsDeclaration(std::string_view sLine) {
    const std::size_t iEnd = sLine.find('\n');
    if (iEnd != std::string_view::npos) sLine = sLine.substr(0, iEnd);
    while (!sLine.empty() && (sLine.back() == ' ' || sLine.back() == '\t' || sLine.back() == '\r'))
        sLine.remove_suffix(1);
    while (!sLine.empty() && (sLine.front() == ' ' || sLine.front() == '\t'))
        sLine.remove_prefix(1);
    return sLine == kDeclaration.substr(0, kDeclaration.size() - 1);
}

// What a file loses in its canonical form: the first note that the tree does not keep.
struct Loss {
    std::uint64_t iLine = 0;  // 0: nothing is lost
    std::string sText;
};

enum class Match { Same, Differs, Refused };

// The canonical form on its way into the file that replaces the input.
class ReplacementBuffer final : public PieceBuffer {
public:
    explicit ReplacementBuffer(xmlreader::detail::AtomicFile& rInto) : rFile(rInto) {}
    // Why a write failed; empty while none has.
    const std::string& Why() const { return sWhy; }

protected:
    std::streamsize xsputn(const char* pText, std::streamsize iCount) override {
        if (!sWhy.empty()) return 0;
        return rFile.Write(std::string_view(pText, static_cast<std::size_t>(iCount)), sWhy) ? iCount
                                                                                            : 0;
    }

private:
    xmlreader::detail::AtomicFile& rFile;
    std::string sWhy;
};

class Formatter {
public:
    explicit Formatter(const Settings& rGiven) : rSettings(rGiven), oStdout(&oOutput) {}

    // false when standard output failed, which ends the run.
    bool Format(const std::string& sFile);
    bool AnyFailed() const { return bAnyFailed; }
    // Flushes standard output; false when it failed.
    bool Finish() {
        oStdout.flush();
        return StdoutOk();
    }

private:
    bool FormatFile(const std::string& sFile, const char* pName);
    bool OpenInput(const std::string& sFile, const char* pName,
                   xmlreader::detail::InputFile& rInput,
                   xmlreader::detail::AtomicFile& rReplacement);
    bool StdoutOk() const {
        if (oOutput.Ok() && oStdout.good()) return true;
        oOutput.PrintError(kProgram);
        return false;
    }
    void Fail(const char* pName, std::uint64_t iLine, const std::string& sText) {
        xmlreader::detail::PrintError(pName, iLine, sText);
        bAnyFailed = true;
    }
    bool PrintsWarnings() const {
        return rSettings.eMode == Mode::Print ||
               (rSettings.eMode == Mode::InPlace && rSettings.bLossy);
    }
    Match MatchInput(const xmlreader::detail::InputTee& rTee, const XMLNode* pRoot,
                     std::string& rWhy) const;
    void Compare(const char* pName, const xmlreader::detail::InputTee& rTee, const XMLNode* pRoot,
                 const Loss& rLoss, xmlreader::detail::AtomicFile& rReplacement);
    void Replace(const char* pName, const XMLNode& rRoot, xmlreader::detail::AtomicFile& rFile);

    const Settings& rSettings;
    xmlreader::detail::StandardOutput oOutput;
    std::ostream oStdout;
    bool bAnyFailed = false;
};

// A file that memory runs out for fails alone: the others go on.
bool Formatter::Format(const std::string& sFile) {
    std::string sShown;
    try {
        sShown = sFile == "-" ? kStdinName : xmlreader::detail::EscapedFileName(sFile);
        return FormatFile(sFile, sShown.c_str());
    } catch (const std::bad_alloc&) {
        oOutput.Discard();
        xmlreader::detail::PrintOutOfMemory(sShown.empty() ? kProgram : sShown.c_str());
        bAnyFailed = true;
        return true;
    }
}

// Opens the input; in place, only a regular file, whose directory is held from then on. False
// when the file failed, which is said.
bool Formatter::OpenInput(const std::string& sFile, const char* pName,
                          xmlreader::detail::InputFile& rInput,
                          xmlreader::detail::AtomicFile& rReplacement) {
    const bool bInPlace = rSettings.eMode == Mode::InPlace;
    if (!rInput.Open(sFile, bInPlace)) {
        Fail(pName, 0, "cannot open file: " + Reason(errno));
        return false;
    }
    if (!bInPlace) return true;
    struct stat oOpened {};
    if (fstat(rInput.Get(), &oOpened) != 0) {
        Fail(pName, 0, "cannot read file: " + Reason(errno));
        return false;
    }
    if (!S_ISREG(oOpened.st_mode)) {
        Fail(pName, 0, "not a regular file; it is left as it is");
        return false;
    }
    std::string sWhy;
    if (rReplacement.FindOpen(sFile, rInput.Get(), oOpened, sWhy)) return true;
    Fail(pName, 0, rReplacement.Changed() ? kChanged : sWhy);
    return false;
}

// Reads the file in one pass, as a stream with its notes, building its tree from the events.
bool Formatter::FormatFile(const std::string& sFile, const char* pName) {
    xmlreader::detail::InputFile oInput;
    xmlreader::detail::AtomicFile oReplacement;
    if (!OpenInput(sFile, pName, oInput, oReplacement)) return true;
    std::unique_ptr<xmlreader::detail::InputTee> pTee;
    if (rSettings.eMode != Mode::Print || rSettings.oWrite.bDeclaration) {
        pTee = std::make_unique<xmlreader::detail::InputTee>(oInput.Get(),
                                                             rSettings.eMode != Mode::Print);
        int iError = 0;
        if (!pTee->Start(iError)) {
            Fail(pName, 0, "cannot read file: " + Reason(iError));
            return true;
        }
    }
    const XMLStream::Options oNotes{true};
    XMLStream oStream =
        XMLStream::FromDescriptor(pTee != nullptr ? pTee->Descriptor() : oInput.Get(), oNotes);
    xmlreader::detail::FileDiagnostics oDiagnostics(
        pName, PrintsWarnings() ? xmlreader::detail::WarningSet::All
                                : xmlreader::detail::WarningSet::None);
    Loss oLoss;
    xmlreader::detail::EventTree oTree;
    for (XMLStream::Event eEvent; (eEvent = oStream.Next()) != XMLStream::Event::End;) {
        if (eEvent != XMLStream::Event::Note) {
            oTree.Take(oStream);
            continue;
        }
        const XMLStream::Note eKind = oStream.GetNote();
        // The declaration that the canonical form begins with is not lost.
        if (eKind == XMLStream::Note::Skipped && oStream.GetLine() == 1 &&
            rSettings.oWrite.bDeclaration && IsDeclaration(pTee->FirstBlock()))
            continue;
        oDiagnostics.Take(oStream);
        if (oLoss.iLine == 0 &&
            xmlreader::detail::Shows(xmlreader::detail::WarningSet::All, eKind)) {
            oLoss.iLine = oStream.GetLine();
            oLoss.sText = oStream.GetNoteText();
        }
    }
    XMLRdr::Status eStatus = oStream.GetStatus();
    std::uint64_t iErrorLine = oStream.GetErrorLine();
    std::string sError = oStream.GetErrorText();
    if (pTee != nullptr) {
        pTee->Finish();
        // A read error ends the pipe as the end of the input would: unless a line before it
        // was rejected, it is what the stream would have said, reading the input itself.
        const bool bAtEnd = eStatus == XMLRdr::Status::Ok || eStatus == XMLRdr::Status::LeftOpen;
        if (pTee->ReadError() != 0 && bAtEnd) {
            eStatus = XMLRdr::Status::ReadFailed;
            iErrorLine = 0;
            sError = "cannot read file: " + Reason(pTee->ReadError());
        }
    }
    if (eStatus != XMLRdr::Status::Ok) {
        oDiagnostics.Fail(iErrorLine, sError);
        oDiagnostics.Finish();
        bAnyFailed = true;
        return true;
    }
    oDiagnostics.Finish();
    if (rSettings.eMode != Mode::Print) {
        Compare(pName, *pTee, oTree.Root(), oLoss, oReplacement);
        return true;
    }
    std::string sWhy;
    bool bWritten = true;
    if (oTree.Root() == nullptr) {
        if (rSettings.oWrite.bDeclaration) oStdout << kDeclaration;
    } else {
        bWritten = oTree.Root()->WriteTree(oStdout, rSettings.oWrite, sWhy);
    }
    if (!StdoutOk()) return false;
    if (!bWritten) Fail(pName, 0, sWhy);  // a tree that was read is always accepted: not expected
    return true;
}

// Whether the input holds exactly the canonical form of pRoot; with no root, exactly what a
// file with no element holds in canonical form (nothing, or the declaration alone). Refused,
// with the reason, when WriteTree refuses the tree.
Match Formatter::MatchInput(const xmlreader::detail::InputTee& rTee, const XMLNode* pRoot,
                            std::string& rWhy) const {
    DigestMatcher oMatcher(rTee);
    std::ostream oText(&oMatcher);
    bool bWritten = true;
    if (pRoot != nullptr)
        bWritten = pRoot->WriteTree(oText, rSettings.oWrite, rWhy);
    else if (rSettings.oWrite.bDeclaration)
        oText << kDeclaration;
    if (oMatcher.Differs()) return Match::Differs;
    if (!bWritten) return Match::Refused;
    return oMatcher.Matches() ? Match::Same : Match::Differs;
}

// --check and --in-place: a file in canonical form is left alone (whatever its lines hold: the
// canonical form reads back as its own tree). Any other file with no element, or that loses
// something, is named and left alone (but for --lossy); one that differs from its canonical form
// only in its layout is named or replaced.
void Formatter::Compare(const char* pName, const xmlreader::detail::InputTee& rTee,
                        const XMLNode* pRoot, const Loss& rLoss,
                        xmlreader::detail::AtomicFile& rReplacement) {
    std::string sWhy;
    const Match eMatch = MatchInput(rTee, pRoot, sWhy);
    if (eMatch == Match::Refused) {
        Fail(pName, 0, sWhy);
        return;
    }
    if (pRoot == nullptr) {
        if (eMatch != Match::Same) Fail(pName, 0, "no element to write");
        return;
    }
    if (eMatch == Match::Same) return;
    const bool bCheck = rSettings.eMode == Mode::Check;
    if (rLoss.iLine != 0 && bCheck) {
        std::fprintf(stderr, "%s:%" PRIu64 ": not in canonical form: %s\n", pName, rLoss.iLine,
                     rLoss.sText.c_str());
        bAnyFailed = true;
    } else if (rLoss.iLine != 0 && !rSettings.bLossy) {
        Fail(pName, rLoss.iLine,
             rLoss.sText + "; the file is left as it is (--lossy rewrites it anyway)");
    } else if (bCheck) {
        std::fprintf(stderr, "%s: not in canonical form\n", pName);
        bAnyFailed = true;
    } else {
        Replace(pName, *pRoot, rReplacement);
    }
}

// The new file is made only now, so that a file left as it is leaves its directory untouched.
void Formatter::Replace(const char* pName, const XMLNode& rRoot,
                        xmlreader::detail::AtomicFile& rFile) {
    std::string sWhy;
    if (!rFile.Create(sWhy)) {
        Fail(pName, 0, sWhy);
        return;
    }
    ReplacementBuffer oBuffer(rFile);
    std::ostream oText(&oBuffer);
    if (!rRoot.WriteTree(oText, rSettings.oWrite, sWhy)) {
        Fail(pName, 0, oBuffer.Why().empty() ? sWhy : oBuffer.Why());
        return;
    }
    if (!rFile.Commit(sWhy)) Fail(pName, 0, rFile.Changed() ? kChanged : sWhy);
}

// ---- command line ---------------------------------------------------------------------------

constexpr int kGoOn = -1;

bool ParseIndent(const std::string& sText, int& rIndent) {
    if (sText.size() != 1 || sText[0] < '0' || sText[0] > '8') return false;
    rIndent = sText[0] - '0';
    return true;
}

// kGoOn, or the exit status.
int Parse(int iArgc, char** ppArgv, Settings& rSettings) {
    using xmlreader::detail::UsageError;
    bool bInPlace = false;
    bool bCheck = false;
    bool bOptionsEnd = false;
    for (int i = 1; i < iArgc; ++i) {
        const std::string sArg = ppArgv[i];
        if (bOptionsEnd || sArg == "-" || sArg.empty() || sArg[0] != '-') {
            rSettings.vFiles.push_back(sArg);
        } else if (sArg == "--") {
            bOptionsEnd = true;
        } else if (sArg == "--help") {
            return xmlreader::detail::PrintInfo(
                kProgram, xmlreader::detail::HelpText(kProgram, kAbout, kOptions, kStatus));
        } else if (sArg == "--version") {
            return xmlreader::detail::PrintInfo(kProgram, xmlreader::detail::VersionText(kProgram));
        } else if (sArg == "-i" || sArg == "--in-place") {
            bInPlace = true;
        } else if (sArg == "--check") {
            bCheck = true;
        } else if (sArg == "--lossy") {
            rSettings.bLossy = true;
        } else if (sArg == "--declaration") {
            rSettings.oWrite.bDeclaration = true;
        } else if (sArg == "--indent" || sArg.rfind("--indent=", 0) == 0) {
            const bool bJoined = sArg.size() > std::strlen("--indent");
            if (!bJoined && i + 1 == iArgc) return UsageError(kProgram, "--indent needs a number");
            const std::string sValue =
                bJoined ? sArg.substr(std::strlen("--indent=")) : ppArgv[++i];
            if (!ParseIndent(sValue, rSettings.oWrite.iIndent))
                return UsageError(kProgram, "--indent takes a number from 0 to 8, not '" +
                                                xmlreader::detail::EscapedFileName(sValue) + "'");
        } else {
            return UsageError(kProgram,
                              "unknown option '" + xmlreader::detail::EscapedFileName(sArg) + "'");
        }
    }
    if (bInPlace && bCheck)
        return UsageError(kProgram, "--in-place and --check exclude each other");
    if (rSettings.bLossy && !bInPlace) return UsageError(kProgram, "--lossy needs --in-place");
    if (rSettings.vFiles.empty()) return UsageError(kProgram, "no file given");
    if (bInPlace) {
        for (const std::string& sFile : rSettings.vFiles)
            if (sFile == "-")
                return UsageError(kProgram, "standard input cannot be formatted in place");
    }
    rSettings.eMode = bInPlace ? Mode::InPlace : bCheck ? Mode::Check : Mode::Print;
    return kGoOn;
}

}  // namespace

int main(int iArgc, char** ppArgv) {
    if (!xmlreader::detail::StartUp(kProgram)) return kStatusFailed;
    try {
        Settings oSettings;
        const int iParsed = Parse(iArgc, ppArgv, oSettings);
        if (iParsed != kGoOn) return iParsed;
        Formatter oFormatter(oSettings);
        for (const std::string& sFile : oSettings.vFiles)
            if (!oFormatter.Format(sFile)) return kStatusTrouble;
        if (!oFormatter.Finish()) return kStatusTrouble;
        return oFormatter.AnyFailed() ? kStatusFailed : kStatusOk;
    } catch (const std::bad_alloc&) {
        xmlreader::detail::PrintOutOfMemory(kProgram);
        return kStatusFailed;
    }
}
