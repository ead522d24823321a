// SPDX-License-Identifier: MIT
// XMLreaderCheck: reads each file named on the command line and reports every one that fails,
// in the GNU form FILE:LINE: error: TEXT on standard error; --tree prints what was read. A file
// is checked as a stream of lines, in bounded memory; only --tree builds its tree.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "XMLreader.h"
#include "XMLreaderEscape.h"

namespace {

constexpr const char* kUsage =
    "Usage: XMLreaderCheck [OPTION]... FILE...\n"
    "Reads each FILE and reports, on standard error, every one that fails to read, as\n"
    "FILE:LINE: error: TEXT. With FILE -, reads standard input.\n"
    "\n"
    "  --tree     print the tree of each file that was read on standard output\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Exit status: 0 if every file was read, 1 if any failed, 2 on a usage or write error.\n";

constexpr int kAllRead = 0;
constexpr int kSomeFailed = 1;
constexpr int kTrouble = 2;

// Standard output in large pieces; the first failed write is remembered, so that the caller
// can stop and say so.
class Output {
public:
    Output() { sBuffer.reserve(kFlushBytes + 1024); }
    std::string& Text() { return sBuffer; }
    bool FlushIfFull() { return sBuffer.size() < kFlushBytes || Flush(); }
    bool Flush() {
        if (!sBuffer.empty() &&
            std::fwrite(sBuffer.data(), 1, sBuffer.size(), stdout) != sBuffer.size())
            Failed();
        sBuffer.clear();
        if (iError == 0 && std::fflush(stdout) != 0) Failed();
        return iError == 0;
    }
    // The system's error code of the failed write, taken when it failed: what runs after it,
    // releasing a tree, may change errno.
    int Error() const { return iError; }

private:
    void Failed() { iError = errno != 0 ? errno : EIO; }

    static constexpr std::size_t kFlushBytes = 64 * 1024;
    std::string sBuffer;
    int iError = 0;
};

void AppendIndent(std::string& rOut, std::size_t iDepth) {
    constexpr std::size_t kMaxLevels = 32;
    rOut.append(2 * (iDepth < kMaxLevels ? iDepth : kMaxLevels), ' ');
}

// One line per element, <NAME>, then its values as NAME = "VALUE" sorted by name, then its
// children, each line indented by its depth. Pre-order with one stack of pending nodes, so that
// neither depth nor width costs more than the tree itself.
bool PrintTree(const XMLNode& rRoot, Output& rOut) {
    std::vector<std::pair<const XMLNode*, std::size_t>> vPending{{&rRoot, 0}};
    while (!vPending.empty()) {
        const auto [pNode, iDepth] = vPending.back();
        vPending.pop_back();
        std::string& rText = rOut.Text();
        AppendIndent(rText, iDepth);
        rText += '<';
        XMLreaderEscape::Append(rText, pNode->GetNodeName(), false);
        rText += ">\n";
        for (const auto& [sName, sValue] : pNode->GetElementVals()) {
            AppendIndent(rText, iDepth + 1);
            XMLreaderEscape::Append(rText, sName, false);
            rText += " = \"";
            XMLreaderEscape::Append(rText, sValue, true);
            rText += "\"\n";
            if (!rOut.FlushIfFull()) return false;
        }
        const std::vector<const XMLNode*> vChildren = pNode->GetChildNodes();
        for (auto it = vChildren.rbegin(); it != vChildren.rend(); ++it)
            vPending.emplace_back(*it, iDepth + 1);
        if (!rOut.FlushIfFull()) return false;
    }
    return true;
}

void ReportFailure(const std::string& sShownName, std::uint64_t iLine, const std::string& sText) {
    if (iLine > 0)
        std::fprintf(stderr, "%s:%" PRIu64 ": error: %s\n", sShownName.c_str(), iLine,
                     sText.c_str());
    else
        std::fprintf(stderr, "%s: error: %s\n", sShownName.c_str(), sText.c_str());
}

struct Settings {
    bool bTree = false;
    std::vector<std::string> vFiles;
};

// Reads the file through to its end, one line at a time, in memory that does not grow with
// the file; false when it failed, which is then reported.
bool StreamFile(const std::string& sFile, const std::string& sShown) {
    XMLStream oStream = sFile == "-" ? XMLStream::FromDescriptor(0) : XMLStream(sFile);
    while (oStream.Next() != XMLStream::Event::End) {}
    if (oStream.IsOk()) return true;
    ReportFailure(sShown, oStream.GetErrorLine(), oStream.GetErrorText());
    return false;
}

XMLRdr ReadTree(const std::string& sFile) {
    if (sFile == "-") return XMLRdr::FromDescriptor(0, XMLRdr::Options{false});
    return XMLRdr(sFile, XMLRdr::Options{false});
}

// Checks one file; false when standard output could not be written. Standard input is read
// from descriptor 0 as it stands: from its offset, whatever it is (a socket too), with the
// access it was opened with; a second - goes on where the first stopped.
bool CheckFile(const std::string& sFile, const Settings& rSettings, Output& rOut, bool& rAllRead) {
    const std::string sShown = sFile == "-" ? "<stdin>" : sFile;
    try {
        if (!rSettings.bTree) {
            if (!StreamFile(sFile, sShown)) rAllRead = false;
            return true;
        }
        const XMLRdr oReader = ReadTree(sFile);
        const XMLRdr::Status eStatus = oReader.GetStatus();
        if (eStatus != XMLRdr::Status::Ok) {
            ReportFailure(sShown, static_cast<std::uint64_t>(oReader.GetErrorLine()),
                          oReader.GetErrorText());
            rAllRead = false;
        }
        if (eStatus != XMLRdr::Status::Ok && eStatus != XMLRdr::Status::LeftOpen) return true;
        if (rSettings.vFiles.size() > 1) rOut.Text() += "==> " + sShown + " <==\n";
        if (oReader.GetRootNode() != nullptr && !PrintTree(*oReader.GetRootNode(), rOut))
            return false;
        return rOut.Flush();
    } catch (const std::bad_alloc&) {
        rOut.Text().clear();
        std::fprintf(stderr, "%s: error: out of memory\n", sShown.c_str());
        rAllRead = false;
        return true;
    }
}

int Usage(const char* sProblem) {
    std::fprintf(stderr,
                 "XMLreaderCheck: %s\nUsage: XMLreaderCheck [OPTION]... FILE...\n"
                 "Try 'XMLreaderCheck --help' for more information.\n",
                 sProblem);
    return kTrouble;
}

}  // namespace

int main(int iArgs, char** aArgs) {
    Settings oSettings;
    bool bOptionsDone = false;
    for (int i = 1; i < iArgs; ++i) {
        const std::string_view sArg = aArgs[i];
        if (bOptionsDone || sArg == "-" || sArg.empty() || sArg[0] != '-') {
            oSettings.vFiles.emplace_back(sArg);
        } else if (sArg == "--") {
            bOptionsDone = true;
        } else if (sArg == "--tree") {
            oSettings.bTree = true;
        } else if (sArg == "--help") {
            std::fputs(kUsage, stdout);
            return std::fflush(stdout) == 0 ? kAllRead : kTrouble;
        } else if (sArg == "--version") {
            std::printf("XMLreaderCheck %s\n", XMLREADER_VERSION);
            return std::fflush(stdout) == 0 ? kAllRead : kTrouble;
        } else {
            return Usage(("unknown option '" + std::string(sArg) + "'").c_str());
        }
    }
    if (oSettings.vFiles.empty()) return Usage("no file given");

    Output oOut;
    bool bAllRead = true;
    for (const std::string& sFile : oSettings.vFiles) {
        if (!CheckFile(sFile, oSettings, oOut, bAllRead)) {
            std::fprintf(stderr, "XMLreaderCheck: cannot write to standard output: %s\n",
                         std::strerror(oOut.Error()));
            return kTrouble;
        }
    }
    return bAllRead ? kAllRead : kSomeFailed;
}
