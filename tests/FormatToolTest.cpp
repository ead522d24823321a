// SPDX-License-Identifier: MIT
// The XMLreaderFormat program as a process: its output, diagnostics and exit status, and that
// -i replaces a file whole or leaves it as it was.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "SandboxSupport.h"
#include "TestSupport.h"
#include "XMLreader.h"

namespace {

using xmltest::Lines;

// What one run left behind, filled in by RunTool and compared by ExpectRun. A program ended by a
// signal keeps iStatus at -1, which matches none of the statuses 0, 1 and 2 that the tests ask
// for.
struct ToolRun {
    std::string sOut;
    std::string sErr;
    int iStatus = -1;      // the exit status, or -1 when the program did not exit
    std::string sProblem;  // why it could not be run, if it could not

    std::string Describe() const { return "status " + std::to_string(iStatus) + ", stderr: " + sErr + sProblem; }
};

// With the defaults the tool finds an empty standard input, has its output captured and keeps the
// caller's user. A test changes just the fields it needs; CheckerSeesTheSameTree puts another
// program in sProgram.
struct RunSettings {
    std::string sProgram = XMLREADER_FORMAT_TOOL;
    std::string sStdinFile = "/dev/null";
    std::string sStdoutFile;  // standard output goes there instead of being captured
    bool bAsNobody = false;
};

// Runs the program with the arguments and collects what it writes. Uses no test macros, so
// that it can also run in a child process.
ToolRun RunTool(const std::vector<std::string>& vArgs, const RunSettings& rSettings = {}) {
    ToolRun oRun;
    int aOut[2];
    int aErr[2];
    if (pipe(aOut) != 0 || pipe(aErr) != 0) {
        oRun.sProblem = "pipe failed";
        return oRun;
    }
    std::vector<std::string> vArgv{rSettings.sProgram};
    vArgv.insert(vArgv.end(), vArgs.begin(), vArgs.end());
    // execv takes a null-terminated array of char*, hence the one extra place. The pointers lead
    // into the strings of vArgv, so vArgv must not change from here on.
    std::vector<char*> vPointers;
    vPointers.reserve(vArgv.size() + 1);
    for (std::string& rArg : vArgv) vPointers.push_back(rArg.data());
    vPointers.push_back(nullptr);
    // Looked up before the fork, since the user and group lookups are not among the functions that
    // are async-signal-safe in a forked child.
    const uid_t iUid = xmltest::NobodyUid();
    const gid_t iGid = xmltest::NobodyGid();
    std::fflush(nullptr);
    const pid_t iPid = fork();
    if (iPid == 0) {
        const int iIn = open(rSettings.sStdinFile.c_str(), O_RDONLY);
        // Opened without O_CREAT, so a file named in sStdoutFile must exist already. The output
        // pipe then gets no data and sOut stays empty.
        const int iOut = rSettings.sStdoutFile.empty() ? aOut[1] : open(rSettings.sStdoutFile.c_str(), O_WRONLY);
        // The child reports its own failures by status: 126 for a redirection, 125 for the change
        // of user, 127 when execv returns. InPlaceInReadOnlyDirectory relies on 125 to tell a skip
        // from a result.
        if (iIn < 0 || iOut < 0) _exit(126);
        dup2(iIn, STDIN_FILENO);
        dup2(iOut, STDOUT_FILENO);
        dup2(aErr[1], STDERR_FILENO);
        for (const int iFd : {aOut[0], aOut[1], aErr[0], aErr[1]}) close(iFd);
        // The user goes last: once setuid has given up root, the process may no longer change its
        // groups.
        if (rSettings.bAsNobody && (setgroups(0, nullptr) != 0 || setgid(iGid) != 0 || setuid(iUid) != 0)) _exit(125);
        execv(vPointers[0], vPointers.data());
        _exit(127);
    }
    // A pipe reports its end only when each write end is closed. With the parent's own copies
    // open, reading to the end would never finish.
    close(aOut[1]);
    close(aErr[1]);
    // Read before waiting: a tool that fills a pipe blocks until someone empties it, so waitpid
    // first could hang both processes.
    xmltest::CollectOutput(aOut[0], aErr[0], oRun.sOut, oRun.sErr);
    int iWait = 0;
    waitpid(iPid, &iWait, 0);
    if (WIFEXITED(iWait)) oRun.iStatus = WEXITSTATUS(iWait);
    return oRun;
}

// Output and diagnostics must match to the byte. EXPECT rather than ASSERT lets one failed run
// show its status, output and diagnostics together.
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
// What the default options make of kMessy: the declaration, comments and attributes are gone, each
// level takes two spaces, name comes before phone though kMessy has them the other way round, and
// the spaces inside " Elm 1 " stay.
const std::string kCanonical =
    Lines({"<contacts>", "  <person>", "    <name>Ann</name>", "    <phone>12-34</phone>", "  </person>", "  <person>",
           "    <address>", "      <street> Elm 1 </street>", "    </address>", "  </person>", "</contacts>"});

TEST(FormatTool, CanonicalFormOnStandardOutput) {
    xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("messy.xml"), kMessy);
    ExpectRun(RunTool({oDir.File("messy.xml")}), 0, kCanonical, "");

    // Four spaces a level instead of two: street, three levels down, moves from column 6 to column
    // 12.
    const ToolRun oWide = RunTool({"--indent", "4", "--declaration", oDir.File("messy.xml")});
    ExpectRun(oWide, 0,
              Lines({"<?xml version=\"1.0\"?>", "<contacts>", "    <person>", "        <name>Ann</name>",
                     "        <phone>12-34</phone>", "    </person>", "    <person>", "        <address>",
                     "            <street> Elm 1 </street>", "        </address>", "    </person>", "</contacts>"}),
              "");
    // A fixed point: the canonical form formatted again changes no byte.
    for (const auto& [sText, vOptions] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {kCanonical, {}}, {oWide.sOut, {"--indent=4", "--declaration"}}}) {
        xmltest::WriteFile(oDir.File("input.xml"), sText);
        RunSettings oSettings;
        oSettings.sStdinFile = oDir.File("input.xml");
        std::vector<std::string> vArgs = vOptions;
        // "-" stands for standard input, so the text goes in through sStdinFile. The second round
        // spells the option --indent=4, where the run above used two arguments.
        vArgs.push_back("-");
        ExpectRun(RunTool(vArgs, oSettings), 0, sText, "");
        // With --check the same input must give status 0 and no output at all, as it is canonical
        // for these options.
        vArgs.insert(vArgs.begin(), "--check");
        ExpectRun(RunTool(vArgs, oSettings), 0, "", "");
    }
}

// A file that fails must not stop those after it: messy.xml is printed both times, around the
// failures, while the status still ends as 1. The empty file adds neither output nor a message.
TEST(FormatTool, SeveralFilesSomeFailing) {
    xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("messy.xml"), kMessy);
    // Both r and b are left open. The error names the inner one at the line where it starts, 4,
    // and not the last line, 5.
    xmltest::WriteFile(oDir.File("open.xml"), Lines({"<r>", "<a>", "</a>", "<b>", "<v>1</v>"}));
    xmltest::WriteFile(oDir.File("text.xml"), Lines({"<r>", "hello", "</r>"}));
    xmltest::WriteFile(oDir.File("stdin.xml"), Lines({"<s>", "<a>"}));
    xmltest::WriteFile(oDir.File("empty.xml"), "");
    RunSettings oSettings;
    oSettings.sStdinFile = oDir.File("stdin.xml");
    const ToolRun oRun = RunTool({oDir.File("open.xml"), oDir.File("missing.xml"), oDir.File("messy.xml"),
                                  oDir.File("text.xml"), "-", oDir.File("empty.xml"), oDir.File("messy.xml")},
                                 oSettings);
    ExpectRun(oRun, 1, kCanonical + kCanonical,
              oDir.File("open.xml") + ":4: error: element 'b' is not closed\n" + oDir.File("missing.xml") +
                  ": error: cannot open file: No such file or directory\n" + oDir.File("text.xml") +
                  ":2: error: text outside a tag\n" + "<stdin>:2: error: element 'a' is not closed\n");
}

TEST(FormatTool, Check) {
    xmltest::TempDir oDir;
    // The last two hold a plain element, but their bytes differ from the canonical ones in the
    // line ends. An empty file passes, while one with just a comment does not.
    const std::vector<std::pair<std::string, std::string>> vFiles = {{"canonical.xml", kCanonical},
                                                                     {"messy.xml", kMessy},
                                                                     {"empty.xml", ""},
                                                                     {"comment.xml", Lines({"<!-- c -->"})},
                                                                     {"crlf.xml", "<r>\r\n</r>\r\n"},
                                                                     {"no-last-line-feed.xml", "<r>\n</r>"}};
    for (const auto& [sName, sText] : vFiles) xmltest::WriteFile(oDir.File(sName), sText);
    std::vector<std::string> vArgs{"--check"};
    for (const auto& rFile : vFiles) vArgs.push_back(oDir.File(rFile.first));
    // Built in the order of the arguments, since the messages are compared as one text.
    std::string sFlagged;
    for (const char* pName : {"messy.xml", "comment.xml", "crlf.xml", "no-last-line-feed.xml"})
        sFlagged += oDir.File(pName) + ": not in canonical form\n";
    ExpectRun(RunTool(vArgs), 1, "", sFlagged);
    ExpectRun(RunTool({"--check", oDir.File("canonical.xml"), oDir.File("empty.xml")}), 0, "", "");
    // Canonical means canonical for the given options: the file that passed above with two spaces
    // a level fails when three are asked for.
    ExpectRun(RunTool({"--check", "--indent", "3", oDir.File("canonical.xml")}), 1, "",
              oDir.File("canonical.xml") + ": not in canonical form\n");
    EXPECT_EQ(xmltest::ReadFileBytes(oDir.File("messy.xml")), kMessy) << "--check changes nothing";
}

TEST(FormatTool, InPlace) {
    xmltest::TempDir oDir;
    const std::string sOpen = Lines({"<r>", "<a>"});
    const std::string sComment = Lines({"<!-- c -->"});
    xmltest::WriteFile(oDir.File("messy.xml"), kMessy);
    xmltest::WriteFile(oDir.File("canonical.xml"), kCanonical);
    xmltest::WriteFile(oDir.File("open.xml"), sOpen);
    xmltest::WriteFile(oDir.File("comment.xml"), sComment);
    // Opening a FIFO for reading normally blocks until a writer comes, so a tool that did so here
    // would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(oDir.File("fifo").c_str(), 0644), 0);
    // The target is relative, so it is resolved from the directory of the link and not from the
    // one the tool runs in.
    ASSERT_EQ(symlink("messy.xml", oDir.File("link.xml").c_str()), 0);
    struct stat oBefore {};
    // The inode is noted before the run: a new file renamed over the old name would show another
    // number afterwards, even with equal bytes.
    ASSERT_EQ(stat(oDir.File("canonical.xml").c_str(), &oBefore), 0);
    const ToolRun oRun = RunTool({"-i", oDir.File("link.xml"), oDir.File("canonical.xml"), oDir.File("open.xml"),
                                  oDir.File("comment.xml"), oDir.File("fifo")});
    // The link and the canonical file are handled without a message; the other three are named in
    // argument order and make the status 1.
    ExpectRun(oRun, 1, "",
              oDir.File("open.xml") + ":2: error: element 'a' is not closed\n" + oDir.File("comment.xml") +
                  ": error: no element to write; it is left as it is\n" + oDir.File("fifo") +
                  ": error: not a regular file; it is left as it is\n");
    EXPECT_EQ(xmltest::ReadFileBytes(oDir.File("messy.xml")), kCanonical) << "the link's target is replaced";
    EXPECT_TRUE(std::filesystem::is_symlink(oDir.File("link.xml")));
    EXPECT_EQ(xmltest::ReadFileBytes(oDir.File("open.xml")), sOpen);
    EXPECT_EQ(xmltest::ReadFileBytes(oDir.File("comment.xml")), sComment);
    struct stat oStat {};
    ASSERT_EQ(stat(oDir.File("canonical.xml").c_str(), &oStat), 0);
    EXPECT_EQ(oStat.st_ino, oBefore.st_ino) << "a file in canonical form is not rewritten";
    // The six are messy.xml, canonical.xml, open.xml, comment.xml, the FIFO and the link. A
    // temporary file not removed would make seven.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(oDir.Path()), {}), 6) << "a file left behind";
}

TEST(FormatTool, UsageErrors) {
    // In turn: no file, an unknown option, an indent out of range, an empty one, a missing one, -i
    // on standard input, and -i together with --check. The file f is never created, yet the
    // complaint must be about the usage.
    const std::vector<std::vector<std::string>> vCases = {
        {},           {"--bogus", "f"}, {"--indent", "9", "f"}, {"--indent=", "f"},
        {"--indent"}, {"-i", "-"},      {"-i", "--check", "f"}};
    for (const std::vector<std::string>& vArgs : vCases) {
        const ToolRun oRun = RunTool(vArgs);
        EXPECT_EQ(oRun.iStatus, 2) << oRun.Describe();
        EXPECT_EQ(oRun.sOut, "");
        // rfind with position 0 can match only at the start, so a result of 0 means that the text
        // begins with this prefix.
        EXPECT_EQ(oRun.sErr.rfind("XMLreaderFormat: ", 0), 0U) << oRun.sErr;
        EXPECT_NE(oRun.sErr.find("Try 'XMLreaderFormat --help'"), std::string::npos) << oRun.sErr;
    }
    const ToolRun oHelp = RunTool({"--help"});
    EXPECT_EQ(oHelp.iStatus, 0);
    EXPECT_EQ(oHelp.sOut.rfind("Usage: XMLreaderFormat [OPTION]... FILE...\n", 0), 0U);
    EXPECT_NE(oHelp.sOut.find("Comments,\ndeclarations, attributes and anything after a value are dropped"),
              std::string::npos);
    ExpectRun(RunTool({"--version"}), 0, std::string("XMLreaderFormat ") + XMLREADER_VERSION + "\n", "");
    // After "--" every argument is a file.
    ExpectRun(RunTool({"--", "--check"}), 1, "", "--check: error: cannot open file: No such file or directory\n");
}

TEST(FormatTool, StandardOutputThatFails) {
    xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("messy.xml"), kMessy);
    RunSettings oSettings;
    // Each write to /dev/full fails with ENOSPC. The expected status is 2, unlike the 1 for an
    // input file that fails.
    oSettings.sStdoutFile = "/dev/full";
    ExpectRun(RunTool({oDir.File("messy.xml")}, oSettings), 2, "",
              "XMLreaderFormat: error: cannot write standard output: No space left on device\n");
}

// A reader that opened the file before the save reads the old content to its end; one that opens
// it afterwards reads the new.
TEST(FormatTool, InPlaceWhileTheFileIsRead) {
    xmltest::TempDir oDir;
    std::string sOld = "<r>\n";
    // About 790 kB in all, so nearly everything is still unread when the save happens after the
    // first 1000 bytes.
    for (int i = 0; i < 20000; ++i) sOld += "<person>\n<phone>" + std::to_string(i) + "</phone>\n</person>\n";
    sOld += "</r>\n";
    const std::string sFile = oDir.File("doc.xml");
    xmltest::WriteFile(sFile, sOld);
    const int iFd = open(sFile.c_str(), O_RDONLY);
    ASSERT_GE(iFd, 0);
    std::string sRead(1000, '\0');
    // Leaves the reader in the middle of the file, with the descriptor open across the run of the
    // tool.
    ASSERT_EQ(read(iFd, sRead.data(), sRead.size()), 1000);
    ExpectRun(RunTool({"-i", sFile}), 0, "", "");
    char aBuf[65536];
    // Goes on from offset 1000 on the same descriptor. A file replaced by a rename lives on for
    // those who have it open; one rewritten in place would show new bytes here.
    for (ssize_t iRead = 0; (iRead = read(iFd, aBuf, sizeof aBuf)) > 0;)
        sRead.append(aBuf, static_cast<std::size_t>(iRead));
    close(iFd);
    // Compared as a bool, since EXPECT_EQ would print both long texts on a failure.
    EXPECT_TRUE(sRead == sOld) << "the reader saw a mix";
    const std::string sNew = xmltest::ReadFileBytes(sFile);
    EXPECT_NE(sNew, sOld);
    ExpectRun(RunTool({"--check", sFile}), 0, "", "");
}

// Root may write anywhere: the tool runs as nobody, whom the directory does not let in.
TEST(FormatTool, InPlaceInReadOnlyDirectory) {
    xmltest::TempDir oTool;
    xmltest::TempDir oDir;
    RunSettings oSettings;
    // Permission bits do not hold root back, so as root the refusal could not be seen without
    // changing the user.
    oSettings.bAsNobody = geteuid() == 0;
    if (oSettings.bAsNobody) {
        // A copy that nobody can surely run (with the library, in a shared build).
        oSettings.sProgram = oTool.File("XMLreaderFormat");
        xmltest::WriteFile(oSettings.sProgram, xmltest::ReadFileBytes(XMLREADER_FORMAT_TOOL));
        chmod(oSettings.sProgram.c_str(), 0755);
#ifdef XMLREADER_SHARED_LIBRARY
        xmltest::WriteFile(oTool.File(XMLREADER_SHARED_LIBRARY_SONAME),
                           xmltest::ReadFileBytes(XMLREADER_SHARED_LIBRARY));
        // execv hands the environment on, so the loader finds the copied library beside the copied
        // tool.
        setenv("LD_LIBRARY_PATH", oTool.Path().c_str(), 1);
#endif
    }
    const std::string sFile = oDir.File("doc.xml");
    xmltest::WriteFile(sFile, kMessy);
    // The file itself is writable by everyone and its directory by no one, so the refusal can come
    // only from creating the new file beside it.
    ASSERT_EQ(chmod(sFile.c_str(), 0666), 0);
    ASSERT_EQ(chmod(oDir.Path().c_str(), 0555), 0);
    const ToolRun oRun = RunTool({"-i", sFile}, oSettings);
    // Restored before the skip below can return, because without write permission on the directory
    // an ordinary user could not remove the file in it.
    chmod(oDir.Path().c_str(), 0755);
    if (oRun.iStatus == 125) GTEST_SKIP() << "cannot become nobody";
    ExpectRun(oRun, 1, "", sFile + ": error: cannot create a file in '" + oDir.Path() + "': Permission denied\n");
    EXPECT_EQ(xmltest::ReadFileBytes(sFile), kMessy);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(oDir.Path()), {}), 1);
}

// On a tmpfs too small for the canonical form beside the old file: the old file stays, alone.
TEST(FormatTool, InPlaceOnFullDisk) {
    xmltest::TempDir oDir;
    // Each round adds 36 bytes on seven lines. At eight spaces a level these gain
    // 8+16+24+32+24+16+8 = 128 spaces, so 100 KiB grow to about 455 KiB, more than the whole 256
    // KiB tmpfs.
    std::string sFlat = "<r>\n";
    while (sFlat.size() < 100 * 1024) sFlat += "<a>\n<b>\n<c>\n<v>1</v>\n</c>\n</b>\n</a>\n";
    sFlat += "</r>\n";
    // The function runs in a child process, where a failed EXPECT would not reach this test. It
    // therefore answers a message, and an empty one means success.
    const std::string sMessage = xmltest::WithTmpfs(oDir.Path(), 256 * 1024, [&]() -> std::string {
        const std::string sFile = oDir.File("doc.xml");
        xmltest::WriteFile(sFile, sFlat);
        const ToolRun oRun = RunTool({"-i", "--indent", "8", sFile});
        // Only the start of the temporary file's name is compared, up to the dot after doc.xml.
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
    // Without this, two runs that print nothing would pass as equal trees.
    EXPECT_NE(oMessy.sOut, "");
    EXPECT_EQ(oMessy.sOut, oCanonical.sOut);
}
#endif

}  // namespace
