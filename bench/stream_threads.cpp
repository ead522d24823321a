// SPDX-License-Identifier: MIT
// XMLStream's events loop on one file at each thread count asked for (XMLStream::ReadOptions),
// with notes off and on: the best of RUNS loops, in GB/s (10^9 bytes a second), with the events
// counted and a checksum of their names, which must be the same at every count. Pin it:
//   taskset -c 0-7 build-bench/stream_threads FILE RUNS 1 2 4 8
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "XMLreader.h"

namespace {

struct Tally {
    std::uint64_t iEvents = 0;
    std::uint64_t iSum = 0;
    bool bOk = false;
};

Tally Loop(const char* pPath, bool bNotes, int iThreads) {
    XMLStream oStream(pPath, XMLStream::ReadOptions{bNotes, iThreads});
    Tally oTally;
    while (oStream.Next() != XMLStream::Event::End) {
        ++oTally.iEvents;
        oTally.iSum += oStream.GetName().size() + oStream.GetValue().size() + oStream.GetDepth();
    }
    oTally.bOk = oStream.IsOk();
    return oTally;
}

}  // namespace

int main(int iArgc, char** ppArgv) {
    if (iArgc < 4) {
        std::fprintf(stderr, "usage: stream_threads FILE RUNS THREADS...\n");
        return 2;
    }
    struct stat oStat {};
    if (::stat(ppArgv[1], &oStat) != 0) {
        std::perror(ppArgv[1]);
        return 2;
    }
    const int iRuns = std::atoi(ppArgv[2]);
    for (const bool bNotes : {false, true}) {
        for (int iArg = 3; iArg < iArgc; ++iArg) {
            const int iThreads = std::atoi(ppArgv[iArg]);
            double tBest = 1e30;
            Tally oTally;
            for (int iRun = 0; iRun < iRuns; ++iRun) {
                const auto tStart = std::chrono::steady_clock::now();
                oTally = Loop(ppArgv[1], bNotes, iThreads);
                const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
                if (t < tBest) tBest = t;
            }
            std::printf("notes %-3s threads %2d  %7.3f GB/s  (%.3f s, %llu events, sum %llu, %s)\n",
                        bNotes ? "on" : "off", iThreads, static_cast<double>(oStat.st_size) / tBest / 1e9, tBest,
                        static_cast<unsigned long long>(oTally.iEvents), static_cast<unsigned long long>(oTally.iSum),
                        oTally.bOk ? "ok" : "failed");
        }
    }
    return 0;
}
