// SPDX-License-Identifier: MIT
// Threads at once, each doing the driver's job on a file of its own: read it into a tree, build
// the listing of the root's children with their phone, release the tree. With XMLreader and,
// when it is installed, with pugixml, for 1, 2, 4 and 8 threads.
//
//   XMLreaderThreadsBench [--file=PATH] [Google Benchmark flags]
//
// PATH (default: the build's bench-data/contacts-16MiB.xml, which compare.py writes) is copied
// once per thread into a temporary directory beside it, so that no two threads read the same
// file; the copies are removed at the end. bytes_per_second is the bytes of all threads over the
// wall time, so with perfect scaling it grows with the number of threads. For a comparison in
// one run:
//
//   XMLreaderThreadsBench --benchmark_repetitions=11 --benchmark_enable_random_interleaving=true
//       --benchmark_report_aggregates_only=true          (one line)
//
// Every read writes "Fle opened successfuly" to standard output, so descriptor 1 points at
// /dev/null while the benchmarks run and the report goes to standard error.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>  // NOLINT(modernize-deprecated-headers): mkdtemp is POSIX, not <cstdlib>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#ifdef XMLREADER_BENCH_WITH_PUGIXML
#include <pugixml.hpp>
#endif

#include "BenchCommandLine.h"
#include "XMLreader.h"

namespace {

constexpr int kMaxThreads = 8;

std::vector<std::string> vFiles;  // one per thread
std::size_t iFileBytes = 0;

// The copies of the file, one per thread, removed with their directory.
class FileCopies {
public:
    FileCopies(const std::string& sSource, int iCopies) {
        std::string sTemplate = std::filesystem::path(sSource).parent_path().string() + "/threads-bench-XXXXXX";
        if (mkdtemp(sTemplate.data()) == nullptr) return;
        sDir = sTemplate;
        for (int i = 0; i < iCopies; ++i) {
            const std::string sCopy = sDir + "/copy-" + std::to_string(i) + ".xml";
            std::error_code oError;
            if (!std::filesystem::copy_file(sSource, sCopy, oError)) return;
            vPaths.push_back(sCopy);
        }
    }
    ~FileCopies() {
        std::error_code oError;
        if (!sDir.empty()) std::filesystem::remove_all(sDir, oError);
    }
    FileCopies(const FileCopies&) = delete;
    FileCopies& operator=(const FileCopies&) = delete;

    const std::vector<std::string>& Paths() const { return vPaths; }

private:
    std::string sDir;
    std::vector<std::string> vPaths;
};

void BM_XMLreader(benchmark::State& rState) {
    const std::string& sFile = vFiles[static_cast<std::size_t>(rState.thread_index())];
    std::string sLine;
    for (auto _ : rState) {
        const XMLRdr oReader(sFile);
        XMLNode* pRoot = oReader.GetRootNode();
        if (pRoot == nullptr) {
            rState.SkipWithError("the read failed");
            break;
        }
        std::size_t iListed = 0;
        for (XMLNode* pChild = pRoot->GetFirstChild(); pChild != nullptr; pChild = pRoot->GetNextChild()) {
            sLine = pChild->GetNodeName();
            sLine += "\tPhone\t:";
            sLine += pChild->GetElementValue("phone");
            sLine += '\n';
            iListed += sLine.size();
        }
        benchmark::DoNotOptimize(iListed);
    }
    rState.SetBytesProcessed(static_cast<std::int64_t>(rState.iterations() * iFileBytes));
}

#ifdef XMLREADER_BENCH_WITH_PUGIXML
void BM_Pugixml(benchmark::State& rState) {
    const std::string& sFile = vFiles[static_cast<std::size_t>(rState.thread_index())];
    std::string sLine;
    for (auto _ : rState) {
        pugi::xml_document oDoc;
        if (!oDoc.load_file(sFile.c_str())) {
            rState.SkipWithError("the read failed");
            break;
        }
        std::size_t iListed = 0;
        for (pugi::xml_node oChild = oDoc.document_element().first_child(); !oChild.empty();
             oChild = oChild.next_sibling()) {
            if (oChild.type() != pugi::node_element) continue;
            sLine = oChild.name();
            sLine += "\tPhone\t:";
            sLine += oChild.child("phone").text().get();
            sLine += '\n';
            iListed += sLine.size();
        }
        benchmark::DoNotOptimize(iListed);
    }
    rState.SetBytesProcessed(static_cast<std::int64_t>(rState.iterations() * iFileBytes));
}
#endif

void Register(const char* sName, void (*pFunction)(benchmark::State&)) {
    benchmark::internal::Benchmark* pBench = benchmark::RegisterBenchmark(sName, pFunction);
    for (int iThreads = 1; iThreads <= kMaxThreads; iThreads *= 2) pBench->Threads(iThreads);
    pBench->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    std::string sSource = XMLREADER_BENCH_DEFAULT_DATA "/contacts-16MiB.xml";
    std::vector<char*> vArgs;
    for (int i = 0; i < argc; ++i) {
        std::string sValue;
        if (benchcli::TakeFlag(argv[i], "--file=", sValue))
            sSource = sValue;
        else
            vArgs.push_back(argv[i]);
    }
    int iArgs = static_cast<int>(vArgs.size());
    benchmark::Initialize(&iArgs, vArgs.data());

    std::error_code oError;
    iFileBytes = static_cast<std::size_t>(std::filesystem::file_size(sSource, oError));
    if (oError) {
        std::fprintf(stderr, "XMLreaderThreadsBench: cannot read %s (write it with bench/gen.py)\n", sSource.c_str());
        return 1;
    }
    const FileCopies oCopies(sSource, kMaxThreads);
    if (oCopies.Paths().size() != kMaxThreads) {
        std::fprintf(stderr, "XMLreaderThreadsBench: cannot copy %s\n", sSource.c_str());
        return 1;
    }
    vFiles = oCopies.Paths();

    Register("Threads/XMLreader", BM_XMLreader);
#ifdef XMLREADER_BENCH_WITH_PUGIXML
    Register("Threads/pugixml", BM_Pugixml);
#endif

    std::fflush(stdout);
    const int iNull = open("/dev/null", O_WRONLY);
    if (iNull < 0 || dup2(iNull, STDOUT_FILENO) < 0) {
        std::perror("XMLreaderThreadsBench: /dev/null");
        return 1;
    }
    close(iNull);
    benchmark::ConsoleReporter oReporter;
    oReporter.SetOutputStream(&std::cerr);
    oReporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&oReporter);
    benchmark::Shutdown();
    return 0;
}
