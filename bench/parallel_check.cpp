// SPDX-License-Identifier: MIT
// The check of one file on several threads against XMLStream's events on one thread: the best
// of --runs checks of the file at each thread count (--chunk-kib: chunks of another size), in GB/s (10^9 bytes a
// second), and whether both end alike. Built as bench/parallel_check with the benchmarks (it
// links the static library, for the internal engine); pin it:
//   taskset -c 0-7 build/bench/parallel_check FILE 1 2 4 8
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "XMLreader.h"
#include "common/Descriptor.h"
#include "lines/ParallelCheck.h"
#include "tree/LineOutcome.h"

namespace {

using xmlreader::detail::Descriptor;

double Seconds(std::chrono::steady_clock::time_point tStart) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
}

Descriptor OpenOrExit(const char* pPath) {
    Descriptor oFile(::open(pPath, O_RDONLY | O_CLOEXEC));
    if (oFile.Get() < 0) {
        std::perror(pPath);
        std::exit(2);
    }
    return oFile;
}

}  // namespace

int main(int iArgs, char** aArgs) {
    if (iArgs < 2) {
        std::fprintf(stderr, "usage: parallel_check FILE [--runs N] [--chunk-kib K] [THREADS...]\n");
        return 2;
    }
    const char* pPath = aArgs[1];
    int iRuns = 5;
    std::vector<unsigned> vThreads;
    for (int i = 2; i < iArgs; ++i) {
        if (std::string(aArgs[i]) == "--runs" && i + 1 < iArgs)
            iRuns = std::atoi(aArgs[++i]);
        else if (std::string(aArgs[i]) == "--chunk-kib" && i + 1 < iArgs)
            xmlreader::detail::SetChunkBytesForTests(static_cast<std::size_t>(std::atoi(aArgs[++i])) * 1024);
        else
            vThreads.push_back(static_cast<unsigned>(std::atoi(aArgs[i])));
    }
    if (vThreads.empty()) vThreads = {1, 2, 4, 8};
    const off_t iBytes = ::lseek(OpenOrExit(pPath).Get(), 0, SEEK_END);

    double tStream = 1e300;
    XMLRdr::Status eStream = XMLRdr::Status::Ok;
    std::uint64_t iStreamLine = 0;
    for (int iRun = 0; iRun < iRuns; ++iRun) {
        const Descriptor oFile = OpenOrExit(pPath);
        const auto tStart = std::chrono::steady_clock::now();
        XMLStream oStream = XMLStream::FromDescriptor(oFile.Get());
        while (oStream.Next() != XMLStream::Event::End) {}
        const double t = Seconds(tStart);
        if (t < tStream) tStream = t;
        eStream = oStream.GetStatus();
        iStreamLine = oStream.GetLine();
    }
    std::printf("%-22s %8.3f GB/s  (%.3f s, status %d, line %llu)\n", "XMLStream, 1 thread",
                static_cast<double>(iBytes) / tStream / 1e9, tStream, static_cast<int>(eStream),
                static_cast<unsigned long long>(iStreamLine));

    bool bSame = true;
    for (const unsigned iThreads : vThreads) {
        double tBest = 1e300;
        xmlreader::detail::CheckOutcome oOutcome;
        for (int iRun = 0; iRun < iRuns; ++iRun) {
            const Descriptor oFile = OpenOrExit(pPath);
            const auto tStart = std::chrono::steady_clock::now();
            oOutcome = xmlreader::detail::CheckDescriptor(oFile.Get(), iThreads);
            const double t = Seconds(tStart);
            if (t < tBest) tBest = t;
        }
        const std::uint64_t iLine =
            oOutcome.eStatus == XMLreaderLines::Status::Ok ? oOutcome.iLines : oOutcome.iErrorLine;
        const bool bAlike = XMLreaderLines::ToPublic(oOutcome.eStatus) == eStream && iLine == iStreamLine;
        bSame = bSame && bAlike;
        std::printf("check, %2u threads (%2u) %8.3f GB/s  (%.3f s, %s)\n", iThreads, oOutcome.iThreads,
                    static_cast<double>(iBytes) / tBest / 1e9, tBest, bAlike ? "same outcome" : "DIFFERENT OUTCOME");
    }
    return bSame ? 0 : 1;
}
