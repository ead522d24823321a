// SPDX-License-Identifier: MIT
// The XMLreaderTest program and the tools when memory runs out: run with an address-space limit that leaves them about
// half of what a read needs, the driver must keep what it wrote, say so in one line on standard error and exit with
// status 1, instead of aborting; the checker, building trees with --tree, the formatter and the selector, keeping whole
// records, must count that file as failed and go on with the next. The limit is derived from what the program needs on
// this machine: the smallest limit it starts and ends under without a file, plus half the memory its read of the file
// took.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

struct LimitedRun {
    std::string sOut;
    std::string sErr;
    int iStatus = -1;   // exit status, or -1 when the program did not exit normally
    long iPeakKiB = 0;  // peak resident memory
};

// Runs vArgs (the program first) in sDir with its address space limited to iLimitBytes (0: no
// limit).
LimitedRun RunLimited(const std::string& sDir, rlim_t iLimitBytes, const std::vector<std::string>& vArgs) {
    const xmltest::TempDir oOutput;
    const std::string sOutFile = oOutput.File("out");
    const std::string sErrFile = oOutput.File("err");
    LimitedRun oRun;
    // Built before the fork: the child only calls what is safe after it.
    std::vector<char*> vArgv;
    vArgv.reserve(vArgs.size() + 1);
    for (const std::string& sArg : vArgs) vArgv.push_back(const_cast<char*>(sArg.c_str()));
    vArgv.push_back(nullptr);
    // A child's peak counts the memory of this process when it forked: what earlier runs' output
    // left in the heap goes back first, so that it does not hide what the program itself takes.
    malloc_trim(0);
    const pid_t iPid = fork();
    if (iPid == 0) {
        const int iOut = open(sOutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int iErr = open(sErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (iOut < 0 || iErr < 0 || dup2(iOut, STDOUT_FILENO) < 0 || dup2(iErr, STDERR_FILENO) < 0) _exit(126);
        if (chdir(sDir.c_str()) != 0) _exit(126);
        const rlimit oLimit{iLimitBytes, iLimitBytes};
        if (iLimitBytes != 0 && setrlimit(RLIMIT_AS, &oLimit) != 0) _exit(126);
        execv(vArgv[0], vArgv.data());
        _exit(127);
    }
    if (iPid < 0) {
        ADD_FAILURE() << "fork failed";
        return oRun;
    }
    int iWait = 0;
    rusage oUsage{};
    if (wait4(iPid, &iWait, 0, &oUsage) != iPid) {
        ADD_FAILURE() << "wait4 failed";
        return oRun;
    }
    if (WIFEXITED(iWait)) oRun.iStatus = WEXITSTATUS(iWait);
    oRun.iPeakKiB = oUsage.ru_maxrss;
    oRun.sOut = xmltest::ReadFileBytes(sOutFile);
    oRun.sErr = xmltest::ReadFileBytes(sErrFile);
    return oRun;
}

LimitedRun RunDriverLimited(const std::string& sDir, rlim_t iLimitBytes) {
    return RunLimited(sDir, iLimitBytes, {XMLREADER_DRIVER});
}

// The smallest limit, within 16 KiB, under which fRuns(limit) holds, given one under which it
// does.
template <typename Runs>
rlim_t SmallestLimit(rlim_t iFits, Runs fRuns) {
    rlim_t iFails = 0;
    while (iFits - iFails > (16U << 10)) {
        const rlim_t iMiddle = iFails + (iFits - iFails) / 2;
        (fRuns(iMiddle) ? iFits : iFails) = iMiddle;
    }
    return iFits;
}

// About 16 MiB of contacts: a tree of some 20 MiB.
std::string Contacts() {
    std::string sText = "<contacts>\n";
    for (int i = 0; sText.size() < (16U << 20); ++i) {
        sText += "  <person>\n    <name>Person number " + std::to_string(i) + "</name>\n";
        sText += "    <phone>" + std::to_string(100000 + i) + "</phone>\n  </person>\n";
    }
    return sText + "</contacts>\n";
}

TEST(DriverOutOfMemory, KeepsItsOutputAndExitsWithStatus1) {
#ifdef XMLREADER_TEST_SANITIZED
    GTEST_SKIP() << "built with a sanitizer, which reserves far more address space than the limit allows";
#endif
    const std::string kNoFile =
        std::string("Starting....\n") + xmltest::kFail + "\nNumber of Node objects 0\n" + xmltest::kAllDeleted;
    const xmltest::TempDir oEmpty;
    const LimitedRun oBase = RunDriverLimited(oEmpty.Path(), 0);
    ASSERT_EQ(oBase.iStatus, 0);
    ASSERT_EQ(oBase.sOut, kNoFile);

    // The smallest limit under which it starts and ends normally.
    ASSERT_EQ(RunDriverLimited(oEmpty.Path(), rlim_t{1} << 30).sOut, kNoFile) << "does not run within 1 GiB";
    const rlim_t iFits = SmallestLimit(rlim_t{1} << 30, [&](rlim_t iLimit) {
        const LimitedRun oRun = RunDriverLimited(oEmpty.Path(), iLimit);
        return oRun.iStatus == 0 && oRun.sOut == kNoFile;
    });

    const xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("plim.xml"), Contacts());
    const LimitedRun oFull = RunDriverLimited(oDir.Path(), 0);
    ASSERT_EQ(oFull.iStatus, 0);
    ASSERT_EQ(oFull.sErr, "");
    const long iReadKiB = oFull.iPeakKiB - oBase.iPeakKiB;
    ASSERT_GT(iReadKiB, 8 << 10) << "the read took less memory than a tree of this file needs";

    const rlim_t iLimit = iFits + static_cast<rlim_t>(iReadKiB) * 1024 / 2;
    const LimitedRun oLimited = RunDriverLimited(oDir.Path(), iLimit);
    SCOPED_TRACE("limit " + std::to_string(iLimit >> 10) + " KiB, start " + std::to_string(iFits >> 10) +
                 " KiB, read " + std::to_string(iReadKiB) + " KiB");
    EXPECT_EQ(oLimited.sOut, "Starting....\n");
    EXPECT_EQ(oLimited.sErr, "XMLreaderTest: out of memory\n");
    EXPECT_EQ(oLimited.iStatus, 1);
}

#if defined(XMLREADER_CHECKER) && defined(XMLREADER_FORMAT_TOOL)
// The checker building trees (--tree), the formatter and the selector keeping whole records alike: a file that memory
// runs out for fails, the others go on.
TEST(ToolsOutOfMemory, CountTheFileAsFailedAndGoOn) {
#ifdef XMLREADER_TEST_SANITIZED
    GTEST_SKIP() << "built with a sanitizer, which reserves far more address space than the limit allows";
#endif
    const xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("big.xml"), Contacts());
    xmltest::WriteFile(oDir.File("small.xml"), "<r>\n</r>\n");
    struct Tool {
        std::vector<std::string> vProgram;
        std::string sSmallOut;  // what the program writes for small.xml
    };
    std::vector<Tool> vTools = {{{XMLREADER_CHECKER, "--tree"}, "==> small.xml <==\n<r>\n"},
                                {{XMLREADER_FORMAT_TOOL}, "<r>\n</r>\n"}};
#ifdef XMLREADER_SELECT_TOOL
    // The selector keeps a record whole for JSON without fields: here the whole file, which small.xml has no row of.
    vTools.push_back({{XMLREADER_SELECT_TOOL, "--json", "--record", "contacts"}, ""});
#endif
    for (const auto& rTool : vTools) {
        SCOPED_TRACE(rTool.vProgram.front());
        const auto Args = [&](const std::vector<std::string>& vFiles) {
            std::vector<std::string> vArgs = rTool.vProgram;
            vArgs.insert(vArgs.end(), vFiles.begin(), vFiles.end());
            return vArgs;
        };
        // Without --tree the checker reads a file as a stream, in far less memory than this.
        const LimitedRun oBase = RunLimited(oDir.Path(), 0, Args({"small.xml"}));
        ASSERT_EQ(oBase.iStatus, 0);
        const rlim_t iFits = SmallestLimit(rlim_t{1} << 30, [&](rlim_t iLimit) {
            const LimitedRun oRun = RunLimited(oDir.Path(), iLimit, Args({"small.xml"}));
            return oRun.iStatus == 0 && oRun.sErr.empty();
        });
        const LimitedRun oFull = RunLimited(oDir.Path(), 0, Args({"big.xml"}));
        ASSERT_EQ(oFull.iStatus, 0);
        const long iReadKiB = oFull.iPeakKiB - oBase.iPeakKiB;
        ASSERT_GT(iReadKiB, 8 << 10);

        const rlim_t iLimit = iFits + static_cast<rlim_t>(iReadKiB) * 1024 / 2;
        const LimitedRun oLimited = RunLimited(oDir.Path(), iLimit, Args({"big.xml", "small.xml", "missing.xml"}));
        EXPECT_EQ(oLimited.sErr,
                  "big.xml: error: out of memory\n"
                  "missing.xml: error: cannot open file: No such file or directory\n");
        EXPECT_EQ(oLimited.sOut.substr(oLimited.sOut.size() - std::min(oLimited.sOut.size(), rTool.sSmallOut.size())),
                  rTool.sSmallOut);
        EXPECT_EQ(oLimited.iStatus, 1);
    }
}
#endif

}  // namespace
