// SPDX-License-Identifier: MIT
// XMLreaderFormat: writes files in the canonical form, the text XMLNode::WriteTree gives for
// their tree, to standard output or in place, or checks that they are in it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "XMLreader.h"

namespace {

constexpr const char* kProgram = "XMLreaderFormat";
constexpr const char* kStdinName = "<stdin>";
constexpr std::size_t kBlockBytes = 64 * 1024;

constexpr const char* kUsage =
    "Usage: XMLreaderFormat [OPTION]... FILE...\n"
    "Read each FILE and write it in the canonical form: the tree alone, one element a line,\n"
    "the values of each element sorted by name before its children, indented. Comments,\n"
    "declarations, attributes and anything after a value are dropped, so a file that holds any\n"
    "of them is not in canonical form. Without an option the canonical form of each file goes\n"
    "to standard output; '-' reads standard input.\n"
    "\n"
    "  -i, --in-place     replace each file with its canonical form, atomically\n"
    "      --indent N     indent N spaces a level, 0 to 8 (default 2)\n"
    "      --declaration  begin with the line <?xml version=\"1.0\"?>\n"
    "      --check        write nothing; name each file that is not in canonical form on\n"
    "                     standard error (FILE: not in canonical form)\n"
    "      --help         show this help and exit\n"
    "      --version      show the version and exit\n"
    "\n"
    "A file that cannot be read is left as it is, and its error goes to standard error as\n"
    "FILE:LINE: error: TEXT. Exit status: 0 when all went well, 1 when a file could not be read\n"
    "or written or (with --check) is not in canonical form, 2 on a usage error or when standard\n"
    "output cannot be written.\n";

enum class Mode { Print, InPlace, Check };

struct Settings {
    Mode eMode = Mode::Print;
    XMLNode::WriteOptions oWrite;
    std::vector<std::string> vFiles;
};

std::string Reason(int iError) { return std::strerror(iError); }  // one thread: strerror will do

void Diagnose(const std::string& sName, int iLine, const std::string& sText) {
    if (iLine > 0)
        std::fprintf(stderr, "%s:%d: error: %s\n", sName.c_str(), iLine, sText.c_str());
    else
        std::fprintf(stderr, "%s: error: %s\n", sName.c_str(), sText.c_str());
}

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

// Quiet readers, returned by value (guaranteed copy elision): the tool writes its own messages.
XMLRdr ReadText(std::string_view sText) { return XMLRdr::FromText(sText, XMLRdr::Options{false}); }
XMLRdr ReadFile(const std::string& sFile) { return XMLRdr(sFile, XMLRdr::Options{false}); }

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
    void Fail(const std::string& sName, int iLine, const std::string& sText) {
        Diagnose(sName, iLine, sText);
        bAnyFailed = true;
    }
    void Compare(const std::string& sFile, const std::string& sName, const std::string* pRead,
                 const XMLNode* pRoot);

    const Settings& rSettings;
    StdoutBuf oStdoutBuf;
    std::ostream oStdout;
    bool bAnyFailed = false;
};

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
    const XMLRdr oReader = bStdin ? ReadText(sInput) : ReadFile(sFile);
    if (!oReader.IsOk()) {
        Fail(sName, oReader.GetErrorLine(), oReader.GetErrorText());
        return true;
    }
    const XMLNode* pRoot = oReader.GetRootNode();
    if (rSettings.eMode != Mode::Print) {
        Compare(sFile, sName, bStdin ? &sInput : nullptr, pRoot);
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

// --check and --in-place: only a file that is not in canonical form is named or replaced.
void Formatter::Compare(const std::string& sFile, const std::string& sName,
                        const std::string* pRead, const XMLNode* pRoot) {
    std::string sCanonical;
    std::string sWhy;
    if (pRoot == nullptr) {
        if (rSettings.oWrite.bDeclaration) sCanonical = kDeclaration;
    } else if (!pRoot->WriteTree(sCanonical, rSettings.oWrite, sWhy)) {
        Fail(sName, 0, sWhy);
        return;
    }
    if (pRead != nullptr ? *pRead == sCanonical : FileHolds(sFile, sCanonical)) return;
    if (rSettings.eMode == Mode::Check) {
        std::fprintf(stderr, "%s: not in canonical form\n", sName.c_str());
        bAnyFailed = true;
    } else if (pRoot == nullptr) {
        Fail(sName, 0, "no element to write; it is left as it is");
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
