// SPDX-License-Identifier: MIT
// The XMLreaderFormat program as a process: its output, warnings, diagnostics and exit status,
// that -i replaces a file whole or leaves it as it was, and that it leaves a file that would lose
// something.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "SandboxSupport.h"
#include "TestSupport.h"
#include "XMLreader.h"

namespace {

using xmltest::Lines;

struct ToolRun {
    std::string sOut;
    std::string sErr;
    int iStatus = -1;      // the exit status, or -1 when the program did not exit
    std::string sProblem;  // why it could not be run, if it could not

    std::string Describe() const { return "status " + std::to_string(iStatus) + ", stderr: " + sErr + sProblem; }
};

struct RunSettings {
    std::string sProgram = XMLREADER_FORMAT_TOOL;
    std::string sStdinFile = "/dev/null";
    // When set, standard input is a pipe that a process of its own writes with this, and that
    // is ended once the program has exited.
    std::function<void(int)> fFeedStdin;
    std::string sStdoutFile;  // standard output goes there instead of being captured
    bool bCloseStdout = false;
    bool bAsNobody = false;
    rlim_t iAddressSpace = 0;                                       // RLIMIT_AS of the program; 0: none
    std::vector<std::pair<std::string, std::string>> vEnvironment;  // set for the program
    std::chrono::milliseconds tLimit{120000};                       // a program still running then is killed
};

// Writes the text to the descriptor again and again until it fails; as from `yes`.
void WriteForever(int iFd, const std::string& sText) {
    while (write(iFd, sText.data(), sText.size()) > 0) {}
}

// Runs the program with the arguments and collects what it writes. Uses no test macros, so
// that it can also run in a child process.
ToolRun RunTool(const std::vector<std::string>& vArgs, const RunSettings& rSettings = {}) {
    ToolRun oRun;
    int aIn[2] = {-1, -1};
    pid_t iFeeder = -1;
    if (rSettings.fFeedStdin) {
        if (pipe2(aIn, O_CLOEXEC) != 0) {
            oRun.sProblem = "pipe failed";
            return oRun;
        }
        std::fflush(nullptr);
        iFeeder = fork();
        if (iFeeder == 0) {
            close(aIn[0]);
            rSettings.fFeedStdin(aIn[1]);
            _exit(0);
        }
        close(aIn[1]);
    }
    int aOut[2];
    int aErr[2];
    if (pipe2(aOut, O_CLOEXEC) != 0 || pipe2(aErr, O_CLOEXEC) != 0) {
        oRun.sProblem = "pipe failed";
        return oRun;
    }
    std::vector<std::string> vArgv{rSettings.sProgram};
    vArgv.insert(vArgv.end(), vArgs.begin(), vArgs.end());
    std::vector<char*> vPointers;
    vPointers.reserve(vArgv.size() + 1);
    for (std::string& rArg : vArgv) vPointers.push_back(rArg.data());
    vPointers.push_back(nullptr);
    const uid_t iUid = xmltest::NobodyUid();
    const gid_t iGid = xmltest::NobodyGid();
    const rlimit oLimit{rSettings.iAddressSpace, rSettings.iAddressSpace};
    std::fflush(nullptr);
    const pid_t iPid = fork();
    if (iPid == 0) {
        const int iIn = aIn[0] >= 0 ? aIn[0] : open(rSettings.sStdinFile.c_str(), O_RDONLY);
        const int iOut = rSettings.sStdoutFile.empty() ? aOut[1] : open(rSettings.sStdoutFile.c_str(), O_WRONLY);
        if (iIn < 0 || iOut < 0) _exit(126);
        dup2(iIn, STDIN_FILENO);
        dup2(iOut, STDOUT_FILENO);
        dup2(aErr[1], STDERR_FILENO);
        if (rSettings.bCloseStdout) close(STDOUT_FILENO);
        if (rSettings.iAddressSpace != 0 && setrlimit(RLIMIT_AS, &oLimit) != 0) _exit(126);
        if (rSettings.bAsNobody && (setgroups(0, nullptr) != 0 || setgid(iGid) != 0 || setuid(iUid) != 0)) _exit(125);
        for (const auto& [sName, sValue] : rSettings.vEnvironment) setenv(sName.c_str(), sValue.c_str(), 1);
        execv(vPointers[0], vPointers.data());
        _exit(127);
    }
    if (aIn[0] >= 0) close(aIn[0]);
    close(aOut[1]);
    close(aErr[1]);
    if (!xmltest::CollectOutput(aOut[0], aErr[0], oRun.sOut, oRun.sErr, rSettings.tLimit)) {
        kill(iPid, SIGKILL);
        oRun.sProblem = "still running after " + std::to_string(rSettings.tLimit.count()) + " ms";
    }
    int iWait = 0;
    waitpid(iPid, &iWait, 0);
    if (WIFEXITED(iWait)) oRun.iStatus = WEXITSTATUS(iWait);
    if (WIFSIGNALED(iWait)) oRun.sProblem += " killed by signal " + std::to_string(WTERMSIG(iWait));
    if (iFeeder > 0) {
        kill(iFeeder, SIGKILL);
        waitpid(iFeeder, nullptr, 0);
    }
    return oRun;
}

void ExpectRun(const ToolRun& rRun, int iStatus, const std::string& sOut, const std::string& sErr) {
    EXPECT_EQ(rRun.iStatus, iStatus) << rRun.Describe();
    EXPECT_EQ(rRun.sOut, sOut);
    EXPECT_EQ(rRun.sErr, sErr);
}

// A file with everything the canonical form drops or changes.
const std::string kMessy = Lines(
    {R"(<?xml version="1.0" encoding="UTF-8"?>)", "<!-- contacts -->", R"(<contacts kind="test">)",
     "\t<person id=\"1\">", "<phone>12-34</phone> <!-- work -->", "        <name>Ann</name>", "</person>", "<person>",
     "    <address>", "<street> Elm 1 </street>", "</address>", "</person>", "</contacts>", "<!-- end -->"});
const std::string kCanonical =
    Lines({"<contacts>", "  <person>", "    <name>Ann</name>", "    <phone>12-34</phone>", "  </person>", "  <person>",
           "    <address>", "      <street> Elm 1 </street>", "    </address>", "  </person>", "</contacts>"});
// The same tree, in a file that differs from its canonical form in its layout alone: indentation,
// the order of values, carriage returns, blanks inside tags.
const std::string kLayout =
    Lines({"<contacts>", "\t<person >", "<phone>12-34</phone>", "        <name>Ann</name>\r", "</person>", "<person>",
           "    <address>", "<street> Elm 1 </street>", "</address >", "</person>", "</contacts>"});

// What kMessy loses, in the order of its lines, as warnings.
std::string MessyWarnings(const std::string& sFile) {
    std::string sOut;
    for (const char* pLine :
         {"1: warning: comment or declaration not kept", "2: warning: comment or declaration not kept",
          "3: warning: attributes of 'contacts' are not kept", "4: warning: attributes of 'person' are not kept",
          "5: warning: text after the value of 'phone' is not kept", "14: warning: comment or declaration not kept"})
        sOut += sFile + ":" + pLine + "\n";
    return sOut;
}

TEST(FormatTool, CanonicalFormOnStandardOutput) {
    xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("messy.xml"), kMessy);
    const std::string sWarnings = MessyWarnings(oDir.File("messy.xml"));
    ExpectRun(RunTool({oDir.File("messy.xml")}), 0, kCanonical, sWarnings);

    // Another declaration than the one written is lost all the same.
    const ToolRun oWide = RunTool({"--indent", "4", "--declaration", oDir.File("messy.xml")});
    ExpectRun(oWide, 0,
              Lines({"<?xml version=\"1.0\"?>", "<contacts>", "    <person>", "        <name>Ann</name>",
                     "        <phone>12-34</phone>", "    </person>", "    <person>", "        <address>",
                     "            <street> Elm 1 </street>", "        </address>", "    </person>", "</contacts>"}),
              sWarnings);
    // A fixed point: the canonical form formatted again changes no byte.
    for (const auto& [sText, vOptions] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {kCanonical, {}}, {oWide.sOut, {"--indent=4", "--declaration"}}}) {
        xmltest::WriteFile(oDir.File("input.xml"), sText);
        RunSettings oSettings;
        oSettings.sStdinFile = oDir.File("input.xml");
        std::vector<std::string> vArgs = vOptions;
        vArgs.push_back("-");
        ExpectRun(RunTool(vArgs, oSettings), 0, sText, "");
        vArgs.insert(vArgs.begin(), "--check");
        ExpectRun(RunTool(vArgs, oSettings), 0, "", "");
    }
}

TEST(FormatTool, SeveralFilesSomeFailing) {
    xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("layout.xml"), kLayout);
    xmltest::WriteFile(oDir.File("open.xml"), Lines({"<r>", "<a>", "</a>", "<b>", "<v>1</v>"}));
    xmltest::WriteFile(oDir.File("text.xml"), Lines({"<r>", "hello", "</r>"}));
    xmltest::WriteFile(oDir.File("stdin.xml"), Lines({"<s>", "<a>"}));
    xmltest::WriteFile(oDir.File("empty.xml"), "");
    RunSettings oSettings;
    oSettings.sStdinFile = oDir.File("stdin.xml");
    const ToolRun oRun = RunTool({oDir.File("open.xml"), oDir.File("missing.xml"), oDir.File("layout.xml"),
                                  oDir.File("text.xml"), "-", oDir.File("empty.xml"), oDir.File("layout.xml")},
                                 oSettings);
    ExpectRun(oRun, 1, kCanonical + kCanonical,
              oDir.File("open.xml") + ":4: error: element 'b' is not closed\n" + oDir.File("missing.xml") +
                  ": error: cannot open file: No such file or directory\n" + oDir.File("text.xml") +
                  ":2: error: text outside a tag\n" + "<stdin>:2: error: element 'a' is not closed\n");
}

TEST(FormatTool, Check) {
    xmltest::TempDir oDir;
    const std::vector<std::pair<std::string, std::string>> vFiles = {{"canonical.xml", kCanonical},
                                                                     {"messy.xml", kMessy},
                                                                     {"layout.xml", kLayout},
                                                                     {"crlf.xml", "<r>\r\n</r>\r\n"},
                                                                     {"no-last-line-feed.xml", "<r>\n</r>"}};
    for (const auto& [sName, sText] : vFiles) xmltest::WriteFile(oDir.File(sName), sText);
    std::vector<std::string> vArgs{"--check"};
    for (const auto& rFile : vFiles) vArgs.push_back(oDir.File(rFile.first));
    // A file that loses something is named with its first loss; one that differs in its layout alone, by itself.
    std::string sFlagged = oDir.File("messy.xml") + ":1: not in canonical form: comment or declaration not kept\n";
    for (const char* pName : {"layout.xml", "crlf.xml", "no-last-line-feed.xml"})
        sFlagged += oDir.File(pName) + ": not in canonical form\n";
    ExpectRun(RunTool(vArgs), 1, "", sFlagged);
    ExpectRun(RunTool({"--check", oDir.File("canonical.xml")}), 0, "", "");
    ExpectRun(RunTool({"--check", "--indent", "3", oDir.File("canonical.xml")}), 1, "",
              oDir.File("canonical.xml") + ": not in canonical form\n");
    EXPECT_EQ(xmltest::ReadFileBytes(oDir.File("messy.xml")), kMessy) << "--check changes nothing";
}

TEST(FormatTool, InPlace) {
    xmltest::TempDir oDir;
    const std::string sOpen = Lines({"<r>", "<a>"});
    xmltest::WriteFile(oDir.File("layout.xml"), kLayout);
    xmltest::WriteFile(oDir.File("canonical.xml"), kCanonical);
    xmltest::WriteFile(oDir.File("open.xml"), sOpen);
    ASSERT_EQ(mkfifo(oDir.File("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("layout.xml", oDir.File("link.xml").c_str()), 0);
    struct stat oBefore {};
    ASSERT_EQ(stat(oDir.File("canonical.xml").c_str(), &oBefore), 0);
    const ToolRun oRun =
        RunTool({"-i", oDir.File("link.xml"), oDir.File("canonical.xml"), oDir.File("open.xml"), oDir.File("fifo")});
    ExpectRun(oRun, 1, "",
              oDir.File("open.xml") + ":2: error: element 'a' is not closed\n" + oDir.File("fifo") +
                  ": error: not a regular file; it is left as it is\n");
    EXPECT_EQ(xmltest::ReadFileBytes(oDir.File("layout.xml")), kCanonical) << "the link's target is replaced";
    EXPECT_TRUE(std::filesystem::is_symlink(oDir.File("link.xml")));
    EXPECT_EQ(xmltest::ReadFileBytes(oDir.File("open.xml")), sOpen);
    struct stat oStat {};
    ASSERT_EQ(stat(oDir.File("canonical.xml").c_str(), &oStat), 0);
    EXPECT_EQ(oStat.st_ino, oBefore.st_ino) << "a file in canonical form is not rewritten";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(oDir.Path()), {}), 5) << "a file left behind";
}

TEST(FormatTool, UsageErrors) {
    // The arguments, and the problem said, where the case needs it said exactly; an argument that is echoed is
    // escaped, so that it cannot reach a terminal as a control sequence.
    const std::vector<std::pair<std::vector<std::string>, std::string>> vCases = {
        {{}, ""},
        {{"--bogus", "f"}, "unknown option '--bogus'"},
        {{"--indent", "9", "f"}, ""},
        {{"--indent=", "f"}, ""},
        {{"--indent"}, ""},
        {{"-i", "-"}, ""},
        {{"-i", "--check", "f"}, ""},
        {{"--lossy", "f"}, "--lossy needs --in-place"},
        {{"--check", "--lossy", "f"}, "--lossy needs --in-place"},
        {{"--\x1b]0;x\x07\x9b\n", "f"}, R"(unknown option '--\x1B]0;x\x07\x9B\x0A')"},
        {{"--indent=\x1b[2J", "f"}, R"(--indent takes a number from 0 to 8, not '\x1B[2J')"},
    };
    for (const auto& [vArgs, sProblem] : vCases) {
        const ToolRun oRun = RunTool(vArgs);
        EXPECT_EQ(oRun.iStatus, 2) << oRun.Describe();
        EXPECT_EQ(oRun.sOut, "");
        EXPECT_EQ(oRun.sErr.rfind("XMLreaderFormat: " + sProblem, 0), 0U) << oRun.sErr;
        EXPECT_NE(oRun.sErr.find("\nUsage: XMLreaderFormat [OPTION]... FILE...\nTry 'XMLreaderFormat --help'"),
                  std::string::npos)
            << oRun.sErr;
    }
    const ToolRun oHelp = RunTool({"--help"});
    EXPECT_EQ(oHelp.iStatus, 0);
    EXPECT_NE(oHelp.sOut.find("      --lossy          with -i, replace a file that loses something too\n"),
              std::string::npos);
    // After "--" every argument is a file.
    ExpectRun(RunTool({"--", "--check"}), 1, "", "--check: error: cannot open file: No such file or directory\n");
}

// The tools say alike what they say about themselves: their usage, help and version, and
// why standard output could not be written.
TEST(Tools, SpeakAlike) {
    xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("layout.xml"), kLayout);
    std::vector<std::pair<std::string, std::vector<std::string>>> vTools = {
        {XMLREADER_FORMAT_TOOL, {oDir.File("layout.xml")}}};
#ifdef XMLREADER_CHECKER
    vTools.push_back({XMLREADER_CHECKER, {"--tree", oDir.File("layout.xml")}});
#endif
#ifdef XMLREADER_SELECT_TOOL
    vTools.push_back({XMLREADER_SELECT_TOOL, {oDir.File("layout.xml")}});
#endif
    for (const auto& [sProgram, vWrites] : vTools) {
        const std::string sTool = std::filesystem::path(sProgram).filename();
        SCOPED_TRACE(sTool);
        RunSettings oSettings;
        oSettings.sProgram = sProgram;
        ExpectRun(RunTool({}, oSettings), 2, "",
                  sTool + ": no file given\nUsage: " + sTool + " [OPTION]... FILE...\nTry '" + sTool +
                      " --help' for more information.\n");
        const ToolRun oHelp = RunTool({"--help"}, oSettings);
        EXPECT_EQ(oHelp.iStatus, 0);
        EXPECT_EQ(oHelp.sOut.rfind("Usage: " + sTool + " [OPTION]... FILE...\n", 0), 0U) << oHelp.sOut;
        EXPECT_NE(oHelp.sOut.find("\n      --help           print this help and exit\n"
                                  "      --version        print the version and exit\n"
                                  "  --                   end the options: every argument after it is a FILE\n\n"),
                  std::string::npos)
            << oHelp.sOut;
        EXPECT_EQ(oHelp.sErr, "");
        ExpectRun(RunTool({"--version"}, oSettings), 0, sTool + " " + XMLREADER_VERSION + "\n", "");

        const std::string sFull = sTool + ": error: cannot write standard output: No space left on device\n";
        const std::string sClosed = sTool + ": error: cannot write standard output: Bad file descriptor\n";
        for (const std::vector<std::string>& vArgs : {std::vector<std::string>{"--help"}, {"--version"}, vWrites}) {
            SCOPED_TRACE(vArgs.front());
            RunSettings oFull = oSettings;
            oFull.sStdoutFile = "/dev/full";
            ExpectRun(RunTool(vArgs, oFull), 2, "", sFull);
            RunSettings oClosed = oSettings;
            oClosed.bCloseStdout = true;
            ExpectRun(RunTool(vArgs, oClosed), 2, "", sClosed);
        }
    }
}

// Standard input is read as far as its first rejected line, in memory that does not grow with it: /dev/zero
// holds a zero byte in its first line, `yes` text. The run must end at once; 10 s is only there to stop a hang.
TEST(Tools, StandardInputEndsAtItsFirstRejectedLine) {
    RunSettings oYes;
    oYes.fFeedStdin = [](int iFd) {
        std::string sLines;
        while (sLines.size() < 4096) sLines += "y\n";
        WriteForever(iFd, sLines);
    };
    RunSettings oZero;
    oZero.sStdinFile = "/dev/zero";
    RunSettings oDirectory;
    oDirectory.sStdinFile = "/";
    const struct {
        const char* sWhat;
        const RunSettings& rInput;
        std::string sErr;
    } aInputs[] = {
        {"/dev/zero", oZero, "<stdin>:1: error: zero byte in line\n"},
        {"yes", oYes, "<stdin>:1: error: text outside a tag\n"},
        {"a directory", oDirectory, "<stdin>: error: cannot read file: Is a directory\n"},
    };
    std::vector<std::pair<std::string, std::vector<std::string>>> vRuns = {{XMLREADER_FORMAT_TOOL, {"-"}},
                                                                           {XMLREADER_FORMAT_TOOL, {"--check", "-"}}};
#ifdef XMLREADER_CHECKER
    vRuns.push_back({XMLREADER_CHECKER, {"-"}});
#endif
#ifdef XMLREADER_SELECT_TOOL
    vRuns.push_back({XMLREADER_SELECT_TOOL, {"-"}});
    vRuns.push_back({XMLREADER_SELECT_TOOL, {"--json", "-"}});
#endif
    for (const auto& rInput : aInputs) {
        for (const auto& [sProgram, vArgs] : vRuns) {
            SCOPED_TRACE(std::string(rInput.sWhat) + ": " + sProgram + " " + vArgs.front());
            RunSettings oSettings = rInput.rInput;
            oSettings.sProgram = sProgram;
            oSettings.tLimit = std::chrono::seconds(10);
#ifndef XMLREADER_TEST_SANITIZED
            oSettings.iAddressSpace = rlim_t{256} << 20;
#endif
            ExpectRun(RunTool(vArgs, oSettings), 1, "", rInput.sErr);
        }
    }
}

// Standard input is read once: --check - compares its canonical form with what was read, by length and digest.
TEST(FormatTool, CheckOfStandardInput) {
    // Several blocks of input, and a copy whose layout differs in one line far into it.
    std::string sLarge = "<r>\n";
    for (int i = 0; sLarge.size() < 300 * 1024; ++i) sLarge += "  <c>\n    <v>" + std::to_string(i) + "</v>\n  </c>\n";
    sLarge += "</r>\n";
    std::string sLargeLayout = sLarge;
    sLargeLayout.insert(sLargeLayout.find("\n  <c>", 250 * 1024) + 1, " ");
    const std::string sDeclared = Lines({"<?xml version=\"1.0\"?>", "<r>", "</r>"});
    const struct {
        const char* sWhat;
        std::string sText;
        std::vector<std::string> vOptions;
        int iStatus;
        std::string sErr;
    } aCases[] = {
        {"canonical", kCanonical, {}, 0, ""},
        {"canonical, but for the last line feed",
         kCanonical.substr(0, kCanonical.size() - 1),
         {},
         1,
         "<stdin>: not in canonical form\n"},
        {"its layout", kLayout, {}, 1, "<stdin>: not in canonical form\n"},
        {"losing something", kMessy, {}, 1, "<stdin>:1: not in canonical form: comment or declaration not kept\n"},
        {"large", sLarge, {}, 0, ""},
        {"large, with one more blank", sLargeLayout, {}, 1, "<stdin>: not in canonical form\n"},
        {"empty", "", {}, 0, ""},
        {"empty, with --declaration", "", {"--declaration"}, 1, "<stdin>: error: no element to write\n"},
        {"the declaration alone", Lines({"<?xml version=\"1.0\"?>"}), {"--declaration"}, 0, ""},
        {"declared", sDeclared, {"--declaration"}, 0, ""},
        {"declared, without --declaration",
         sDeclared,
         {},
         1,
         "<stdin>:1: not in canonical form: comment or declaration not kept\n"},
    };
    for (const auto& rCase : aCases) {
        SCOPED_TRACE(rCase.sWhat);
        RunSettings oSettings;
        const std::string sText = rCase.sText;
        oSettings.fFeedStdin = [sText](int iFd) {
            for (std::size_t iDone = 0; iDone < sText.size();) {
                const ssize_t iWritten = write(iFd, sText.data() + iDone, sText.size() - iDone);
                if (iWritten <= 0) return;
                iDone += static_cast<std::size_t>(iWritten);
            }
        };
        std::vector<std::string> vArgs = rCase.vOptions;
        vArgs.insert(vArgs.end(), {"--check", "-"});
        ExpectRun(RunTool(vArgs, oSettings), rCase.iStatus, "", rCase.sErr);
    }
    // Written to standard output, the declaration that --declaration writes is kept, not lost.
    xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("declared.xml"), "  " + sDeclared);
    RunSettings oDeclared;
    oDeclared.sStdinFile = oDir.File("declared.xml");
    ExpectRun(RunTool({"--declaration", "-"}, oDeclared), 0, sDeclared, "");
}

// A root of 49,152 children, of which the first 4,096 hold a value of 16 KiB, in canonical form: --check
// compares its canonical form with the file as it is written, so the 64 MiB tree is all it needs beside the file.
TEST(FormatTool, CheckOfAWideTreeInBoundedMemory) {
    xmltest::TempDir oDir;
    const std::string sValue(16 * 1024, 'v');
    std::string sText = "<r>\n";
    for (int i = 0; i < 49152; ++i)
        sText += i < 4096 ? "  <c>\n    <v>" + sValue + "</v>\n  </c>\n" : "  <c>\n  </c>\n";
    sText += "</r>\n";
    xmltest::WriteFile(oDir.File("wide.xml"), sText);
    sText.clear();
    sText.shrink_to_fit();
    RunSettings oSettings;
#ifndef XMLREADER_TEST_SANITIZED
    oSettings.iAddressSpace = rlim_t{400000} << 10;
#endif
    ExpectRun(RunTool({"--check", oDir.File("wide.xml")}, oSettings), 0, "", "");
}

// The notes of a root's lines are taken one at a time: two million comments in one element cost no memory.
TEST(Tools, ManyLossesInBoundedMemory) {
    RunSettings oSettings;
#ifndef XMLREADER_TEST_SANITIZED
    oSettings.iAddressSpace = rlim_t{64} << 20;
#endif
    oSettings.fFeedStdin = [](int iFd) {
        std::string sComments;
        for (int i = 0; i < 10000; ++i) sComments += "<!-- c -->\n";
        if (write(iFd, "<r>\n", 4) != 4) return;
        for (int i = 0; i < 200; ++i)
            if (write(iFd, sComments.data(), sComments.size()) != static_cast<ssize_t>(sComments.size())) return;
        if (write(iFd, "</r>\n", 5) != 5) return;
    };
    ExpectRun(RunTool({"--check", "-"}, oSettings), 1, "",
              "<stdin>:2: not in canonical form: comment or declaration not kept\n");
#ifdef XMLREADER_CHECKER
    oSettings.sProgram = XMLREADER_CHECKER;
    std::string sWarnings;
    for (int iLine = 2; iLine <= 11; ++iLine)
        sWarnings += "<stdin>:" + std::to_string(iLine) + ": warning: comment or declaration not kept\n";
    sWarnings += "<stdin>: note: 1999990 more warnings like 'comment or declaration not kept'\n";
    ExpectRun(RunTool({"--tree", "--warnings=all", "-"}, oSettings), 0, "<r>\n", sWarnings);
#endif
}

// A reader that opened the file before the save reads the old content to its end; one that opens
// it afterwards reads the new.
TEST(FormatTool, InPlaceWhileTheFileIsRead) {
    xmltest::TempDir oDir;
    std::string sOld = "<r>\n";
    for (int i = 0; i < 20000; ++i) sOld += "<person>\n<phone>" + std::to_string(i) + "</phone>\n</person>\n";
    sOld += "</r>\n";
    const std::string sFile = oDir.File("doc.xml");
    xmltest::WriteFile(sFile, sOld);
    const int iFd = open(sFile.c_str(), O_RDONLY);
    ASSERT_GE(iFd, 0);
    std::string sRead(1000, '\0');
    ASSERT_EQ(read(iFd, sRead.data(), sRead.size()), 1000);
    ExpectRun(RunTool({"-i", sFile}), 0, "", "");
    char aBuf[65536];
    for (ssize_t iRead = 0; (iRead = read(iFd, aBuf, sizeof aBuf)) > 0;)
        sRead.append(aBuf, static_cast<std::size_t>(iRead));
    close(iFd);
    EXPECT_TRUE(sRead == sOld) << "the reader saw a mix";
    const std::string sNew = xmltest::ReadFileBytes(sFile);
    EXPECT_NE(sNew, sOld);
    ExpectRun(RunTool({"--check", sFile}), 0, "", "");
}

// Root may write anywhere: the tool runs as nobody, whom the directory does not let in.
// The settings that run the tool as nobody, when the tests run as root: from a copy in rTool, which nobody can surely
// run wherever the build is (with the library, in a shared build).
RunSettings AsNobodyFrom(const xmltest::TempDir& rTool) {
    RunSettings oSettings;
    oSettings.bAsNobody = geteuid() == 0;
    if (oSettings.bAsNobody) {
        oSettings.sProgram = rTool.File("XMLreaderFormat");
        xmltest::WriteFile(oSettings.sProgram, xmltest::ReadFileBytes(XMLREADER_FORMAT_TOOL));
        chmod(oSettings.sProgram.c_str(), 0755);
#ifdef XMLREADER_SHARED_LIBRARY
        xmltest::WriteFile(rTool.File(XMLREADER_SHARED_LIBRARY_SONAME),
                           xmltest::ReadFileBytes(XMLREADER_SHARED_LIBRARY));
        oSettings.vEnvironment.emplace_back("LD_LIBRARY_PATH", rTool.Path());
#endif
    }
    return oSettings;
}

TEST(FormatTool, InPlaceInReadOnlyDirectory) {
    xmltest::TempDir oTool;
    xmltest::TempDir oDir;
    const RunSettings oSettings = AsNobodyFrom(oTool);
    const std::string sFile = oDir.File("doc.xml");
    xmltest::WriteFile(sFile, kLayout);
    ASSERT_EQ(chmod(sFile.c_str(), 0666), 0);
    ASSERT_EQ(chmod(oDir.Path().c_str(), 0555), 0);
    const ToolRun oRun = RunTool({"-i", sFile}, oSettings);
    chmod(oDir.Path().c_str(), 0755);
    if (oRun.iStatus == 125) GTEST_SKIP() << "cannot become nobody";
    ExpectRun(oRun, 1, "", sFile + ": error: cannot create a file in '" + oDir.Path() + "': Permission denied\n");
    EXPECT_EQ(xmltest::ReadFileBytes(sFile), kLayout);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(oDir.Path()), {}), 1);
}

// On a tmpfs too small for the canonical form beside the old file: the old file stays, alone.
TEST(FormatTool, InPlaceOnFullDisk) {
    xmltest::TempDir oDir;
    std::string sFlat = "<r>\n";
    while (sFlat.size() < 100 * 1024) sFlat += "<a>\n<b>\n<c>\n<v>1</v>\n</c>\n</b>\n</a>\n";
    sFlat += "</r>\n";
    const std::string sMessage = xmltest::WithTmpfs(oDir.Path(), 256 * 1024, [&]() -> std::string {
        const std::string sFile = oDir.File("doc.xml");
        xmltest::WriteFile(sFile, sFlat);
        const ToolRun oRun = RunTool({"-i", "--indent", "8", sFile});
        const std::string sExpected = sFile + ": error: cannot write '" + oDir.Path() + "/.doc.xml.";
        if (oRun.iStatus != 1 || oRun.sErr.rfind(sExpected, 0) != 0 ||
            oRun.sErr.find("No space left on device") == std::string::npos)
            return "unexpected run: " + oRun.Describe();
        if (xmltest::ReadFileBytes(sFile) != sFlat) return "the file changed";
        if (std::distance(std::filesystem::directory_iterator(oDir.Path()), {}) != 1) return "a file left behind";
        return "";
    });
    if (xmltest::IsSkip(sMessage)) GTEST_SKIP() << sMessage;
    EXPECT_EQ(sMessage, "");
}

// Each kind of loss, in a file of its own that reads: -i leaves every one byte for byte and names its first
// loss, and goes on to the next file; --check names it too; --lossy -i rewrites them and warns of each loss.
TEST(FormatTool, InPlaceLeavesAFileThatLosesSomething) {
    const struct {
        const char* sName;
        std::string sText;
        const char* sLoss;  // LINE: TEXT of the first loss
        std::string sCanonical;
    } aCases[] = {
        {"replaced.xml", Lines({"<r>", "<v>1</v>", "<v>2</v>", "</r>"}), "3: value 'v' replaces the one on line 2",
         Lines({"<r>", "  <v>2</v>", "</r>"})},
        {"closing-name.xml", Lines({"<r>", "<a>", "</b>", "</r>"}), "3: '</b>' closes element 'a' opened on line 2",
         Lines({"<r>", "  <a>", "  </a>", "</r>"})},
        {"self-closing.xml", Lines({"<r>", "<e/>", "</e/>", "</r>"}),
         "2: '<e/>' opens an element that its own line does not close", Lines({"<r>", "  <e/>", "  </e/>", "</r>"})},
        {"tail.xml", Lines({"<r>", "<v>1</v> and more", "</r>"}), "2: text after the value of 'v' is not kept",
         Lines({"<r>", "  <v>1</v>", "</r>"})},
        {"attributes.xml", Lines({"<r>", "  <v unit=\"cm\">1</v>", "</r>"}), "2: attributes of 'v' are not kept",
         Lines({"<r>", "  <v>1</v>", "</r>"})},
        {"skipped.xml", Lines({"<r>", "  <!-- note -->", "  <v>1</v>", "</r>"}), "2: comment or declaration not kept",
         Lines({"<r>", "  <v>1</v>", "</r>"})},
    };
    xmltest::TempDir oDir;
    std::vector<std::string> vFiles;
    std::string sRefused;
    std::string sChecked;
    std::string sWarned;
    for (const auto& rCase : aCases) {
        const std::string sFile = oDir.File(rCase.sName);
        vFiles.push_back(sFile);
        xmltest::WriteFile(sFile, rCase.sText);
        const std::string sLoss = rCase.sLoss;
        const std::string sLine = sLoss.substr(0, sLoss.find(':') + 2);
        const std::string sText = sLoss.substr(sLine.size());
        sRefused +=
            sFile + ":" + sLine + "error: " + sText + "; the file is left as it is (--lossy rewrites it anyway)\n";
        sChecked += sFile + ":" + sLine + "not in canonical form: " + sText + "\n";
        sWarned += sFile + ":" + sLine + "warning: " + sText + "\n";
    }
    vFiles.push_back(oDir.File("layout.xml"));  // after the others, which do not stop the run
    xmltest::WriteFile(vFiles.back(), kLayout);
    std::vector<std::string> vArgs{"-i"};
    vArgs.insert(vArgs.end(), vFiles.begin(), vFiles.end());
    ExpectRun(RunTool(vArgs), 1, "", sRefused);
    for (const auto& rCase : aCases) EXPECT_EQ(xmltest::ReadFileBytes(oDir.File(rCase.sName)), rCase.sText);
    EXPECT_EQ(xmltest::ReadFileBytes(vFiles.back()), kCanonical);

    vArgs[0] = "--check";
    ExpectRun(RunTool(vArgs), 1, "", sChecked);

    vArgs[0] = "--lossy";
    vArgs.insert(vArgs.begin() + 1, "-i");
    ExpectRun(RunTool(vArgs), 0, "", sWarned);
    for (const auto& rCase : aCases) EXPECT_EQ(xmltest::ReadFileBytes(oDir.File(rCase.sName)), rCase.sCanonical);
    // The canonical form loses nothing, though <e/> still looks closed in it.
    vArgs.erase(vArgs.begin());
    ExpectRun(RunTool(vArgs), 0, "", "");
}

// With --declaration, a file may begin with the declaration written, around which only blanks differ; any other
// declaration is a loss.
TEST(FormatTool, DeclarationThatIsKept) {
    xmltest::TempDir oDir;
    const std::string sKept = oDir.File("kept.xml");
    const std::string sOther = oDir.File("other.xml");
    xmltest::WriteFile(sKept, Lines({"  <?xml version=\"1.0\"?>\r", "<r>", "<v>1</v>", "</r>"}));
    xmltest::WriteFile(sOther, Lines({"<?xml version='1.0'?>", "<r>", "</r>"}));
    const std::string sCanonical = Lines({"<?xml version=\"1.0\"?>", "<r>", "  <v>1</v>", "</r>"});
    ExpectRun(RunTool({"--declaration", sKept}), 0, sCanonical, "");
    ExpectRun(RunTool({"--declaration", "--check", sKept}), 1, "", sKept + ": not in canonical form\n");
    ExpectRun(RunTool({"--check", sKept}), 1, "",
              sKept + ":1: not in canonical form: comment or declaration not kept\n");
    ExpectRun(RunTool({"--declaration", "-i", sKept, sOther}), 1, "",
              sOther +
                  ":1: error: comment or declaration not kept; the file is left as it is (--lossy rewrites it "
                  "anyway)\n");
    EXPECT_EQ(xmltest::ReadFileBytes(sKept), sCanonical);
    ExpectRun(RunTool({"--declaration", "--check", sKept}), 0, "", "");
}

// A file with no element: empty is canonical (so is the declaration alone, with --declaration); declarations and
// comments alone have nothing to write, and --check and -i agree on it.
TEST(FormatTool, FilesWithNoElement) {
    const std::string sDeclaration = Lines({"<?xml version=\"1.0\"?>"});
    const std::string sComments = Lines({"<?xml version=\"1.0\"?>", "<!-- nothing yet -->"});
    const struct {
        const char* sWhat;
        std::string sText;
        std::vector<std::string> vOptions;
        int iStatus;  // of --check and of -i alike
        bool bNothingToWrite;
        std::string sWarnings;  // of -i, which warns with --lossy
    } aCases[] = {
        {"empty", "", {}, 0, false, ""},
        {"empty, with --declaration", "", {"--declaration"}, 1, true, ""},
        {"the declaration alone, with --declaration", sDeclaration, {"--declaration"}, 0, false, ""},
        {"the declaration alone", sDeclaration, {}, 1, true, ""},
        {"a declaration and a comment", sComments, {"--declaration"}, 1, true, ""},
        {"a comment, with --lossy",
         Lines({"<!-- c -->"}),
         {"--lossy"},
         1,
         true,
         ":1: warning: comment or declaration not kept\n"},
    };
    xmltest::TempDir oDir;
    const std::string sFile = oDir.File("none.xml");
    for (const auto& rCase : aCases) {
        SCOPED_TRACE(rCase.sWhat);
        xmltest::WriteFile(sFile, rCase.sText);
        for (const std::string sMode : {"--check", "-i"}) {
            if (sMode == "--check" && rCase.vOptions == std::vector<std::string>{"--lossy"}) continue;
            std::vector<std::string> vArgs = rCase.vOptions;
            vArgs.insert(vArgs.end(), {sMode, sFile});
            std::string sErr = rCase.bNothingToWrite ? sFile + ": error: no element to write\n" : "";
            if (sMode == "-i" && !rCase.sWarnings.empty()) sErr = sFile + rCase.sWarnings + sErr;
            ExpectRun(RunTool(vArgs), rCase.iStatus, "", sErr);
            EXPECT_EQ(xmltest::ReadFileBytes(sFile), rCase.sText);
        }
    }
}

// Shaped like the MIME descriptions of freedesktop.org: a declaration, a root with an xmlns attribute, elements with
// attributes, a translation a line of one comment (each replacing the one before it in the tree) and a self-closed
// tag (closed again here, so that the file reads). Formatting such a file in place kept the last translation of the
// comment alone, and said nothing.
TEST(FormatTool, MimeDescriptionIsLeftAsItIs) {
    xmltest::TempDir oDir;
    const std::string sFile = oDir.File("x-content.xml");
    const std::string sText = xmltest::ReadFileBytes(std::string(XMLREADER_TEST_DATA) + "/mime-x-content.xml");
    xmltest::WriteFile(sFile, sText);
    ExpectRun(RunTool({"-i", sFile}), 1, "",
              sFile +
                  ":1: error: comment or declaration not kept; the file is left as it is (--lossy rewrites it "
                  "anyway)\n");
    EXPECT_TRUE(xmltest::ReadFileBytes(sFile) == sText) << "the file changed";

    const ToolRun oLossy = RunTool({"--lossy", "-i", sFile});
    EXPECT_EQ(oLossy.iStatus, 0) << oLossy.Describe();
    EXPECT_NE(oLossy.sErr.find(sFile + ":5: warning: value 'comment' replaces the one on line 4\n"), std::string::npos)
        << oLossy.sErr;
    EXPECT_NE(oLossy.sErr.find(sFile + ": note: 3 more warnings like 'value 'comment' replaces the one on line 4'\n"),
              std::string::npos)
        << oLossy.sErr;
    const std::string sCanonical = Lines({"<mime-type>", "  <comment>kuvat kamerasta</comment>", "  <treemagic>",
                                          "    <treematch>", "    </treematch>", "  </treemagic>", "</mime-type>"});
    EXPECT_EQ(xmltest::ReadFileBytes(sFile), sCanonical);
    ExpectRun(RunTool({"--check", sFile}), 0, "", "");
}

#ifdef XMLREADER_CHECKER
// The checker's listing of the tree is the same for a file and for its canonical form.
TEST(FormatTool, CheckerSeesTheSameTree) {
    xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("messy.xml"), kMessy);
    xmltest::WriteFile(oDir.File("canonical.xml"), RunTool({oDir.File("messy.xml")}).sOut);
    RunSettings oChecker;
    oChecker.sProgram = XMLREADER_CHECKER;
    const ToolRun oMessy = RunTool({"--tree", oDir.File("messy.xml")}, oChecker);
    const ToolRun oCanonical = RunTool({"--tree", oDir.File("canonical.xml")}, oChecker);
    EXPECT_EQ(oMessy.iStatus, 0) << oMessy.Describe();
    EXPECT_NE(oMessy.sOut, "");
    EXPECT_EQ(oMessy.sOut, oCanonical.sOut);
}
#endif

#ifdef XMLREADER_CHANGE_AT_END
// The environment that preloads ChangeAtEndOfInput, watching sFile. AddressSanitizer wants its runtime first in the
// list of libraries, and it is not the first here.
std::vector<std::pair<std::string, std::string>> ChangeAtEnd(const std::string& sFile, const std::string& sAction,
                                                             const std::string& sArgument) {
    const char* pAsan = std::getenv("ASAN_OPTIONS");
    return {{"LD_PRELOAD", XMLREADER_CHANGE_AT_END},
            {"ASAN_OPTIONS", std::string(pAsan != nullptr ? pAsan : "") + ":verify_asan_link_order=0"},
            {"XMLREADER_TEST_WATCHED", sFile},
            {sAction, sArgument}};
}

// Another process changes the file once -i has read it, before it is replaced: it swaps the name for a symbolic link to
// a file of its choice, saves an edited copy over it, or appends to it. -i then replaces nothing (the victim of the
// link and the edit stay as they are), removes its new file and says so; the next file goes on.
TEST(FormatTool, InPlaceReplacesOnlyTheFileItRead) {
    xmltest::TempDir oDir;
    const std::string sFile = oDir.File("work.xml");
    const std::string sVictim = oDir.File("victim.conf");
    const std::string sEdited = Lines({"<contacts>", "<person>", "<name>Bob</name>", "</person>", "</contacts>"});
    const struct {
        const char* sWhat;
        const char* sAction;
        std::function<std::string()> fArgument;  // makes what the action needs
        std::string sAfter;                      // what the name holds afterwards
    } aCases[] = {
        {"a symbolic link swapped in", "XMLREADER_TEST_RENAME",
         [&] {
             EXPECT_EQ(symlink(sVictim.c_str(), oDir.File("link").c_str()), 0);
             return oDir.File("link");
         },
         "secret = 1\n"},
        {"an edit saved over it", "XMLREADER_TEST_RENAME",
         [&] {
             xmltest::WriteFile(oDir.File("edited.xml"), sEdited);
             return oDir.File("edited.xml");
         },
         sEdited},
        {"appended to", "XMLREADER_TEST_APPEND", [] { return std::string("<!-- more -->\n"); },
         kLayout + "<!-- more -->\n"},
    };
    for (const auto& rCase : aCases) {
        SCOPED_TRACE(rCase.sWhat);
        std::filesystem::remove(sFile);
        xmltest::WriteFile(sFile, kLayout);
        xmltest::WriteFile(sVictim, "secret = 1\n");
        xmltest::WriteFile(oDir.File("next.xml"), kLayout);
        RunSettings oSettings;
        oSettings.vEnvironment = ChangeAtEnd(sFile, rCase.sAction, rCase.fArgument());
        ExpectRun(RunTool({"-i", sFile, oDir.File("next.xml")}, oSettings), 1, "",
                  sFile + ": error: changed while being rewritten; it is left as it is\n");
        EXPECT_EQ(xmltest::ReadFileBytes(sFile), rCase.sAfter);
        EXPECT_EQ(xmltest::ReadFileBytes(sVictim), "secret = 1\n");
        EXPECT_EQ(xmltest::ReadFileBytes(oDir.File("next.xml")), kCanonical) << "the next file goes on";
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(oDir.Path()), {}), 3) << "a file left behind";
    }
}
#endif

// Writes all of the text to the descriptor, or as much as it takes.
void WriteAll(int iFd, const std::string& sText) {
    for (std::size_t iDone = 0; iDone < sText.size();) {
        const ssize_t iWritten = write(iFd, sText.data() + iDone, sText.size() - iDone);
        if (iWritten <= 0) return;
        iDone += static_cast<std::size_t>(iWritten);
    }
}

// A writer of the FIFO, in a process of its own: it waits for a reader, writes the text and ends.
pid_t FeedFifo(const std::string& sFifo, const std::string& sText) {
    std::fflush(nullptr);
    const pid_t iPid = fork();
    if (iPid == 0) {
        const int iFd = open(sFifo.c_str(), O_WRONLY);
        if (iFd >= 0) WriteAll(iFd, sText);
        _exit(0);
    }
    return iPid;
}

// As ExpectRun, for output too long to show: its size is shown where it differs.
void ExpectSameRun(const ToolRun& rRun, const ToolRun& rExpected, const std::string& sErr) {
    EXPECT_EQ(rRun.iStatus, rExpected.iStatus) << rRun.Describe();
    EXPECT_TRUE(rRun.sOut == rExpected.sOut) << rRun.sOut.size() << " bytes, not " << rExpected.sOut.size();
    EXPECT_EQ(rRun.sErr, sErr);
}

// An input that can be read once, a FIFO or a pipe given by name (/dev/stdin), gives what a regular file with the same
// bytes gives: the declaration check and --check's comparison use the one read of it. The text is longer than the
// blocks that it is read in.
TEST(FormatTool, InputsReadOnce) {
    std::string sLayout = "<?xml version=\"1.0\"?>\n<r>\n";
    for (int i = 0; i < 20000; ++i) sLayout += "<person>\n  <phone>" + std::to_string(i) + "</phone>\n</person>\n";
    sLayout += "</r>\n";
    xmltest::TempDir oDir;
    const std::string sFile = oDir.File("doc.xml");
    xmltest::WriteFile(sFile, sLayout);
    const std::string sCanonical = RunTool({"--declaration", sFile}).sOut;
    ASSERT_GT(sCanonical.size(), 256U * 1024);
    const std::string sFifo = oDir.File("fifo");
    ASSERT_EQ(mkfifo(sFifo.c_str(), 0600), 0);
    const struct {
        const char* sWhat;
        const std::string& sText;
        std::vector<std::string> vOptions;
    } aCases[] = {
        {"--declaration", sLayout, {"--declaration"}},
        {"--check --declaration of the canonical form", sCanonical, {"--check", "--declaration"}},
        {"--check --declaration of another layout", sLayout, {"--check", "--declaration"}},
        {"--check of a declaration that is lost", sCanonical, {"--check"}},
    };
    for (const auto& rCase : aCases) {
        SCOPED_TRACE(rCase.sWhat);
        xmltest::WriteFile(sFile, rCase.sText);
        std::vector<std::string> vArgs = rCase.vOptions;
        vArgs.push_back(sFile);
        const ToolRun oFromFile = RunTool(vArgs);
        auto Named = [&](const std::string& sName) {
            std::string sErr = oFromFile.sErr;
            for (std::size_t i = 0; (i = sErr.find(sFile, i)) != std::string::npos; i += sName.size())
                sErr.replace(i, sFile.size(), sName);
            return sErr;
        };
        RunSettings oLimited;
        oLimited.tLimit = std::chrono::seconds(20);
        vArgs.back() = sFifo;
        const pid_t iWriter = FeedFifo(sFifo, rCase.sText);
        ExpectSameRun(RunTool(vArgs, oLimited), oFromFile, Named(sFifo));
        kill(iWriter, SIGKILL);
        waitpid(iWriter, nullptr, 0);
        RunSettings oPiped = oLimited;
        oPiped.fFeedStdin = [&](int iFd) { WriteAll(iFd, rCase.sText); };
        vArgs.back() = "/dev/stdin";
        ExpectSameRun(RunTool(vArgs, oPiped), oFromFile, Named("/dev/stdin"));
    }
}

// The kernel clears the set-user-ID and set-group-ID bits when a user who is not root writes a file: -i, run by the
// file's owner, sets the mode after the data, so that the new file has the old one's mode exactly.
TEST(FormatTool, InPlaceKeepsSetIdBits) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the files to nobody";
    xmltest::TempDir oTool;
    xmltest::TempDir oDir;
    ASSERT_EQ(chown(oDir.Path().c_str(), xmltest::NobodyUid(), xmltest::NobodyGid()), 0);
    for (const mode_t iMode : {mode_t{04755}, mode_t{02775}, mode_t{06750}, mode_t{01644}}) {
        SCOPED_TRACE(std::to_string(iMode));
        const std::string sFile = oDir.File("prog.xml");
        xmltest::WriteFile(sFile, kLayout);
        ASSERT_EQ(chown(sFile.c_str(), xmltest::NobodyUid(), xmltest::NobodyGid()), 0);
        ASSERT_EQ(chmod(sFile.c_str(), iMode), 0);
        const ToolRun oRun = RunTool({"-i", sFile}, AsNobodyFrom(oTool));
        if (oRun.iStatus == 125) GTEST_SKIP() << "cannot become nobody";
        ExpectRun(oRun, 0, "", "");
        struct stat oStat {};
        ASSERT_EQ(stat(sFile.c_str(), &oStat), 0);
        EXPECT_EQ(oStat.st_mode & 07777, iMode);
        EXPECT_EQ(xmltest::ReadFileBytes(sFile), kCanonical);
    }
}

// A file name is shown escaped, whole, in every diagnostic: it cannot send a control sequence to the terminal or forge
// a second diagnostic line.
TEST(FormatTool, FileNamesAreEscaped) {
    xmltest::TempDir oDir;
    const std::string sName = "bad\x1b]0;PWNED\a\x1b[2J\nfake.xml:1: error: x\xc2\x9b\x9b";
    const std::string sShown = oDir.Path() + R"(/bad\x1B]0;PWNED\x07\x1B[2J\x0Afake.xml:1: error: x\xC2\x9B\x9B)";
    xmltest::WriteFile(oDir.File(sName), Lines({"<r>", "", "</r>"}));
    ExpectRun(RunTool({oDir.File(sName)}), 1, "", sShown + ":2: error: blank line\n");
    xmltest::WriteFile(oDir.File(sName), kMessy);
    ExpectRun(RunTool({"--check", oDir.File(sName)}), 1, "",
              sShown + ":1: not in canonical form: comment or declaration not kept\n");
}

}  // namespace
