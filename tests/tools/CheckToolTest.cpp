// SPDX-License-Identifier: MIT
// XMLreaderCheck reading '-' from its descriptor 0 as it was handed over: a socket, a file whose
// offset was moved, a file the checker's user could not open itself, the same input twice, and
// a large input through a pipe under a memory limit; its warnings, and the notes that follow an
// error; file names and arguments, escaped wherever it shows them.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "SandboxSupport.h"
#include "TestSupport.h"
#include "common/Escape.h"

namespace {

struct CheckRun {
    int iStatus = -1;  // the exit status, or -1 when the checker did not exit
    std::string sOut;
    std::string sErr;
};

struct RunOptions {
    std::string sProgram = XMLREADER_CHECKER;
    std::string sLibraryPath;  // LD_LIBRARY_PATH of the checker, when not empty
    bool bAsNobody = false;
    rlim_t iAddressSpace = 0;  // RLIMIT_AS of the checker; 0: none
};

// Runs the checker with iStdin as its descriptor 0 and collects what it writes. The caller's
// descriptor stays open; every other descriptor of the test is close-on-exec.
CheckRun RunChecker(const std::vector<std::string>& vArgs, int iStdin, const RunOptions& rOptions = {}) {
    CheckRun oRun;
    int aOut[2];
    int aErr[2];
    if (pipe2(aOut, O_CLOEXEC) != 0 || pipe2(aErr, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return oRun;
    }
    std::vector<std::string> vArgv{rOptions.sProgram};
    vArgv.insert(vArgv.end(), vArgs.begin(), vArgs.end());
    std::vector<char*> vPointers;
    vPointers.reserve(vArgv.size() + 1);
    for (std::string& rArg : vArgv) vPointers.push_back(rArg.data());
    vPointers.push_back(nullptr);
    const uid_t iUid = xmltest::NobodyUid();
    const gid_t iGid = xmltest::NobodyGid();
    std::fflush(nullptr);
    const pid_t iPid = fork();
    if (iPid == 0) {
        if (dup2(iStdin, STDIN_FILENO) < 0 || dup2(aOut[1], STDOUT_FILENO) < 0 || dup2(aErr[1], STDERR_FILENO) < 0)
            _exit(126);
        const rlimit oLimit{rOptions.iAddressSpace, rOptions.iAddressSpace};
        if (rOptions.iAddressSpace != 0 && setrlimit(RLIMIT_AS, &oLimit) != 0) _exit(126);
        if (!rOptions.sLibraryPath.empty()) setenv("LD_LIBRARY_PATH", rOptions.sLibraryPath.c_str(), 1);
        if (rOptions.bAsNobody && (setgroups(0, nullptr) != 0 || setgid(iGid) != 0 || setuid(iUid) != 0)) _exit(125);
        execv(vPointers[0], vPointers.data());
        _exit(127);
    }
    close(aOut[1]);
    close(aErr[1]);
    if (iPid < 0) {
        ADD_FAILURE() << "fork failed";
        close(aOut[0]);
        close(aErr[0]);
        return oRun;
    }
    xmltest::CollectOutput(aOut[0], aErr[0], oRun.sOut, oRun.sErr);
    int iWait = 0;
    waitpid(iPid, &iWait, 0);
    if (WIFEXITED(iWait)) oRun.iStatus = WEXITSTATUS(iWait);
    return oRun;
}

// A stream socket from which the text can be read, its writing end already closed.
int SocketHolding(const std::string& sText) {
    int aEnds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, aEnds) != 0) return -1;
    const bool bSent = write(aEnds[1], sText.data(), sText.size()) == static_cast<ssize_t>(sText.size());
    close(aEnds[1]);
    if (!bSent) {
        close(aEnds[0]);
        return -1;
    }
    return aEnds[0];
}

const std::string kGood = "<r>\n<k>v</k>\n</r>\n";
const std::string kGoodTree = "<r>\n  k = \"v\"\n";

enum class Input {
    Socket,
    File,
    FileAfterLine1,  // a file whose offset was moved past its first line
};

TEST(CheckerStdin, ReadsDescriptorZeroAsItStands) {
    const struct {
        const char* sWhat;
        Input eInput;
        std::string sText;
        std::vector<std::string> vArgs;
        int iStatus;
        std::string sOut;
        std::string sErr;
    } aCases[] = {
        {"a socket, failing", Input::Socket, "<r>\n\n</r>\n", {"-"}, 1, "", "<stdin>:2: error: blank line\n"},
        {"a socket, its tree", Input::Socket, kGood, {"--tree", "-"}, 0, kGoodTree, ""},
        // Lines are counted from the offset.
        {"the rest of a file, left open",
         Input::FileAfterLine1,
         "no tag\n<r>\n<a>\n</r>\n",
         {"-"},
         1,
         "",
         "<stdin>:3: warning: '</r>' closes element 'a' opened on line 2\n<stdin>:1: error: element 'r' is not "
         "closed\n"},
        {"the rest of a file, its tree", Input::FileAfterLine1, "no tag\n" + kGood, {"--tree", "-"}, 0, kGoodTree, ""},
        // The second - starts where the first ended: at the end, an empty input, which reads.
        {"twice, left open the first time",
         Input::File,
         "<r>\n",
         {"-", "-"},
         1,
         "",
         "<stdin>:1: error: element 'r' is not closed\n"},
        {"twice, with the tree",
         Input::File,
         kGood,
         {"--tree", "-", "-"},
         0,
         "==> <stdin> <==\n" + kGoodTree + "==> <stdin> <==\n",
         ""},
    };
    const xmltest::TempDir oDir;
    for (const auto& rCase : aCases) {
        SCOPED_TRACE(rCase.sWhat);
        int iFd = -1;
        if (rCase.eInput == Input::Socket) {
            iFd = SocketHolding(rCase.sText);
            ASSERT_GE(iFd, 0);
        } else {
            xmltest::WriteFile(oDir.File("input.xml"), rCase.sText);
            iFd = open(oDir.File("input.xml").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(iFd, 0);
            const off_t iOffset =
                rCase.eInput == Input::FileAfterLine1 ? static_cast<off_t>(rCase.sText.find('\n') + 1) : 0;
            ASSERT_EQ(lseek(iFd, iOffset, SEEK_SET), iOffset);
        }
        const CheckRun oRun = RunChecker(rCase.vArgs, iFd);
        close(iFd);
        EXPECT_EQ(oRun.iStatus, rCase.iStatus);
        EXPECT_EQ(oRun.sOut, rCase.sOut);
        EXPECT_EQ(oRun.sErr, rCase.sErr);
    }
}

// A file only root may read, opened by root and handed to the checker running as nobody.
TEST(CheckerStdin, ReadsWhatItCouldNotOpenItself) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to open a file that the checker's user may not";
    const xmltest::TempDir oTool;
    RunOptions oOptions;
    oOptions.bAsNobody = true;
    // A copy that nobody can surely run (with the library, in a shared build).
    oOptions.sProgram = oTool.File("XMLreaderCheck");
    xmltest::WriteFile(oOptions.sProgram, xmltest::ReadFileBytes(XMLREADER_CHECKER));
    ASSERT_EQ(chmod(oOptions.sProgram.c_str(), 0755), 0);
#ifdef XMLREADER_SHARED_LIBRARY
    xmltest::WriteFile(oTool.File(XMLREADER_SHARED_LIBRARY_SONAME), xmltest::ReadFileBytes(XMLREADER_SHARED_LIBRARY));
    oOptions.sLibraryPath = oTool.Path();
#endif
    const xmltest::TempDir oDir;
    const std::string sFile = oDir.File("private.xml");
    xmltest::WriteFile(sFile, kGood);
    ASSERT_EQ(chmod(sFile.c_str(), 0600), 0);
    for (const bool bTree : {false, true}) {
        const int iFd = open(sFile.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(iFd, 0);
        const CheckRun oRun =
            RunChecker(bTree ? std::vector<std::string>{"--tree", "-"} : std::vector<std::string>{"-"}, iFd, oOptions);
        close(iFd);
        if (oRun.iStatus == 125) GTEST_SKIP() << "cannot become nobody";
        EXPECT_EQ(oRun.iStatus, 0) << oRun.sErr;
        EXPECT_EQ(oRun.sOut, bTree ? kGoodTree : "");
        EXPECT_EQ(oRun.sErr, "");
    }
}

// 256 MiB of contacts through a pipe, with 64 MiB of address space: far less than a tree of them
// takes, so the check must read them as a stream.
TEST(CheckerStdin, LargeStreamInBoundedMemory) {
#ifdef XMLREADER_TEST_SANITIZED
    GTEST_SKIP() << "built with a sanitizer, which reserves far more address space than the limit allows";
#endif
    constexpr std::size_t kChunks = 256;
    std::string sChunk;
    for (int i = 0; sChunk.size() < (1U << 20); ++i) {
        sChunk += "  <person>\n    <name>Person number " + std::to_string(i) + "</name>\n";
        sChunk += "    <phone>" + std::to_string(100000 + i) + "</phone>\n  </person>\n";
    }
    int aPipe[2];
    ASSERT_EQ(pipe2(aPipe, O_CLOEXEC), 0);
    std::fflush(nullptr);
    // The writer is a process of its own, so that a checker that stops early only ends it.
    const pid_t iWriter = fork();
    if (iWriter == 0) {
        close(aPipe[0]);
        const auto WriteAll = [&](const std::string& sText) {
            for (std::size_t iDone = 0; iDone < sText.size();) {
                const ssize_t iWritten = write(aPipe[1], sText.data() + iDone, sText.size() - iDone);
                if (iWritten <= 0) _exit(1);
                iDone += static_cast<std::size_t>(iWritten);
            }
        };
        WriteAll("<contacts>\n");
        for (std::size_t i = 0; i < kChunks; ++i) WriteAll(sChunk);
        WriteAll("</contacts>\n");
        _exit(0);
    }
    close(aPipe[1]);
    ASSERT_GE(iWriter, 0);
    RunOptions oOptions;
    oOptions.iAddressSpace = rlim_t{64} << 20;
    const CheckRun oRun = RunChecker({"-"}, aPipe[0], oOptions);
    close(aPipe[0]);
    int iWait = 0;
    waitpid(iWriter, &iWait, 0);
    EXPECT_TRUE(WIFEXITED(iWait) && WEXITSTATUS(iWait) == 0) << "the writer could not write everything";
    EXPECT_EQ(oRun.iStatus, 0);
    EXPECT_EQ(oRun.sErr, "");
}

// One line of each kind of note; default warnings are those most likely a mistake.
const std::string kNoted =
    xmltest::Lines({"<!-- c -->", "<r a=\"1\">", "<v>1</v>", "<v>2</v>", "<e/>", "</x>", "<t>1</t> more", "</r>"});

std::string Diagnostics(const std::string& sFile, const std::vector<std::string>& vLines) {
    std::string sOut;
    for (const std::string& sLine : vLines) sOut += sFile + sLine + "\n";
    return sOut;
}

TEST(CheckerWarnings, SetsAndWerror) {
    const xmltest::TempDir oDir;
    const std::string sNoted = oDir.File("noted.xml");
    const std::string sClean = oDir.File("clean.xml");
    const std::string sSelfClosed = oDir.File("self-closed.xml");
    xmltest::WriteFile(sNoted, kNoted);
    xmltest::WriteFile(sClean, kGood);
    xmltest::WriteFile(sSelfClosed, xmltest::Lines({"<r>", "<e/>", "</r>"}));
    const std::vector<std::string> vDefault = {":4: warning: value 'v' replaces the one on line 3",
                                               ":5: warning: '<e/>' opens an element that its own line does not close",
                                               ":6: warning: '</x>' closes element 'e/' opened on line 5",
                                               ":7: warning: text after the value of 't' is not kept"};
    std::vector<std::string> vAll = {":1: warning: comment or declaration not kept",
                                     ":2: warning: attributes of 'r' are not kept"};
    vAll.insert(vAll.end(), vDefault.begin(), vDefault.end());
    const struct {
        std::vector<std::string> vArgs;
        int iStatus;
        std::string sErr;
    } aCases[] = {
        {{sNoted, sClean}, 0, Diagnostics(sNoted, vDefault)},
        {{"--warnings=default", sNoted}, 0, Diagnostics(sNoted, vDefault)},
        {{"--warnings=all", sNoted}, 0, Diagnostics(sNoted, vAll)},
        {{"--warnings=none", sNoted, sSelfClosed}, 1, sSelfClosed + ":1: error: element 'r' is not closed\n"},
        {{"--werror", sClean, sNoted}, 1, Diagnostics(sNoted, vDefault)},
        {{"--werror", sClean}, 0, ""},
        {{"--werror", "--warnings=none", sNoted}, 0, ""},
        // The warnings show why the root is left open.
        {{sSelfClosed},
         1,
         Diagnostics(sSelfClosed, {":2: warning: '<e/>' opens an element that its own line does not close",
                                   ":3: warning: '</r>' closes element 'e/' opened on line 2",
                                   ":1: error: element 'r' is not closed"})},
    };
    for (const auto& rCase : aCases) {
        SCOPED_TRACE(rCase.vArgs.front());
        const int iNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const CheckRun oRun = RunChecker(rCase.vArgs, iNull);
        close(iNull);
        EXPECT_EQ(oRun.iStatus, rCase.iStatus);
        EXPECT_EQ(oRun.sOut, "");
        EXPECT_EQ(oRun.sErr, rCase.sErr);
    }
}

// --tree reads the file once, from standard input too: the warnings, and the tree as without them.
TEST(CheckerWarnings, WithTheTreeInOnePass) {
    const int iSocket = SocketHolding(kNoted);
    ASSERT_GE(iSocket, 0);
    const CheckRun oRun = RunChecker({"--tree", "-"}, iSocket);
    close(iSocket);
    EXPECT_EQ(oRun.iStatus, 0);
    EXPECT_EQ(oRun.sOut, "<r>\n  t = \"1\"\n  v = \"2\"\n  <e/>\n");
    EXPECT_EQ(oRun.sErr,
              "<stdin>:4: warning: value 'v' replaces the one on line 3\n"
              "<stdin>:5: warning: '<e/>' opens an element that its own line does not close\n"
              "<stdin>:6: warning: '</x>' closes element 'e/' opened on line 5\n"
              "<stdin>:7: warning: text after the value of 't' is not kept\n");
}

// Ten warnings of a kind a file, then one line for the rest of that kind, after the file's other diagnostics;
// a note that tells why the read may have failed follows its error line.
TEST(CheckerWarnings, CapsAndNotesAfterTheError) {
    const xmltest::TempDir oDir;
    std::vector<std::string> vLines = {"<r>"};
    for (int i = 0; i < 13; ++i) vLines.push_back("<v>" + std::to_string(i) + "</v>x");
    vLines.insert(vLines.end(), {"<!-- open", "comment -->", "</r>"});
    const std::string sCapped = oDir.File("capped.xml");
    xmltest::WriteFile(sCapped, xmltest::Lines(vLines));
    const std::string sBom = oDir.File("bom.xml");
    xmltest::WriteFile(sBom, "\xEF\xBB\xBF" + kGood);
    std::vector<std::string> vExpected;
    for (int iLine = 2; iLine <= 14; ++iLine) {
        const std::string sLine = ":" + std::to_string(iLine);
        if (iLine > 2 && iLine <= 12)
            vExpected.push_back(sLine + ": warning: value 'v' replaces the one on line " + std::to_string(iLine - 1));
        if (iLine <= 11) vExpected.push_back(sLine + ": warning: text after the value of 'v' is not kept");
    }
    vExpected.insert(vExpected.end(), {":16: error: text outside a tag",
                                       ":15: note: the comment opened on line 15 does not end on its line",
                                       ": note: 2 more warnings like 'value 'v' replaces the one on line 2'",
                                       ": note: 3 more warnings like 'text after the value of 'v' is not kept'"});
    const std::string sCappedErr = Diagnostics(sCapped, vExpected);
    const std::string sBomErr =
        Diagnostics(sBom, {":1: error: text outside a tag", ":1: note: the file starts with a byte-order mark"});
    const int iNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Each file has its own count.
    const CheckRun oRun = RunChecker({sCapped, sBom, sCapped}, iNull);
    EXPECT_EQ(oRun.iStatus, 1);
    EXPECT_EQ(oRun.sErr, sCappedErr + sBomErr + sCappedErr);
    // Without notes, the errors alone.
    const CheckRun oNone = RunChecker({"--warnings=none", sCapped, sBom}, iNull);
    close(iNull);
    EXPECT_EQ(oNone.iStatus, 1);
    EXPECT_EQ(oNone.sErr, sCapped + ":16: error: text outside a tag\n" + sBom + ":1: error: text outside a tag\n");
}

// Bytes below 0x80 as a name is escaped; C1 controls escaped too, in UTF-8 and alone; other UTF-8 kept, and so are
// bytes from 0xA0 up outside it. A byte that cannot begin a sequence where it stands is taken alone.
TEST(FileNameEscape, Forms) {
    for (int i = 0; i < 0x80; ++i) {
        const std::string sByte(1, static_cast<char>(i));
        EXPECT_EQ(xmlreader::detail::EscapedFileName(sByte), xmlreader::detail::Escaped(sByte, false)) << "byte " << i;
    }
    const std::string sLong(100, 'a');
    const struct {
        const char* sWhat;
        std::string sName;
        std::string sShown;
    } aCases[] = {
        {"controls and the backslash", "a\tb\r\n\x1B[2J\a\x7F\\c", R"(a\tb\r\x0A\x1B[2J\x07\x7F\\c)"},
        {"never cut", sLong + "\x1B", sLong + R"(\x1B)"},
        // Continuation bytes 0x80 to 0x9F inside a sequence are no controls.
        {"two, three and four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"the ends of the ranges",
         "\xC2\xA0 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF",
         "\xC2\xA0 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF"},
        {"C1 controls in UTF-8", "\xC2\x80 \xC2\x9B \xC2\x9F", R"(\xC2\x80 \xC2\x9B \xC2\x9F)"},
        {"0x80 to 0x9F alone", "\x80 \x9B \x9F", R"(\x80 \x9B \x9F)"},
        {"0xA0 and up alone", "\xA0 \xC3 \xFF", "\xA0 \xC3 \xFF"},
        {"one continuation byte too many", "\xC3\xA9\x9B", "\xC3\xA9\\x9B"},
        {"four bytes cut short", "\xF0\x9F\x98", "\xF0\\x9F\\x98"},
        {"cut short by ASCII, and by the end", "\xE2\x82 a\xC2", "\xE2\\x82 a\xC2"},
        {"cut short by a C1 control", "\xC3\xC2\x9B", "\xC3\\xC2\\x9B"},
        {"overlong", "\xC0\x80 \xC1\x9B \xE0\x9F\xBF \xF0\x8F\xBF\xBF",
         "\xC0\\x80 \xC1\\x9B \xE0\\x9F\xBF \xF0\\x8F\xBF\xBF"},
        {"a surrogate", "\xED\xA0\x80", "\xED\xA0\\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80 \xF5\x80\x80\x80", "\xF4\\x90\\x80\\x80 \xF5\\x80\\x80\\x80"},
    };
    for (const auto& rCase : aCases)
        EXPECT_EQ(xmlreader::detail::EscapedFileName(rCase.sName), rCase.sShown) << rCase.sWhat;
}

// A name that would retitle the terminal, clear it and forge a diagnostic line of its own, in the file's warnings,
// error and --tree header; a name in UTF-8 is shown as it is.
TEST(CheckerFileNames, EscapedInDiagnosticsAndHeaders) {
    const xmltest::TempDir oDir;
    const std::string sHostile = oDir.File("bad\x1B]0;PWNED\a\x1B[2J\nfake.xml:1: error: x \\ \xC2\x9B \x9B.xml");
    const std::string sShown =
        oDir.Path() + R"(/bad\x1B]0;PWNED\x07\x1B[2J\x0Afake.xml:1: error: x \\ \xC2\x9B \x9B.xml)";
    const std::string sCafe = oDir.File("caf\xC3\xA9.xml");
    xmltest::WriteFile(sHostile, xmltest::Lines({"<r>", "<e/>", "</r>"}));
    xmltest::WriteFile(sCafe, kGood);
    const int iNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const CheckRun oRun = RunChecker({"--tree", sHostile, sCafe}, iNull);
    close(iNull);
    EXPECT_EQ(oRun.iStatus, 1);
    EXPECT_EQ(oRun.sOut, "==> " + sShown + " <==\n<r>\n  <e/>\n==> " + sCafe + " <==\n" + kGoodTree);
    EXPECT_EQ(oRun.sErr, Diagnostics(sShown, {":2: warning: '<e/>' opens an element that its own line does not close",
                                              ":3: warning: '</r>' closes element 'e/' opened on line 2",
                                              ":1: error: element 'r' is not closed"}));
}

TEST(CheckerFileNames, UsageErrorsEscapeTheArgument) {
    const struct {
        std::string sArg;
        std::string sProblem;
    } aCases[] = {
        {"--x\x1B[2J\a", R"(unknown option '--x\x1B[2J\x07')"},
        {"--warnings=\x1B]0;x\a\n\xC2\x9B", R"(--warnings takes none, default or all, not '\x1B]0;x\x07\x0A\xC2\x9B')"},
    };
    for (const auto& rCase : aCases) {
        SCOPED_TRACE(rCase.sProblem);
        const int iNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const CheckRun oRun = RunChecker({rCase.sArg, "good.xml"}, iNull);
        close(iNull);
        EXPECT_EQ(oRun.iStatus, 2);
        EXPECT_EQ(oRun.sOut, "");
        EXPECT_EQ(oRun.sErr, "XMLreaderCheck: " + rCase.sProblem +
                                 "\nUsage: XMLreaderCheck [OPTION]... FILE...\n"
                                 "Try 'XMLreaderCheck --help' for more information.\n");
    }
}

}  // namespace

// -j N reads a regular file on N threads in chunks of 4 MiB; what it prints and its status are
// those of -j 1, whatever sits at a chunk's edge: files of about 9 MiB with a failure of each
// kind a few bytes on either side of the edges, with and without warnings (which read on one
// thread today), several files in one run, standard input named twice.
TEST(CheckerJobs, ThreadsPrintWhatOneThreadPrints) {
    const xmltest::TempDir oDir;
    constexpr std::size_t kEdge = std::size_t{4} << 20;
    const std::string sRecord = "  <c>\n    <name>n</name>\n    <phone>1-2</phone>\n  </c>\n";
    // Records, and a comment that pads them to iBytes, then sTail's lines.
    const auto Document = [&](const char* sWhat, std::size_t iBytes, const std::string& sTail, bool bClose) {
        std::string sText = "<!-- " + std::string(sWhat) + " -->\n<r>\n";
        while (sText.size() + sRecord.size() + 16 < iBytes) sText += sRecord;
        sText += "<!--" + std::string(iBytes - sText.size() - 8, '-') + "-->\n";
        sText += sTail;
        while (sText.size() < 2 * kEdge + 4096) sText += sRecord;
        if (bClose) sText += "</r>\n";
        return sText;
    };
    const struct {
        const char* sWhat;
        std::string sTail;
        bool bClose;
        bool bFails;
    } aCases[] = {
        {"whole", "", true, false},
        {"blank line", "\n", true, true},
        {"text", "hello\n", true, true},
        {"zero byte", std::string("  <k>a\0b</k>\n", 13), true, true},
        {"closing tag with nothing open", "</r>\n</x>\n", false, true},
        {"tag after the root closed", "</r>\n<x>\n", false, true},
        {"element left open", "  <open>\n", true, true},
        {"line longer than a chunk", "  <long>" + std::string(kEdge + 100, 'v') + "</long>\n", true, false},
        {"closing name and replaced value", "  <c>\n<k>1</k>\n<k>2</k>\n  </d>\n", true, false},
    };
    std::vector<std::string> vFiles;
    std::size_t iFailing = 0;
    for (const auto& rCase : aCases)
        for (const std::size_t iAt : {kEdge - 3, kEdge - 1, kEdge, kEdge + 2}) {
            iFailing += rCase.bFails ? 1 : 0;
            vFiles.push_back(oDir.File("f" + std::to_string(vFiles.size()) + ".xml"));
            xmltest::WriteFile(vFiles.back(), Document(rCase.sWhat, iAt, rCase.sTail, rCase.bClose));
        }
    const int iNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (const char* pWarnings : {"--warnings=none", "--warnings=default"}) {
        std::vector<std::string> vArgs = {pWarnings, "-j", "1"};
        vArgs.insert(vArgs.end(), vFiles.begin(), vFiles.end());
        const CheckRun oOne = RunChecker(vArgs, iNull);
        EXPECT_EQ(oOne.iStatus, 1);
        for (const char* pJobs : {"2", "3", "8"}) {
            vArgs[2] = pJobs;
            const CheckRun oMany = RunChecker(vArgs, iNull);
            EXPECT_EQ(oMany.iStatus, oOne.iStatus) << pWarnings << " -j " << pJobs;
            EXPECT_EQ(oMany.sOut, oOne.sOut) << pWarnings << " -j " << pJobs;
            EXPECT_EQ(oMany.sErr, oOne.sErr) << pWarnings << " -j " << pJobs;
        }
    }
    close(iNull);
    // The failures really are found where they were put: one error line a failing file.
    const int iNone = open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<std::string> vArgs = {"--warnings=none", "-j", "4"};
    vArgs.insert(vArgs.end(), vFiles.begin(), vFiles.end());
    const CheckRun oRun = RunChecker(vArgs, iNone);
    close(iNone);
    std::size_t iErrors = 0;
    for (std::size_t i = oRun.sErr.find(": error: "); i != std::string::npos; i = oRun.sErr.find(": error: ", i + 1))
        ++iErrors;
    EXPECT_EQ(iErrors, iFailing) << oRun.sErr;
    // Standard input named twice: the second reading goes on where the first stopped.
    const int iFd = open(vFiles[0].c_str(), O_RDONLY | O_CLOEXEC);
    const CheckRun oTwiceOne = RunChecker({"--warnings=none", "-j", "1", "-", "-"}, iFd);
    lseek(iFd, 0, SEEK_SET);
    const CheckRun oTwiceMany = RunChecker({"--warnings=none", "-j", "4", "-", "-"}, iFd);
    close(iFd);
    EXPECT_EQ(oTwiceMany.sErr, oTwiceOne.sErr);
    EXPECT_EQ(oTwiceMany.iStatus, oTwiceOne.iStatus);
}

// -j takes a number from 1 to 256, in any of its four forms; anything else is a usage error.
TEST(CheckerJobs, UsageErrors) {
    const int iNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const std::string sHelp =
        "Usage: XMLreaderCheck [OPTION]... FILE...\nTry 'XMLreaderCheck --help' for more information.\n";
    const struct {
        std::vector<std::string> vArgs;
        std::string sErr;
    } aCases[] = {
        {{"-j", "0", "-"}, "XMLreaderCheck: -j takes a number from 1 to 256, not '0'\n"},
        {{"-j257", "-"}, "XMLreaderCheck: -j takes a number from 1 to 256, not '257'\n"},
        {{"--jobs=x", "-"}, "XMLreaderCheck: -j takes a number from 1 to 256, not 'x'\n"},
        {{"--jobs=", "-"}, "XMLreaderCheck: -j takes a number from 1 to 256, not ''\n"},
        {{"--jobs", "-1", "-"}, "XMLreaderCheck: -j takes a number from 1 to 256, not '-1'\n"},
        {{"-j"}, "XMLreaderCheck: option '-j' needs a number\n"},
    };
    for (const auto& rCase : aCases) {
        const CheckRun oRun = RunChecker(rCase.vArgs, iNull);
        EXPECT_EQ(oRun.iStatus, 2) << rCase.vArgs[0];
        EXPECT_EQ(oRun.sErr, rCase.sErr + sHelp) << rCase.vArgs[0];
    }
    for (const std::vector<std::string>& vArgs :
         {std::vector<std::string>{"-j", "256", "-"}, {"-j1", "-"}, {"--jobs=16", "-"}, {"--jobs", "2", "-"}}) {
        const CheckRun oRun = RunChecker(vArgs, iNull);
        EXPECT_EQ(oRun.iStatus, 0) << vArgs[0] << oRun.sErr;
    }
    close(iNull);
}
