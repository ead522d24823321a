// SPDX-License-Identifier: MIT
// The XMLreaderTest program end to end: plim.xml in a fresh directory, the exact standard output.
#include <gtest/gtest.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): kill() is POSIX, not <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// RunDriver returns this with iStatus still -1 when the pipes cannot be made, when a signal ends
// the program and, usually, after a timeout, since the kill is such a signal. ExpectRun fails on
// all of these.
struct DriverRun {
    std::string sOut;
    std::string sErr;
    int iStatus = -1;  // exit status, or -1 when the program did not exit normally
    bool bTimedOut = false;
};

// A hang must fail the test, not the whole suite.
constexpr auto kDriverTimeLimit = std::chrono::seconds(60);

// Splits PATH at its colons and tests each entry with access() for execute permission. With
// "/usr/bin:/bin", 13 characters long, the entries end at 8 and 13; iStart then becomes 14, which
// is past the size and ends the loop.
bool OnPath(const std::string& sProgram) {
    const char* pPath = std::getenv("PATH");
    std::string sPath = pPath != nullptr ? pPath : "/usr/bin:/bin";
    std::size_t iStart = 0;
    while (iStart <= sPath.size()) {
        std::size_t iEnd = sPath.find(':', iStart);
        if (iEnd == std::string::npos) iEnd = sPath.size();
        const std::string sCandidate = sPath.substr(iStart, iEnd - iStart) + "/" + sProgram;
        if (access(sCandidate.c_str(), X_OK) == 0) return true;
        iStart = iEnd + 1;
    }
    return false;
}

// Runs the driver in sDir; with bAsNobody it runs through setpriv as the user nobody, from a
// copy in sDir, since nobody may not be able to reach the build tree.
DriverRun RunDriver(const std::string& sDir, bool bAsNobody = false) {
    // The path must be absolute, because the child changes to sDir before the exec and a relative
    // one would be looked up there.
    const std::string sProgram = bAsNobody ? sDir + "/XMLreaderTest" : XMLREADER_DRIVER;
    if (bAsNobody) {
        xmltest::WriteFile(sProgram, xmltest::ReadFileBytes(XMLREADER_DRIVER));
        chmod(sProgram.c_str(), 0755);
#ifdef XMLREADER_SHARED_LIBRARY
        // A shared build's driver needs its library beside it as well.
        xmltest::WriteFile(sDir + "/" XMLREADER_SHARED_LIBRARY_SONAME,
                           xmltest::ReadFileBytes(XMLREADER_SHARED_LIBRARY));
#endif
    }
    DriverRun oRun;
    int aOut[2];
    int aErr[2];
    if (pipe(aOut) != 0 || pipe(aErr) != 0) {
        ADD_FAILURE() << "pipe failed";
        return oRun;
    }
    std::fflush(nullptr);
    const pid_t iPid = fork();
    if (iPid == 0) {
        dup2(aOut[1], STDOUT_FILENO);
        dup2(aErr[1], STDERR_FILENO);
        close(aOut[0]);
        close(aOut[1]);
        close(aErr[0]);
        close(aErr[1]);
        // The driver finds plim.xml through its working directory. Statuses 126 and 127 tell a
        // failed setup or exec apart from a driver that ran, and either one fails ExpectRun, which
        // wants 0.
        if (chdir(sDir.c_str()) != 0) _exit(126);
        if (bAsNobody) {
#ifdef XMLREADER_SHARED_LIBRARY
            setenv("LD_LIBRARY_PATH", sDir.c_str(), 1);
#endif
            // setpriv switches user and group and then executes the program in its place, so the
            // process waited for is the driver itself. Without --clear-groups the process would
            // keep root's supplementary groups. FilePermissions looks for setpriv with OnPath
            // first, as a failed exec here would only show as status 127.
            execlp("setpriv", "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", sProgram.c_str(),
                   static_cast<char*>(nullptr));
        } else {
            execl(sProgram.c_str(), sProgram.c_str(), static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    // As long as this process holds a write end, reading the pipe never reaches end of file, even
    // after the driver has exited.
    close(aOut[1]);
    close(aErr[1]);
    // The output is collected before waitpid: a driver that fills a pipe blocks until someone
    // reads it, so waiting first could hang both processes.
    if (!xmltest::CollectOutput(aOut[0], aErr[0], oRun.sOut, oRun.sErr, kDriverTimeLimit)) {
        oRun.bTimedOut = true;
        kill(iPid, SIGKILL);
    }
    int iWait = 0;
    waitpid(iPid, &iWait, 0);
    if (WIFEXITED(iWait)) oRun.iStatus = WEXITSTATUS(iWait);
    return oRun;
}

// The output of a whole run: the message, the count, the child lines and the final report.
std::string Output(bool bOk, int iCount, const std::string& sChildLines) {
    // sChildLines must bring its own line feed for each child. The count covers the root and
    // elements at every depth, while the child lines cover the root's direct children alone.
    return std::string("Starting....\n") + (bOk ? xmltest::kOk : xmltest::kFail) + "\nNumber of Node objects " +
           std::to_string(iCount) + "\n" + sChildLines + xmltest::kAllDeleted;
}

// These are EXPECT checks, so one run reports every difference at once. Standard error must be
// empty and the status 0 even where the expected output says that the read failed.
void ExpectRun(const DriverRun& oRun, const std::string& sExpected) {
    EXPECT_FALSE(oRun.bTimedOut) << "the driver did not end";
    EXPECT_EQ(oRun.sOut, sExpected);
    EXPECT_EQ(oRun.sErr, "");
    EXPECT_EQ(oRun.iStatus, 0);
}

struct DriverCase {
    const char* sWhat;
    std::string sContent;
    std::string sExpected;
};

// Each case gets a directory of its own, so nothing is left over from the case before, and the
// trace names the case that failed.
void CheckCases(const std::vector<DriverCase>& vCases) {
    for (const DriverCase& oCase : vCases) {
        SCOPED_TRACE(oCase.sWhat);
        xmltest::TempDir oDir;
        xmltest::WriteFile(oDir.File("plim.xml"), oCase.sContent);
        ExpectRun(RunDriver(oDir.Path()), oCase.sExpected);
    }
}

using xmltest::Lines;

// The expected text is spelled out instead of built with Output, so a wrong shared message
// constant shows up here.
TEST(Driver, ContactsExample) {
    xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("plim.xml"), xmltest::ReadFileBytes(XMLREADER_TEST_DATA "/contacts.xml"));
    ExpectRun(RunDriver(oDir.Path()),
              "Starting....\n"
              "Fle opened successfuly\n"
              "Number of Node objects 3\n"
              "home\tPhone\t:12-34-56\n"
              "work\tPhone\t:98-76-54\n"
              "\n"
              "All Node Objects deleted");
}

TEST(Driver, MissingFile) {
    xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("other.xml"), Lines({"<r>", "</r>"}));
    ExpectRun(RunDriver(oDir.Path()),
              "Starting....\n"
              "Unable to open file\n"
              "Number of Node objects 0\n"
              "\n"
              "All Node Objects deleted");
}

TEST(Driver, Listings) {
    // A phone line is a value, not a node: a root holding just a phone counts 1. In the
    // grandchildren case r, a, g and h make 4, but only a is listed, with an empty phone because
    // the 9 belongs to g. In the CRLF case the tag of a lacks its '>', so the carriage return
    // stays in the name.
    CheckCases({
        {"empty file", "", Output(true, 0, "")},
        {"comments only", Lines({"<?xml version='1.0'?>", "<!-- c -->"}), Output(true, 0, "")},
        {"root without children", Lines({"<r>", "<phone>1</phone>", "</r>"}), Output(true, 1, "")},
        {"no phone and an empty phone", Lines({"<r>", "<a>", "</a>", "<b>", "<phone></phone>", "</b>", "</r>"}),
         Output(true, 3, "a\tPhone\t:\nb\tPhone\t:\n")},
        {"Phone is not phone", Lines({"<r>", "<a>", "<Phone>1</Phone>", "</a>", "</r>"}),
         Output(true, 2, "a\tPhone\t:\n")},
        {"later phone wins", Lines({"<r>", "<a>", "<phone>1</phone>", "<phone>2</phone>", "</a>", "</r>"}),
         Output(true, 2, "a\tPhone\t:2\n")},
        {"grandchildren counted, not listed",
         Lines({"<r>", "<a>", "<g>", "<phone>9</phone>", "</g>", "<h>", "</h>", "</a>", "</r>"}),
         Output(true, 4, "a\tPhone\t:\n")},
        {"equal names in file order",
         Lines({"<r>", "<a>", "<phone>1</phone>", "</a>", "<a>", "<phone>2</phone>", "</a>", "</r>"}),
         Output(true, 3, "a\tPhone\t:1\na\tPhone\t:2\n")},
        {"values with blanks", Lines({"<r>", "<a>", "<phone> 12 34 </phone>", "</a>", "</r>"}),
         Output(true, 2, "a\tPhone\t: 12 34 \n")},
        {"CRLF line ends", "<r>\r\n<a\r\n<phone>1</phone>\r\n</a>\r\n<b>\r\n</b>\r\n</r>\r\n",
         Output(true, 3, "a\r\tPhone\t:1\nb\tPhone\t:\n")},
        {"long value", Lines({"<r>", "<a>", "<phone>" + std::string(5000, '7') + "</phone>", "</a>", "</r>"}),
         Output(true, 2, "a\tPhone\t:" + std::string(5000, '7') + "\n")},
    });
}

// A rejected line leaves at most the root: count 1 although a was read before it, or 0 when no
// root was opened yet. Input that merely ends with elements open keeps the whole tree, so r, a, b
// and c give 4 and both a and b are listed.
TEST(Driver, FailedReads) {
    using namespace std::string_literals;
    // The zero byte case needs the s suffix: a plain literal would end at the \0, leaving r and b
    // open and a count of 3.
    CheckCases({
        {"rejected line after the root", Lines({"<r>", "<a>", "<phone>1</phone>", "</a>", "hello", "</r>"}),
         Output(false, 1, "")},
        {"element left open", Lines({"<r>", "<a>", "<phone>1</phone>", "</a>", "<b>", "<c>"}),
         Output(false, 4, "a\tPhone\t:1\nb\tPhone\t:\n")},
        {"lone carriage return", Lines({"<r>", "\r", "</r>"}), Output(false, 1, "")},
        {"text line", Lines({"<r>", "<a>", "text", "</a>", "</r>"}), Output(false, 1, "")},
        {"second line of a comment", Lines({"<r>", "<!-- one", "two -->", "</r>"}), Output(false, 1, "")},
        {"closing tag with nothing open", Lines({"</r>", "<r>", "</r>"}), Output(false, 0, "")},
        {"tag after the root closed", Lines({"<r>", "<a>", "</a>", "</r>", "<b>"}), Output(false, 1, "")},
        {"zero byte", "<r>\n<a>\n</a>\n<b>\0\n</r>\n"s, Output(false, 1, "")},
    });
}

// iTimes must not be negative, since the cast would turn it into a huge size for reserve.
std::string Repeat(const std::string& sLine, int iTimes) {
    std::string sText;
    sText.reserve(sLine.size() * static_cast<std::size_t>(iTimes));
    for (int i = 0; i < iTimes; ++i) sText += sLine;
    return sText;
}

// At this depth, code that recursed once per level while reading, counting or deleting would be
// likely to overflow the stack. The last case drops all but the root after a million elements were
// opened.
TEST(Driver, MillionDeepDocuments) {
    constexpr int kDepth = 1000000;
    const std::string sOpen = Repeat("<n>\n", kDepth);
    CheckCases({
        {"closed", sOpen + Repeat("</n>\n", kDepth), Output(true, kDepth, "n\tPhone\t:\n")},
        {"left open", sOpen, Output(false, kDepth, "n\tPhone\t:\n")},
        {"failing on the last line", sOpen + "hello\n", Output(false, 1, "")},
    });
}

TEST(Driver, PlimXmlThatIsNotARegularFile) {
    {
        // This input never ends and has no line feed, so the driver must give up by itself before
        // the time limit.
        SCOPED_TRACE("a link to /dev/zero");
        xmltest::TempDir oDir;
        ASSERT_EQ(symlink("/dev/zero", oDir.File("plim.xml").c_str()), 0);
        ExpectRun(RunDriver(oDir.Path()), Output(false, 0, ""));
    }
    {
        SCOPED_TRACE("a directory");
        xmltest::TempDir oDir;
        ASSERT_EQ(mkdir(oDir.File("plim.xml").c_str(), 0755), 0);
        ExpectRun(RunDriver(oDir.Path()), Output(false, 0, ""));
    }
}

// The file is only read: a read-only file is enough, an unreadable one is not. Root may read
// anything, so as root the driver runs as nobody.
TEST(Driver, FilePermissions) {
    const bool bAsNobody = geteuid() == 0;
    if (bAsNobody && !OnPath("setpriv"))
        GTEST_SKIP() << "running as root and setpriv is missing: cannot drop privileges";
    const std::string sContent = Lines({"<r>", "<a>", "<phone>1</phone>", "</a>", "</r>"});
    struct {
        mode_t iMode;
        std::string sExpected;
    } const aCases[] = {{0444, Output(true, 2, "a\tPhone\t:1\n")}, {0000, Output(false, 0, "")}};
    for (const auto& oCase : aCases) {
        // The mode is shown in decimal: 0444 appears as 292.
        SCOPED_TRACE("mode " + std::to_string(oCase.iMode));
        xmltest::TempDir oDir;
        xmltest::WriteFile(oDir.File("plim.xml"), sContent);
        // The mode is set after writing, because a user other than root could not write the
        // content into a file of mode 0444 or 0000.
        ASSERT_EQ(chmod(oDir.File("plim.xml").c_str(), oCase.iMode), 0);
        ExpectRun(RunDriver(oDir.Path(), bAsNobody), oCase.sExpected);
    }
}

}  // namespace
