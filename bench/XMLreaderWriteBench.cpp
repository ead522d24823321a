// SPDX-License-Identifier: MIT
// Timings of writing trees back, on files written by bench/gen.py, beside reading them and
// beside pugixml's save_file.
//
//   XMLreaderWriteBench [--data=DIR] [--out=DIR] [--files=NAME,NAME,...] [Google Benchmark flags]
//
// For each file (default: contacts-128MiB.xml):
//   Read/NAME            constructing an XMLRdr on the file (from the page cache)
//   WriteString/NAME     XMLNode::WriteTree of the tree that was read into an empty string
//   WriteFile/NAME       WriteTree into a std::ofstream, closed: the text on its way to the disk
//                        and no sync, as most libraries save
//   SaveTree/NAME        XMLNode::SaveTree: a new file, fsync, rename, fsync of the directory
//   PugiSaveFile/NAME    pugixml's xml_document::save_file of the same document (no sync)
//   PugiSaveFileSync/NAME  save_file, then fsync of the file
// Only the operation is timed (manual timing). Each tree is read once and kept; every save goes
// to a file that does not exist yet, in --out (default: the build's bench-out directory, which
// should be on the disk whose syncs are of interest, not on a tmpfs), and after a save that did
// not sync, the file is synced untimed, so that its write-back does not fall into the next
// timing. The program times every fsync it makes, the library's included: sync_share is the
// part of SaveTree's time (and of PugiSaveFileSync's) spent in them.
//
// Run the benchmarks interleaved, so that all meet the same machine:
//   --benchmark_enable_random_interleaving=true --benchmark_repetitions=11
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifdef XMLREADER_BENCH_PUGIXML
#include <pugixml.hpp>
#endif

#include "BenchCommandLine.h"
#include "XMLreader.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration tSpan) { return std::chrono::duration<double>(tSpan).count(); }

const XMLRdr::Options kQuiet{false};

// The time spent in fsync so far, by this process: see fsync below.
std::atomic<std::int64_t> iSyncNanos{0};

bool bFailed = false;

std::string sOutDir;

// Trees are read once per file and kept for every benchmark that writes them.
const XMLNode* TreeOf(benchmark::State& rState, const std::string& sPath) {
    static std::map<std::string, std::unique_ptr<XMLRdr>> mapReaders;
    std::unique_ptr<XMLRdr>& rReader = mapReaders[sPath];
    if (!rReader) rReader = std::make_unique<XMLRdr>(sPath, kQuiet);
    if (rReader->IsOk() && rReader->GetRootNode() != nullptr) return rReader->GetRootNode();
    rState.SkipWithError(
        ("cannot read " + sPath + ": " + rReader->GetErrorText() + " (write the files with bench/gen.py set DIR)")
            .c_str());
    bFailed = true;
    return nullptr;
}

// A name in the output directory that no file holds.
std::string FreshOutput(const std::string& sLabel) {
    std::string sPath = sOutDir + "/" + sLabel + ".out.xml";
    std::remove(sPath.c_str());
    return sPath;
}

void SyncFile(const std::string& sPath) {
    const int iFd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (iFd < 0) return;
    fsync(iFd);
    close(iFd);
}

std::int64_t FileBytes(const std::string& sPath) {
    struct stat oStat {};
    return stat(sPath.c_str(), &oStat) == 0 ? static_cast<std::int64_t>(oStat.st_size) : 0;
}

void BM_Read(benchmark::State& rState, const std::string& sPath, const std::string& /*sLabel*/) {
    std::unique_ptr<XMLRdr> pReader;
    for (auto _ : rState) {
        pReader.reset();
        const Clock::time_point tStart = Clock::now();
        pReader = std::make_unique<XMLRdr>(sPath, kQuiet);
        rState.SetIterationTime(Seconds(Clock::now() - tStart));
        if (!pReader->IsOk()) {
            rState.SkipWithError(("cannot read " + sPath).c_str());
            bFailed = true;
            break;
        }
    }
    rState.SetBytesProcessed(FileBytes(sPath) * rState.iterations());
}

void BM_WriteString(benchmark::State& rState, const std::string& sPath, const std::string& /*sLabel*/) {
    const XMLNode* pRoot = TreeOf(rState, sPath);
    if (pRoot == nullptr) return;
    std::size_t iBytes = 0;
    for (auto _ : rState) {
        std::string sText;
        std::string sWhy;
        const Clock::time_point tStart = Clock::now();
        const bool bOk = pRoot->WriteTree(sText, XMLNode::WriteOptions{}, sWhy);
        rState.SetIterationTime(Seconds(Clock::now() - tStart));
        if (!bOk) rState.SkipWithError(sWhy.c_str());
        iBytes = sText.size();
    }
    rState.SetBytesProcessed(static_cast<std::int64_t>(iBytes) * rState.iterations());
}

void BM_WriteFile(benchmark::State& rState, const std::string& sPath, const std::string& sLabel) {
    const XMLNode* pRoot = TreeOf(rState, sPath);
    if (pRoot == nullptr) return;
    for (auto _ : rState) {
        const std::string sOut = FreshOutput(sLabel);
        std::string sWhy;
        const Clock::time_point tStart = Clock::now();
        bool bOk = false;
        {
            std::ofstream oOut(sOut, std::ios::binary | std::ios::trunc);
            bOk = pRoot->WriteTree(oOut, XMLNode::WriteOptions{}, sWhy);
        }
        rState.SetIterationTime(Seconds(Clock::now() - tStart));
        if (!bOk) rState.SkipWithError(sWhy.c_str());
        SyncFile(sOut);
    }
    rState.SetBytesProcessed(FileBytes(sOutDir + "/" + sLabel + ".out.xml") * rState.iterations());
}

// The share of the timed part that the syncs took, as a counter.
class SyncShare {
public:
    void Start() {
        iSyncBefore = iSyncNanos;
        tStart = Clock::now();
    }
    double Stop() {
        const double fSeconds = Seconds(Clock::now() - tStart);
        fTotal += fSeconds;
        fSync += static_cast<double>(iSyncNanos - iSyncBefore) * 1e-9;
        return fSeconds;
    }
    void Report(benchmark::State& rState) const { rState.counters["sync_share"] = fTotal > 0 ? fSync / fTotal : 0; }

private:
    std::int64_t iSyncBefore = 0;
    Clock::time_point tStart;
    double fTotal = 0;
    double fSync = 0;
};

void BM_SaveTree(benchmark::State& rState, const std::string& sPath, const std::string& sLabel) {
    const XMLNode* pRoot = TreeOf(rState, sPath);
    if (pRoot == nullptr) return;
    SyncShare oShare;
    for (auto _ : rState) {
        const std::string sOut = FreshOutput(sLabel);
        std::string sWhy;
        oShare.Start();
        const bool bOk = pRoot->SaveTree(sOut, XMLNode::WriteOptions{}, sWhy);
        rState.SetIterationTime(oShare.Stop());
        if (!bOk) rState.SkipWithError(sWhy.c_str());
    }
    oShare.Report(rState);
    rState.SetBytesProcessed(FileBytes(sOutDir + "/" + sLabel + ".out.xml") * rState.iterations());
}

#ifdef XMLREADER_BENCH_PUGIXML
const pugi::xml_document* PugiDocumentOf(benchmark::State& rState, const std::string& sPath) {
    static std::map<std::string, std::unique_ptr<pugi::xml_document>> mapDocuments;
    std::unique_ptr<pugi::xml_document>& rDocument = mapDocuments[sPath];
    if (!rDocument) {
        rDocument = std::make_unique<pugi::xml_document>();
        const pugi::xml_parse_result oResult = rDocument->load_file(sPath.c_str());
        if (!oResult) {
            rState.SkipWithError(("pugixml cannot read " + sPath + ": " + oResult.description()).c_str());
            bFailed = true;
            return nullptr;
        }
    }
    return rDocument.get();
}

void PugiSave(benchmark::State& rState, const std::string& sPath, const std::string& sLabel, bool bSync) {
    const pugi::xml_document* pDocument = PugiDocumentOf(rState, sPath);
    if (pDocument == nullptr) return;
    SyncShare oShare;
    for (auto _ : rState) {
        const std::string sOut = FreshOutput(sLabel);
        oShare.Start();
        const bool bOk = pDocument->save_file(sOut.c_str(), "  ");
        if (bSync) SyncFile(sOut);
        rState.SetIterationTime(oShare.Stop());
        if (!bOk) rState.SkipWithError("save_file failed");
        if (!bSync) SyncFile(sOut);
    }
    if (bSync) oShare.Report(rState);
    rState.SetBytesProcessed(FileBytes(sOutDir + "/" + sLabel + ".out.xml") * rState.iterations());
}

void BM_PugiSaveFile(benchmark::State& rState, const std::string& sPath, const std::string& sLabel) {
    PugiSave(rState, sPath, sLabel, false);
}

void BM_PugiSaveFileSync(benchmark::State& rState, const std::string& sPath, const std::string& sLabel) {
    PugiSave(rState, sPath, sLabel, true);
}
#endif

}  // namespace

// Every fsync of the program, the library's included, comes here and is timed, so that a save
// can tell how much of it the syncs take.
extern "C" int fsync(int iFd) {  // NOLINT(readability-inconsistent-declaration-parameter-name)
    using SyncFunction = int (*)(int);
    static const auto fnSync = reinterpret_cast<SyncFunction>(dlsym(RTLD_NEXT, "fsync"));
    if (fnSync == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    const Clock::time_point tStart = Clock::now();
    const int iResult = fnSync(iFd);
    iSyncNanos += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - tStart).count();
    return iResult;
}

int main(int argc, char** argv) {
    std::string sData = benchcli::DataDirectory(XMLREADER_BENCH_DEFAULT_DATA);
    sOutDir = XMLREADER_BENCH_DEFAULT_OUT;
    std::vector<std::string> vFiles{"contacts-128MiB.xml"};

    int iKept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string sValue;
        if (benchcli::TakeFlag(argv[i], "--data=", sValue)) {
            sData = sValue;
        } else if (benchcli::TakeFlag(argv[i], "--out=", sValue)) {
            sOutDir = sValue;
        } else if (benchcli::TakeFlag(argv[i], "--files=", sValue)) {
            vFiles = benchcli::SplitNames(sValue);
        } else {
            if (std::strcmp(argv[i], "--help") == 0)
                std::cerr << "XMLreaderWriteBench [--data=DIR] [--out=DIR] [--files=NAME,...] [flags below]\n"
                             "  files come from --data, $XMLREADER_BENCH_DATA or " XMLREADER_BENCH_DEFAULT_DATA
                             "\n  saves go to --out or " XMLREADER_BENCH_DEFAULT_OUT "\n\n";
            argv[iKept++] = argv[i];
        }
    }
    argc = iKept;
    mkdir(sOutDir.c_str(), 0755);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    using Run = void (*)(benchmark::State&, const std::string&, const std::string&);
    struct Operation {
        const char* sName;
        Run fnRun;
    };
    const Operation aOperations[] = {
        {"Read", BM_Read},
        {"WriteString", BM_WriteString},
        {"WriteFile", BM_WriteFile},
        {"SaveTree", BM_SaveTree},
#ifdef XMLREADER_BENCH_PUGIXML
        {"PugiSaveFile", BM_PugiSaveFile},
        {"PugiSaveFileSync", BM_PugiSaveFileSync},
#endif
    };
    for (const Operation& oOperation : aOperations) {
        for (const std::string& sFile : vFiles) {
            const std::string sLabel = benchcli::BenchLabel(sFile);
            const std::string sPath = std::string(sData).append("/").append(sFile);
            const std::string sOutLabel = sLabel + "-" + oOperation.sName;
            const Run fnRun = oOperation.fnRun;
            benchmark::RegisterBenchmark(
                (std::string(oOperation.sName) + "/" + sLabel).c_str(),
                [fnRun, sPath, sOutLabel](benchmark::State& rState) { fnRun(rState, sPath, sOutLabel); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return bFailed ? 1 : 0;
}
