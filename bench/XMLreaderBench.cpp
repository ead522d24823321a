// SPDX-License-Identifier: MIT
// Timings of XMLRdr and the tree operations the driver uses, on files written by bench/gen.py.
//
//   XMLreaderBench [--data=DIR] [--files=NAME,NAME,...] [--before=FILE] [Google Benchmark flags]
//
// Files are taken from --data, else $XMLREADER_BENCH_DATA, else the build's bench-data
// directory (where compare.py writes them); --files replaces the standard set. --before reads
// FILE once (untimed) before any benchmark: what a process read first can change how it reads
// later (the element names' ids are shared for the life of the process), and two runs, with
// and without --before, show by how much. For each file:
//   Read/NAME          constructing an XMLRdr: reading the file into a tree
//   Walk/NAME          the driver's walk of the root's children: name and GetElementValue("phone")
//   ResetReading/NAME  XMLRdr::ResetReading after a walk of every node
//   DeleteAll/NAME     XMLRdr::DeleteAll on a freshly read tree
// Only that operation is timed (manual timing); reading and releasing trees around it is not.
// A missing file skips its benchmarks with a message. The exit status is 1 when a file was
// there but could not be read.
//
// XMLRdr writes a message to standard output on every read. While the benchmarks run, file
// descriptor 1 points at /dev/null and std::cout, where the reports go, writes to the original
// output instead, so `XMLreaderBench > report.txt` holds the report alone. Since standard output
// is then not a terminal, pass --benchmark_color=true for colours.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "BenchCommandLine.h"
#include "XMLreader.h"

namespace {

const char* const kStandardSet[] = {"contacts-1MiB.xml", "contacts-16MiB.xml", "contacts-128MiB.xml",
                                    "deep-1000000.xml", "wide-3000000.xml"};

bool bReadFailed = false;

// ---- standard output diverted -------------------------------------------------------------

class UniqueFd final {
public:
    explicit UniqueFd(int iFd = -1) : iFd(iFd) {}
    ~UniqueFd() {
        if (iFd >= 0) close(iFd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int Get() const { return iFd; }

private:
    int iFd;
};

// An output buffer over a file descriptor it does not own.
class FdStreamBuf final : public std::streambuf {
public:
    explicit FdStreamBuf(int iFd) : iFd(iFd) { setp(aBuf, aBuf + sizeof aBuf); }
    ~FdStreamBuf() override { Flush(); }
    FdStreamBuf(const FdStreamBuf&) = delete;
    FdStreamBuf& operator=(const FdStreamBuf&) = delete;

protected:
    int_type overflow(int_type c) override {
        if (!Flush()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return Flush() ? 0 : -1; }

private:
    bool Flush() {
        const char* p = pbase();
        while (p < pptr()) {
            const ssize_t iWritten = write(iFd, p, static_cast<std::size_t>(pptr() - p));
            if (iWritten < 0) {
                if (errno == EINTR) continue;
                setp(aBuf, aBuf + sizeof aBuf);
                return false;
            }
            p += iWritten;
        }
        setp(aBuf, aBuf + sizeof aBuf);
        return true;
    }

    int iFd;
    char aBuf[8192];
};

// Points descriptor 1 at /dev/null and std::cout at the original output, until destroyed.
class StdoutDiversion final {
public:
    StdoutDiversion() : oSaved(dup(STDOUT_FILENO)), oBuf(oSaved.Get()) {
        std::cout.flush();
        std::fflush(stdout);
        const UniqueFd oNull(open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (oSaved.Get() < 0 || oNull.Get() < 0 || dup2(oNull.Get(), STDOUT_FILENO) < 0) {
            std::cerr << "XMLreaderBench: cannot divert standard output (" << std::strerror(errno)
                      << "); the reader's messages stay mixed with the report\n";
            return;
        }
        pOldBuf = std::cout.rdbuf(&oBuf);
    }
    ~StdoutDiversion() {
        if (pOldBuf == nullptr) return;
        std::cout.flush();
        std::cout.rdbuf(pOldBuf);
        std::fflush(stdout);
        dup2(oSaved.Get(), STDOUT_FILENO);
    }
    StdoutDiversion(const StdoutDiversion&) = delete;
    StdoutDiversion& operator=(const StdoutDiversion&) = delete;

private:
    UniqueFd oSaved;
    FdStreamBuf oBuf;
    std::streambuf* pOldBuf = nullptr;
};

// ---- benchmarks ---------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration tSpan) { return std::chrono::duration<double>(tSpan).count(); }

// The size of the file, or -1 (and the benchmark skipped) when it is missing.
std::int64_t FileBytes(benchmark::State& rState, const std::string& sPath) {
    struct stat oStat {};
    if (stat(sPath.c_str(), &oStat) != 0 || !S_ISREG(oStat.st_mode)) {
        rState.SkipWithError(("no file " + sPath + ": write it with bench/gen.py set DIR").c_str());
        return -1;
    }
    return static_cast<std::int64_t>(oStat.st_size);
}

// XMLRdr tells of a failed read only on standard output. Every file gen.py writes has nodes
// below the root, and a rejected line releases them, so a tree of the root alone is a failure.
bool ReadOk(benchmark::State& rState, const XMLRdr& rReader, const std::string& sPath) {
    if (rReader.GetRootNode() != nullptr && XMLNode::GetObjectCnt() > 1) return true;
    rState.SkipWithError(("XMLRdr could not read " + sPath).c_str());
    bReadFailed = true;
    return false;
}

void SetNodeRate(benchmark::State& rState, const char* sName, std::int64_t iCount) {
    rState.counters[sName] =
        benchmark::Counter(static_cast<double>(iCount), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Read(benchmark::State& rState, const std::string& sPath) {
    const std::int64_t iBytes = FileBytes(rState, sPath);
    if (iBytes < 0) return;
    std::unique_ptr<XMLRdr> pReader;
    int iNodes = 0;
    for (auto _ : rState) {
        pReader.reset();  // the previous tree is released untimed
        const Clock::time_point tStart = Clock::now();
        pReader = std::make_unique<XMLRdr>(sPath);
        rState.SetIterationTime(Seconds(Clock::now() - tStart));
        if (!ReadOk(rState, *pReader, sPath)) break;
        iNodes = XMLNode::GetObjectCnt();
    }
    rState.SetBytesProcessed(iBytes * rState.iterations());
    SetNodeRate(rState, "nodes", iNodes);
}

void BM_Walk(benchmark::State& rState, const std::string& sPath) {
    if (FileBytes(rState, sPath) < 0) return;
    const XMLRdr oReader(sPath);
    if (!ReadOk(rState, oReader, sPath)) return;
    XMLNode* pRoot = oReader.GetRootNode();
    std::int64_t iChildren = 0;
    for (auto _ : rState) {
        const Clock::time_point tStart = Clock::now();
        std::size_t iBytes = 0;
        iChildren = 0;
        for (XMLNode* pChild = pRoot->GetFirstChild(); pChild != nullptr; pChild = pRoot->GetNextChild()) {
            iBytes += pChild->GetNodeName().size() + pChild->GetElementValue("phone").size();
            ++iChildren;
        }
        benchmark::DoNotOptimize(iBytes);
        rState.SetIterationTime(Seconds(Clock::now() - tStart));
    }
    SetNodeRate(rState, "children", iChildren);
}

void BM_ResetReading(benchmark::State& rState, const std::string& sPath) {
    if (FileBytes(rState, sPath) < 0) return;
    XMLRdr oReader(sPath);
    if (!ReadOk(rState, oReader, sPath)) return;
    const int iNodes = XMLNode::GetObjectCnt();
    XMLNode* pRoot = oReader.GetRootNode();
    std::vector<XMLNode*> vPending;
    for (auto _ : rState) {
        // A walk of every node first, so that every counter must be reset. (After the driver's
        // walk of the root alone, the reset is done at once: the rest of the tree is known to be
        // at 0.)
        vPending.assign(1, pRoot);
        while (!vPending.empty()) {
            XMLNode* pNode = vPending.back();
            vPending.pop_back();
            for (XMLNode* pChild = pNode->GetFirstChild(); pChild != nullptr; pChild = pNode->GetNextChild())
                vPending.push_back(pChild);
        }
        const Clock::time_point tStart = Clock::now();
        oReader.ResetReading();
        rState.SetIterationTime(Seconds(Clock::now() - tStart));
    }
    SetNodeRate(rState, "nodes", iNodes);
}

void BM_DeleteAll(benchmark::State& rState, const std::string& sPath) {
    if (FileBytes(rState, sPath) < 0) return;
    std::unique_ptr<XMLRdr> pReader;
    int iNodes = 0;
    for (auto _ : rState) {
        pReader.reset();
        pReader = std::make_unique<XMLRdr>(sPath);
        if (!ReadOk(rState, *pReader, sPath)) break;
        iNodes = XMLNode::GetObjectCnt();
        const Clock::time_point tStart = Clock::now();
        pReader->DeleteAll();
        rState.SetIterationTime(Seconds(Clock::now() - tStart));
    }
    SetNodeRate(rState, "nodes", iNodes);
}

}  // namespace

int main(int argc, char** argv) {
    std::string sData = benchcli::DataDirectory(XMLREADER_BENCH_DEFAULT_DATA);
    std::vector<std::string> vFiles(std::begin(kStandardSet), std::end(kStandardSet));
    std::string sBefore;

    // Our own flags are taken out before Google Benchmark sees the rest.
    int iKept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string sValue;
        if (benchcli::TakeFlag(argv[i], "--data=", sValue)) {
            sData = sValue;
        } else if (benchcli::TakeFlag(argv[i], "--files=", sValue)) {
            vFiles = benchcli::SplitNames(sValue);
        } else if (benchcli::TakeFlag(argv[i], "--before=", sValue)) {
            sBefore = sValue;
        } else {
            if (std::strcmp(argv[i], "--help") == 0)
                std::cerr << "XMLreaderBench [--data=DIR] [--files=NAME,NAME,...] [--before=FILE] [flags below]\n"
                             "  files come from --data, $XMLREADER_BENCH_DATA or " XMLREADER_BENCH_DEFAULT_DATA
                             "\n"
                             "  --before=FILE reads FILE once before the benchmarks\n\n";
            argv[iKept++] = argv[i];
        }
    }
    argc = iKept;

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    struct Operation {
        const char* sName;
        void (*fnRun)(benchmark::State&, const std::string&);
    };
    const Operation aOperations[] = {
        {"Read", BM_Read}, {"Walk", BM_Walk}, {"ResetReading", BM_ResetReading}, {"DeleteAll", BM_DeleteAll}};
    for (const Operation& oOperation : aOperations) {
        for (const std::string& sFile : vFiles) {
            const std::string sLabel = benchcli::BenchLabel(sFile);
            const std::string sPath = std::string(sData).append("/").append(sFile);
            auto fnRun = oOperation.fnRun;
            benchmark::RegisterBenchmark((std::string(oOperation.sName) + "/" + sLabel).c_str(),
                                         [fnRun, sPath](benchmark::State& rState) { fnRun(rState, sPath); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }

    {
        const StdoutDiversion oDiversion;
        if (!sBefore.empty()) {
            const XMLRdr oFirst(sBefore);
            if (oFirst.GetRootNode() == nullptr) {
                std::cerr << "XMLreaderBench: could not read " << sBefore << "\n";
                return 1;
            }
        }
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return bReadFailed ? 1 : 0;
}
