// SPDX-License-Identifier: MIT
// Lookups of element values in trees that stay read: FindElementVal on one tree shared by 1, 2,
// 4 and 8 threads; FindElementVal on records of 20 and of 1000 value names, with the same number
// of values in all; and the driver's walk of a contact list with GetElementValue, with
// FindElementVal, and with the const views.
//
//   XMLreaderLookupBench [--file=PATH] [Google Benchmark flags]
//
// The record trees are built in memory. PATH (default: the build's bench-data/contacts-16MiB.xml,
// which compare.py writes) is the contact list; without it the walks are skipped. items_per_second
// counts lookups over the wall time of all threads, so with perfect scaling it grows with the
// number of threads. For a comparison in one run:
//
//   XMLreaderLookupBench --benchmark_repetitions=11 --benchmark_enable_random_interleaving=true
//       --benchmark_report_aggregates_only=true          (one line)
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "BenchCommandLine.h"
#include "XMLreader.h"

namespace {

// The same number of values in every record tree, so that the trees are about as large.
constexpr std::size_t kValuesPerTree = std::size_t{1} << 18;
constexpr std::size_t kLookupsPerIteration = 1024;
// Lookups in one record before the next, when they stay in one: enough that the record's
// table is in the cache for most of them.
constexpr std::size_t kIterationsInRecord = 64;

std::string FieldName(std::size_t i) { return "field" + std::to_string(i); }

// A read tree of records that hold iNames values each, and its records.
struct RecordTree {
    std::unique_ptr<XMLRdr> pReader;
    std::vector<const XMLNode*> vRecords;
    std::size_t iNames = 0;
};

RecordTree& Records(std::size_t iNames) {
    static std::vector<std::unique_ptr<RecordTree>> vTrees;
    for (const auto& pTree : vTrees)
        if (pTree->iNames == iNames) return *pTree;
    std::string sText = "<records>\n";
    for (std::size_t iRecord = 0; iRecord < kValuesPerTree / iNames; ++iRecord) {
        sText += "  <record>\n";
        for (std::size_t i = 0; i < iNames; ++i) {
            const std::string sName = FieldName(i);
            sText += "    <";
            sText += sName;
            sText += '>';
            sText += std::to_string(iRecord * 7 + i);
            sText += "</";
            sText += sName;
            sText += ">\n";
        }
        sText += "  </record>\n";
    }
    sText += "</records>\n";
    auto pTree = std::make_unique<RecordTree>();
    pTree->iNames = iNames;
    // A reader is not movable, so make_unique cannot take FromText's result.
    pTree->pReader.reset(new XMLRdr(XMLRdr::FromText(sText, XMLRdr::Options{false})));  // NOLINT(modernize-make-unique)
    pTree->vRecords = pTree->pReader->GetRootNode()->GetChildNodes();
    vTrees.push_back(std::move(pTree));
    return *vTrees.back();
}

// The names looked up: every stored one, and one in eight that no record holds.
std::vector<std::string> Probes(std::size_t iNames) {
    std::vector<std::string> vProbes;
    for (std::size_t i = 0; i < iNames; ++i) {
        vProbes.push_back(FieldName(i));
        if (i % 8 == 7) vProbes.push_back("missing" + std::to_string(i));
    }
    return vProbes;
}

// Lookups of random names in random records (bInRecord: in one record, then the next); each
// thread draws its own sequence.
void RandomLookups(benchmark::State& rState, const RecordTree& rTree, bool bInRecord = false) {
    const std::vector<std::string> vProbes = Probes(rTree.iNames);
    std::uint64_t iRandom = 0x9E3779B97F4A7C15U * static_cast<std::uint64_t>(rState.thread_index() + 1);
    auto Next = [&iRandom] {
        iRandom ^= iRandom << 13;
        iRandom ^= iRandom >> 7;
        iRandom ^= iRandom << 17;
        return iRandom;
    };
    std::size_t iFound = 0;
    std::size_t iRecord = 0;
    std::size_t iIteration = 0;
    for (auto _ : rState) {
        if (++iIteration % kIterationsInRecord == 0) iRecord = (iRecord + 1) % rTree.vRecords.size();
        for (std::size_t i = 0; i < kLookupsPerIteration; ++i) {
            const std::uint64_t iDraw = Next();
            const XMLNode* pRecord = rTree.vRecords[bInRecord ? iRecord : (iDraw >> 32) % rTree.vRecords.size()];
            const std::optional<std::string_view> sValue =
                pRecord->FindElementVal(vProbes[(iDraw & 0xFFFFFFFFU) % vProbes.size()]);
            iFound += sValue.has_value() ? 1 : 0;
        }
        benchmark::DoNotOptimize(iFound);
    }
    rState.SetItemsProcessed(static_cast<std::int64_t>(rState.iterations() * kLookupsPerIteration));
}

// One tree of 20-name records, read by every thread at once.
void BM_SharedTreeLookups(benchmark::State& rState) { RandomLookups(rState, Records(20)); }

// One thread, records of rState.range(0) names: a random record for each lookup, where the
// memory's latency counts, and many lookups in one record, where the lookup's own work does.
void BM_FindElementValAnyRecord(benchmark::State& rState) {
    RandomLookups(rState, Records(static_cast<std::size_t>(rState.range(0))));
}
void BM_FindElementValInRecord(benchmark::State& rState) {
    RandomLookups(rState, Records(static_cast<std::size_t>(rState.range(0))), true);
}

// ---- the driver's walk ----------------------------------------------------------------------

std::string sContactFile;

XMLRdr* Contacts(benchmark::State& rState) {
    static std::unique_ptr<XMLRdr> pReader;
    if (pReader == nullptr) pReader = std::make_unique<XMLRdr>(sContactFile, XMLRdr::Options{false});
    if (!pReader->IsOk() || pReader->GetRootNode() == nullptr) {
        rState.SkipWithError(("cannot read " + sContactFile).c_str());
        return nullptr;
    }
    return pReader.get();
}

// Times fnWalk(pRoot, rBytes, rLookups), a walk of the root's children that adds the bytes of
// the phones it finds and counts its lookups.
template <class Walk>
void TimeContactWalk(benchmark::State& rState, Walk fnWalk) {
    XMLRdr* pReader = Contacts(rState);
    if (pReader == nullptr) return;
    XMLNode* pRoot = pReader->GetRootNode();
    std::size_t iBytes = 0;
    std::int64_t iLookups = 0;
    for (auto _ : rState) {
        fnWalk(pRoot, iBytes, iLookups);
        benchmark::DoNotOptimize(iBytes);
    }
    rState.SetItemsProcessed(iLookups);
}

void BM_ContactWalkGetElementValue(benchmark::State& rState) {
    TimeContactWalk(rState, [](XMLNode* pRoot, std::size_t& rBytes, std::int64_t& rLookups) {
        for (XMLNode* pChild = pRoot->GetFirstChild(); pChild != nullptr; pChild = pRoot->GetNextChild()) {
            rBytes += pChild->GetElementValue("phone").size();
            ++rLookups;
        }
    });
}

void BM_ContactWalkFindElementVal(benchmark::State& rState) {
    TimeContactWalk(rState, [](XMLNode* pRoot, std::size_t& rBytes, std::int64_t& rLookups) {
        for (XMLNode* pChild = pRoot->GetFirstChild(); pChild != nullptr; pChild = pRoot->GetNextChild()) {
            rBytes += pChild->FindElementVal("phone").value_or(std::string_view()).size();
            ++rLookups;
        }
    });
}

// GetChildNodes copies the children's pointers once a walk; then FindElementVal on each.
void BM_ContactWalkConstViews(benchmark::State& rState) {
    TimeContactWalk(rState, [](const XMLNode* pRoot, std::size_t& rBytes, std::int64_t& rLookups) {
        for (const XMLNode* pChild : pRoot->GetChildNodes()) {
            rBytes += pChild->FindElementVal("phone").value_or(std::string_view()).size();
            ++rLookups;
        }
    });
}

}  // namespace

BENCHMARK(BM_SharedTreeLookups)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_FindElementValAnyRecord)->Arg(20)->Arg(1000);
BENCHMARK(BM_FindElementValInRecord)->Arg(20)->Arg(1000);
BENCHMARK(BM_ContactWalkGetElementValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContactWalkFindElementVal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContactWalkConstViews)->Unit(benchmark::kMillisecond);

int main(int iArgc, char** aArgv) {
    sContactFile = benchcli::DataDirectory(XMLREADER_BENCH_DEFAULT_DATA) + "/contacts-16MiB.xml";
    std::vector<char*> vArgs;
    for (int i = 0; i < iArgc; ++i) {
        std::string sValue;
        if (i > 0 && benchcli::TakeFlag(aArgv[i], "--file=", sValue))
            sContactFile = sValue;
        else
            vArgs.push_back(aArgv[i]);
    }
    int iArgs = static_cast<int>(vArgs.size());
    benchmark::Initialize(&iArgs, vArgs.data());
    if (benchmark::ReportUnrecognizedArguments(iArgs, vArgs.data())) return 2;
    // Built before any thread starts: the threads only read.
    Records(20);
    Records(1000);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
