// SPDX-License-Identifier: MIT
// XMLreaderFormat: writes files in the canonical form, the text XMLNode::WriteTree gives for
// their tree, to standard output or in place, or checks that they are in it. Each file is read
// once, as a stream with its notes: what a line holds that the tree does not keep. In place, a
// file that would lose something is left as it is, unless --lossy.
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
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "Warnings.h"
#include "XMLreader.h"

namespace {

constexpr const char* kProgram = "XMLreaderFormat";
constexpr const char* kStdinName = "<stdin>";
constexpr std::size_t kBlockBytes = 64 * 1024;

constexpr const char* kUsage =
    "Usage: XMLreaderFormat [OPTION]... FILE...\n"
    "Read each FILE and write it in the canonical form: the tree alone, one element a line,\n"
    "the values of each element sorted by name before its children, indented. Comments,\n"
    "declarations, attributes, anything after a value or tag, a value that a later one of the\n"
    "same name replaces and the name in a closing tag are not kept. Without an option the\n"
    "canonical form of each file goes to standard output, and each line that loses something\n"
    "to standard error as FILE:LINE: warning: TEXT (ten of a kind a file, then FILE: note: N\n"
    "more warnings like 'TEXT'); '-' reads standard input.\n"
    "\n"
    "  -i, --in-place     replace each file with its canonical form, atomically; a file that\n"
    "                     would lose something is left as it is, with an error\n"
    "      --lossy        with -i, replace a file that loses something too\n"
    "      --indent N     indent N spaces a level, 0 to 8 (default 2)\n"
    "      --declaration  begin with the line <?xml version=\"1.0\"?>, which a file may then\n"
    "                     begin with too\n"
    "      --check        write nothing; name each file that is not in canonical form on\n"
    "                     standard error (FILE:LINE: not in canonical form: TEXT when it loses\n"
    "                     something, FILE: not in canonical form when only its layout differs)\n"
    "      --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "A file that cannot be read is left as it is, and its error goes to standard error as\n"
    "FILE:LINE: error: TEXT; so does a file with no element, unless it is empty (or, with\n"
    "--declaration, holds the declaration alone). Exit status: 0 when all went well, 1 when a\n"
    "file could not be read or written, was left as it is by -i or (with --check) is not in\n"
    "canonical form, 2 on a usage error or when standard output cannot be written.\n";

enum class Mode { Print, InPlace, Check };

struct Settings {
    Mode eMode = Mode::Print;
    bool bLossy = false;  // -i rewrites a file that loses something too
    XMLNode::WriteOptions oWrite;
    std::vector<std::string> vFiles;
};

std::string Reason(int iError) { return std::strerror(iError); }  // one thread: strerror will do

// Standard output through a buffer that remembers why a write failed.
class StdoutBuf final : public std::streambuf {
public:
    StdoutBuf() { setp(aBuffer, aBuffer + sizeof aBuffer); }
    StdoutBuf(const StdoutBuf&) = delete;
    StdoutBuf& operator=(const StdoutBuf&) = delete;
    int Error() const { return iError; }

protected:
    int_type overflow(int_type c) override {
        if (!Flush()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return Flush() ? 0 : -1; }

private:
    bool Flush() {
        const char* p = pbase();
        while (p < pptr() && iError == 0) {
            const ssize_t iWritten = write(STDOUT_FILENO, p, static_cast<std::size_t>(pptr() - p));
            if (iWritten < 0 && errno == EINTR) continue;
            if (iWritten <= 0) iError = iWritten < 0 ? errno : EIO;
            if (iWritten > 0) p += iWritten;
        }
        setp(aBuffer, aBuffer + sizeof aBuffer);
        return iError == 0;
    }

    char aBuffer[kBlockBytes];
    int iError = 0;
};

bool ReadAll(int iFd, std::string& rText, int& rError) {
    std::unique_ptr<char[]> pBlock(new char[kBlockBytes]);
    for (;;) {
        const ssize_t iRead = read(iFd, pBlock.get(), kBlockBytes);
        if (iRead < 0 && errno == EINTR) continue;
        if (iRead < 0) {
            rError = errno;
            return false;
        }
        if (iRead == 0) return true;
        rText.append(pBlock.get(), static_cast<std::size_t>(iRead));
    }
}

// Whether the file holds exactly sText; read again in blocks, so nothing of it is kept.
bool FileHolds(const std::string& sPath, std::string_view sText) {
    const int iFd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (iFd < 0) return false;
    std::unique_ptr<char[]> pBlock(new char[kBlockBytes]);
    bool bSame = true;
    for (;;) {
        const ssize_t iRead = read(iFd, pBlock.get(), kBlockBytes);
        if (iRead < 0 && errno == EINTR) continue;
        if (iRead <= 0) {
            bSame = iRead == 0 && sText.empty();
            break;
        }
        const auto iBytes = static_cast<std::size_t>(iRead);
        if (iBytes > sText.size() || sText.compare(0, iBytes, pBlock.get(), iBytes) != 0) {
            bSame = false;
            break;
        }
        sText.remove_prefix(iBytes);
    }
    close(iFd);
    return bSame;
}

// What WriteTree writes first with bDeclaration, for a file with no element to write.
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\"?>\n";

// Whether the first line, less the blanks and tabs around it and a carriage return at its end,
// is the declaration that --declaration writes; for a file, only the start of it is read.
bool IsDeclaration(std::string_view sLine) {
    const std::size_t iEnd = sLine.find('\n');
    if (iEnd != std::string_view::npos) sLine = sLine.substr(0, iEnd);
    while (!sLine.empty() && (sLine.back() == ' ' || sLine.back() == '\t' || sLine.back() == '\r'))
        sLine.remove_suffix(1);
    while (!sLine.empty() && (sLine.front() == ' ' || sLine.front() == '\t'))
        sLine.remove_prefix(1);
    return sLine == kDeclaration.substr(0, kDeclaration.size() - 1);
}

bool FileStartsWithDeclaration(const std::string& sPath) {
    const int iFd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (iFd < 0) return false;
    std::unique_ptr<char[]> pBlock(new char[kBlockBytes]);
    ssize_t iRead = 0;
    do {
        iRead = read(iFd, pBlock.get(), kBlockBytes);
    } while (iRead < 0 && errno == EINTR);
    close(iFd);
    return iRead > 0 &&
           IsDeclaration(std::string_view(pBlock.get(), static_cast<std::size_t>(iRead)));
}

// What a file loses in its canonical form: the first note that the tree does not keep.
struct Loss {
    std::uint64_t iLine = 0;  // 0: nothing is lost
    std::string sText;
};

class Formatter {
public:
    explicit Formatter(const Settings& rGiven) : rSettings(rGiven), oStdout(&oStdoutBuf) {}

    // false when standard output failed, which ends the run.
    bool Format(const std::string& sFile);
    bool AnyFailed() const { return bAnyFailed; }
    // Flushes standard output; false when it failed.
    bool Finish() {
        oStdout.flush();
        return StdoutOk();
    }

private:
    bool StdoutOk() const {
        if (oStdoutBuf.Error() == 0 && oStdout.good()) return true;
        std::fprintf(stderr, "%s: error: cannot write standard output: %s\n", kProgram,
                     Reason(oStdoutBuf.Error() != 0 ? oStdoutBuf.Error() : EIO).c_str());
        return false;
    }
    void Fail(const std::string& sName, std::uint64_t iLine, const std::string& sText) {
        XMLreaderTools::PrintError(sName, iLine, sText);
        bAnyFailed = true;
    }
    bool PrintsWarnings() const {
        return rSettings.eMode == Mode::Print ||
               (rSettings.eMode == Mode::InPlace && rSettings.bLossy);
    }
    void Compare(const std::string& sFile, const std::string& sName, const std::string* pRead,
                 const XMLNode* pRoot, const Loss& rLoss);

    const Settings& rSettings;
    StdoutBuf oStdoutBuf;
    std::ostream oStdout;
    bool bAnyFailed = false;
};

// Reads the file in one pass, as a stream with its notes and the root read whole; standard
// input is read into memory first, as --check compares it with its canonical form.
bool Formatter::Format(const std::string& sFile) {
    const bool bStdin = sFile == "-";
    const std::string sName = bStdin ? kStdinName : sFile;
    struct stat oStat {};
    if (rSettings.eMode == Mode::InPlace && stat(sFile.c_str(), &oStat) == 0 &&
        !S_ISREG(oStat.st_mode)) {
        Fail(sName, 0, "not a regular file; it is left as it is");
        return true;
    }
    std::string sInput;  // standard input, which cannot be read twice
    int iError = 0;
    if (bStdin && !ReadAll(STDIN_FILENO, sInput, iError)) {
        Fail(sName, 0, "cannot read file: " + Reason(iError));
        return true;
    }
    const XMLStream::Options oNotes{true};
    XMLStream oStream = bStdin ? XMLStream::FromText(sInput, oNotes) : XMLStream(sFile, oNotes);
    XMLreaderTools::FileDiagnostics oDiagnostics(sName, PrintsWarnings()
                                                            ? XMLreaderTools::WarningSet::All
                                                            : XMLreaderTools::WarningSet::None);
    Loss oLoss;
    XMLTree pRoot;
    for (XMLStream::Event eEvent; (eEvent = oStream.Next()) != XMLStream::Event::End;) {
        if (eEvent == XMLStream::Event::Open && oStream.GetDepth() == 0) {
            pRoot = oStream.ReadSubtree();  // the notes of its lines come next
            continue;
        }
        if (eEvent != XMLStream::Event::Note) continue;
        const XMLStream::Note eKind = oStream.GetNote();
        // The declaration that the canonical form begins with is not lost.
        if (eKind == XMLStream::Note::Skipped && oStream.GetLine() == 1 &&
            rSettings.oWrite.bDeclaration &&
            (bStdin ? IsDeclaration(sInput) : FileStartsWithDeclaration(sFile)))
            continue;
        oDiagnostics.Take(oStream);
        if (oLoss.iLine == 0 && XMLreaderTools::Shows(XMLreaderTools::WarningSet::All, eKind)) {
            oLoss.iLine = oStream.GetLine();
            oLoss.sText = oStream.GetNoteText();
        }
    }
    if (!oStream.IsOk()) {
        oDiagnostics.Fail(oStream.GetErrorLine(), oStream.GetErrorText());
        oDiagnostics.Finish();
        bAnyFailed = true;
        return true;
    }
    oDiagnostics.Finish();
    if (rSettings.eMode != Mode::Print) {
        Compare(sFile, sName, bStdin ? &sInput : nullptr, pRoot.get(), oLoss);
        return true;
    }
    std::string sWhy;
    bool bWritten = true;
    if (pRoot == nullptr) {
        if (rSettings.oWrite.bDeclaration) oStdout << kDeclaration;
    } else {
        bWritten = pRoot->WriteTree(oStdout, rSettings.oWrite, sWhy);
    }
    if (!StdoutOk()) return false;
    if (!bWritten) Fail(sName, 0, sWhy);  // a tree that was read is always accepted: not expected
    return true;
}

// --check and --in-place: a file in canonical form is left alone (whatever its lines hold: the
// canonical form reads back as its own tree). Any other file with no element, or that loses
// something, is named and left alone (but for --lossy); one that differs from its canonical form
// only in its layout is named or replaced.
void Formatter::Compare(const std::string& sFile, const std::string& sName,
                        const std::string* pRead, const XMLNode* pRoot, const Loss& rLoss) {
    const auto Holds = [&](std::string_view sText) {
        return pRead != nullptr ? *pRead == sText : FileHolds(sFile, sText);
    };
    if (pRoot == nullptr) {
        if (!Holds(rSettings.oWrite.bDeclaration ? kDeclaration : std::string_view()))
            Fail(sName, 0, "no element to write");
        return;
    }
    std::string sCanonical;
    std::string sWhy;
    if (!pRoot->WriteTree(sCanonical, rSettings.oWrite, sWhy)) {
        Fail(sName, 0, sWhy);
        return;
    }
    if (Holds(sCanonical)) return;
    const bool bCheck = rSettings.eMode == Mode::Check;
    if (rLoss.iLine != 0 && bCheck) {
        std::fprintf(stderr, "%s:%" PRIu64 ": not in canonical form: %s\n", sName.c_str(),
                     rLoss.iLine, rLoss.sText.c_str());
        bAnyFailed = true;
    } else if (rLoss.iLine != 0 && !rSettings.bLossy) {
        Fail(sName, rLoss.iLine,
             rLoss.sText + "; the file is left as it is (--lossy rewrites it anyway)");
    } else if (bCheck) {
        std::fprintf(stderr, "%s: not in canonical form\n", sName.c_str());
        bAnyFailed = true;
    } else if (!pRoot->SaveTree(sFile, rSettings.oWrite, sWhy)) {
        Fail(sName, 0, sWhy);
    }
}

// ---- command line ---------------------------------------------------------------------------

int UsageError(const std::string& sWhat) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, sWhat.c_str(),
                 kProgram);
    return 2;
}

bool ParseIndent(const std::string& sText, int& rIndent) {
    if (sText.size() != 1 || sText[0] < '0' || sText[0] > '8') return false;
    rIndent = sText[0] - '0';
    return true;
}

// 0 to go on, otherwise the exit status.
int Parse(int iArgc, char** ppArgv, Settings& rSettings) {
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
            std::fputs(kUsage, stdout);
            return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? -1 : 2;
        } else if (sArg == "--version") {
            std::printf("%s %s\n", kProgram, XMLREADER_VERSION);
            return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? -1 : 2;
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
            if (!bJoined && i + 1 == iArgc) return UsageError("--indent needs a number");
            const std::string sValue =
                bJoined ? sArg.substr(std::strlen("--indent=")) : ppArgv[++i];
            if (!ParseIndent(sValue, rSettings.oWrite.iIndent))
                return UsageError("--indent takes a number from 0 to 8, not '" + sValue + "'");
        } else {
            return UsageError("unknown option '" + sArg + "'");
        }
    }
    if (bInPlace && bCheck) return UsageError("--in-place and --check exclude each other");
    if (rSettings.vFiles.empty()) return UsageError("no file given");
    if (bInPlace) {
        for (const std::string& sFile : rSettings.vFiles)
            if (sFile == "-") return UsageError("standard input cannot be formatted in place");
    }
    rSettings.eMode = bInPlace ? Mode::InPlace : bCheck ? Mode::Check : Mode::Print;
    return 0;
}

}  // namespace

int main(int iArgc, char** ppArgv) {
    Settings oSettings;
    const int iParsed = Parse(iArgc, ppArgv, oSettings);
    if (iParsed != 0) return iParsed < 0 ? 0 : iParsed;
    Formatter oFormatter(oSettings);
    for (const std::string& sFile : oSettings.vFiles)
        if (!oFormatter.Format(sFile)) return 2;
    if (!oFormatter.Finish()) return 2;
    return oFormatter.AnyFailed() ? 1 : 0;
}
