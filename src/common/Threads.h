// SPDX-License-Identifier: MIT
// How many threads a reading asked for gets. Header only, as the tools use it too. Not
// installed.
#ifndef XMLREADER_COMMON_THREADS_H
#define XMLREADER_COMMON_THREADS_H

#include <sched.h>

namespace xmlreader::detail {

// More threads than this are never started for one reading, whatever is asked.
constexpr int kMostThreads = 256;
// What "as many as there are CPUs" means at most: past it, a reading gains little and each
// thread costs its buffers.
constexpr int kMostAutomaticThreads = 16;

// The CPUs this process may run on (its affinity mask), at least 1.
inline int CpusAvailable() {
    cpu_set_t oSet;
    CPU_ZERO(&oSet);
    if (sched_getaffinity(0, sizeof oSet, &oSet) != 0) return 1;
    const int iCount = CPU_COUNT(&oSet);
    return iCount > 0 ? iCount : 1;
}

// iAsked threads: 0 means the CPUs available, capped at kMostAutomaticThreads; below 0 means 1;
// more than kMostThreads means kMostThreads.
inline int ThreadsFor(int iAsked) {
    if (iAsked == 0) {
        const int iCpus = CpusAvailable();
        return iCpus < kMostAutomaticThreads ? iCpus : kMostAutomaticThreads;
    }
    if (iAsked < 0) return 1;
    return iAsked < kMostThreads ? iAsked : kMostThreads;
}

}  // namespace xmlreader::detail

#endif  // XMLREADER_COMMON_THREADS_H
