// SPDX-License-Identifier: MIT
// XMLreaderCheck: reads each file named on the command line and reports every one that fails,
// in the GNU form FILE:LINE: error: TEXT on standard error, and the lines that hold what a tree
// does not keep as warnings; --tree prints what was read. A file is checked as a stream of
// lines, in one pass and bounded memory; only --tree builds its tree.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Warnings.h"
#include "XMLreader.h"
#include "XMLreaderEscape.h"

namespace {

constexpr const char* kUsage =
    "Usage: XMLreaderCheck [OPTION]... FILE...\n"
    "Reads each FILE and reports, on standard error, every one that fails to read, as\n"
    "FILE:LINE: error: TEXT, and what a line holds that the tree does not keep, as\n"
    "FILE:LINE: warning: TEXT (ten of a kind a file, then FILE: note: N more warnings like\n"
    "'TEXT'). With FILE -, reads standard input.\n"
    "\n"
    "  --tree            print the tree of each file that was read on standard output\n"
    "  --warnings=SET    which warnings: default (a value that replaces another, a closing\n"
    "                    tag with another name, <e/>, text after a tag or value), all (also\n"
    "                    attributes, comments and declarations), or none\n"
    "  --werror          a file with a warning fails\n"
    "  --help            print this help and exit\n"
    "  --version         print the version and exit\n"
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

struct Settings {
    bool bTree = false;
    XMLreaderTools::WarningSet eWarnings = XMLreaderTools::WarningSet::Default;
    bool bWarningsFail = false;  // --werror
    std::vector<std::string> vFiles;
};

XMLStream OpenStream(const std::string& sFile, XMLStream::Options oOptions) {
    if (sFile == "-") return XMLStream::FromDescriptor(0, oOptions);
    return XMLStream(sFile, oOptions);
}

// Checks one file in one pass, as a stream of lines with its notes (when warnings are asked
// for); with --tree, the root is read whole, as the tree XMLRdr builds, and printed once the
// stream has ended. False when standard output could not be written. Standard input is read
// from descriptor 0 as it stands: from its offset, whatever it is (a socket too), with the
// access it was opened with; a second - goes on where the first stopped.
bool CheckFile(const std::string& sFile, const Settings& rSettings, Output& rOut, bool& rAllRead) {
    const std::string sShown = sFile == "-" ? "<stdin>" : sFile;
    try {
        XMLreaderTools::FileDiagnostics oDiagnostics(sShown, rSettings.eWarnings);
        const bool bNotes = rSettings.eWarnings != XMLreaderTools::WarningSet::None;
        XMLStream oStream = OpenStream(sFile, XMLStream::Options{bNotes});
        XMLTree pRoot;
        for (XMLStream::Event eEvent; (eEvent = oStream.Next()) != XMLStream::Event::End;) {
            if (eEvent == XMLStream::Event::Note) {
                oDiagnostics.Take(oStream);
            } else if (rSettings.bTree && eEvent == XMLStream::Event::Open &&
                       oStream.GetDepth() == 0) {
                pRoot = oStream.ReadSubtree();  // the notes of its lines come next
            }
        }
        const XMLRdr::Status eStatus = oStream.GetStatus();
        if (eStatus != XMLRdr::Status::Ok) {
            oDiagnostics.Fail(oStream.GetErrorLine(), oStream.GetErrorText());
            rAllRead = false;
        }
        oDiagnostics.Finish();
        if (rSettings.bWarningsFail && oDiagnostics.Warnings() > 0) rAllRead = false;
        if (!rSettings.bTree) return true;
        if (eStatus != XMLRdr::Status::Ok && eStatus != XMLRdr::Status::LeftOpen) return true;
        if (rSettings.vFiles.size() > 1) rOut.Text() += "==> " + sShown + " <==\n";
        if (pRoot != nullptr && !PrintTree(*pRoot, rOut)) return false;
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
        } else if (sArg.rfind("--warnings=", 0) == 0) {
            const std::string_view sSet = sArg.substr(std::strlen("--warnings="));
            if (!XMLreaderTools::ParseWarningSet(sSet, oSettings.eWarnings))
                return Usage(
                    ("--warnings takes none, default or all, not '" + std::string(sSet) + "'")
                        .c_str());
        } else if (sArg == "--werror") {
            oSettings.bWarningsFail = true;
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
