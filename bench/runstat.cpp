// SPDX-License-Identifier: MIT
// Runs a program and writes its wall time and peak resident memory to a report file, for
// compare.py. Usage: runstat REPORT PROGRAM [ARG...]
// REPORT gets one line "seconds peak_kib status"; status is the exit code, or 128 + the signal.
//
// A program started straight from Python would report Python's own peak in ru_maxrss, since
// the kernel carries the old address space's high-water mark across exec; started from this
// small process it reports its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {
struct FileCloser {
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: runstat REPORT PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    const auto tStart = std::chrono::steady_clock::now();
    const pid_t iPid = fork();
    if (iPid < 0) {
        std::perror("runstat: fork");
        return 2;
    }
    if (iPid == 0) {
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "runstat: cannot run %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    int iWait = 0;
    rusage oUsage{};
    pid_t iDone = 0;
    while ((iDone = wait4(iPid, &iWait, 0, &oUsage)) < 0 && errno == EINTR) {}
    const std::chrono::duration<double> tWall = std::chrono::steady_clock::now() - tStart;
    if (iDone < 0) {
        std::perror("runstat: wait4");
        return 2;
    }
    const int iStatus = WIFEXITED(iWait) ? WEXITSTATUS(iWait) : 128 + WTERMSIG(iWait);
    std::unique_ptr<std::FILE, FileCloser> pReport(std::fopen(argv[1], "w"));
    if (!pReport) {
        std::perror("runstat: report");
        return 2;
    }
    std::fprintf(pReport.get(), "%.9f %ld %d\n", tWall.count(), oUsage.ru_maxrss, iStatus);
    if (std::fflush(pReport.get()) != 0) {
        std::perror("runstat: report");
        return 2;
    }
    return 0;
}
