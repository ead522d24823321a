// SPDX-License-Identifier: MIT
// The XMLreaderTest program when memory runs out: run with an address-space limit that leaves
// it about half of what its read needs, it must keep what it wrote, say so in one line on
// standard error and exit with status 1, instead of aborting. The limit is derived from what
// the program needs on this machine: the smallest limit it starts and ends under without a
// file, plus half the memory its read of the file took.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "TestSupport.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define XMLREADER_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define XMLREADER_TEST_SANITIZED 1
#endif
#endif

namespace {

struct LimitedRun {
    std::string sOut;
    std::string sErr;
    int iStatus = -1;   // exit status, or -1 when the program did not exit normally
    long iPeakKiB = 0;  // peak resident memory
};

// Runs the driver in sDir with its address space limited to iLimitBytes (0: no limit).
LimitedRun RunDriverLimited(const std::string& sDir, rlim_t iLimitBytes) {
    const xmltest::TempDir oOutput;
    const std::string sOutFile = oOutput.File("out");
    const std::string sErrFile = oOutput.File("err");
    LimitedRun oRun;
    const pid_t iPid = fork();
    if (iPid == 0) {
        const int iOut = open(sOutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int iErr = open(sErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (iOut < 0 || iErr < 0 || dup2(iOut, STDOUT_FILENO) < 0 || dup2(iErr, STDERR_FILENO) < 0) _exit(126);
        if (chdir(sDir.c_str()) != 0) _exit(126);
        const rlimit oLimit{iLimitBytes, iLimitBytes};
        if (iLimitBytes != 0 && setrlimit(RLIMIT_AS, &oLimit) != 0) _exit(126);
        execl(XMLREADER_DRIVER, XMLREADER_DRIVER, static_cast<char*>(nullptr));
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

    // The smallest limit under which it starts and ends normally, within 16 KiB.
    rlim_t iFits = rlim_t{1} << 30;
    rlim_t iFails = 0;
    ASSERT_EQ(RunDriverLimited(oEmpty.Path(), iFits).sOut, kNoFile) << "does not run within 1 GiB";
    while (iFits - iFails > (16U << 10)) {
        const rlim_t iMiddle = iFails + (iFits - iFails) / 2;
        const LimitedRun oRun = RunDriverLimited(oEmpty.Path(), iMiddle);
        (oRun.iStatus == 0 && oRun.sOut == kNoFile ? iFits : iFails) = iMiddle;
    }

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

}  // namespace
