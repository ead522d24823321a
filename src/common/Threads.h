// SPDX-License-Identifier: MIT
// How many threads a reading asked for gets. Header only, as the tools use it too. Not
// installed.
#ifndef XMLREADER_COMMON_THREADS_H
#define XMLREADER_COMMON_THREADS_H

#include <sched.h>

#include <system_error>
#include <thread>
#include <vector>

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

namespace threads_detail {
// What a started thread runs: a type of each file's own, so that nothing of a thread's start
// (its std::thread state, its type information) is exported with the library's classes.
namespace {
struct Entry {
    void (*pWork)(void*);
    void* pArgument;
    void operator()() const { pWork(pArgument); }
};
}  // namespace
}  // namespace threads_detail

// Runs rRun.Work() on iThreads threads, this one among them, then rRun.Stop() and joins the
// others, however the work ends. Threads the system refuses are done without: those running do
// the work.
template <class Runner>
void WorkOnThreads(Runner& rRun, unsigned iThreads) {
    std::vector<std::thread> vThreads;
    vThreads.reserve(iThreads > 0 ? iThreads - 1 : 0);
    struct Joiner {
        Runner& rRun;
        std::vector<std::thread>& vThreads;
        ~Joiner() {
            rRun.Stop();
            for (std::thread& rThread : vThreads) rThread.join();
        }
    } oJoiner{rRun, vThreads};
    const auto Work = [](void* pRun) { static_cast<Runner*>(pRun)->Work(); };
    for (unsigned i = 1; i < iThreads; ++i) {
        try {
            vThreads.emplace_back(threads_detail::Entry{Work, &rRun});
        } catch (const std::system_error&) {
            break;
        }
    }
    rRun.Work();
}

}  // namespace xmlreader::detail

#endif  // XMLREADER_COMMON_THREADS_H
