// SPDX-License-Identifier: MIT
// The check of one file on several threads against XMLStream's events on one thread: the best
// of --runs checks of the file at each thread count (--chunk-kib: chunks of another size), in GB/s (10^9 bytes a
// second), and whether both end alike. --classify: the classification of the chunks alone, on one thread, the file
// in memory cut as ChunkFile cuts it, by ChunkScan and by the grammar a line (LineSource and Interpret, as the engine
// classified them before), with a consumer that does what the engine's does; the reads are left out. ChunkScan reads
// its blocks the fastest way the processor has, or as --words or --vectors say (8-byte words, 16-byte vectors). Built
// as bench/parallel_check with the benchmarks (it links the static library, for the internal engine); pin it:
//   taskset -c 0-7 build/bench/parallel_check FILE 1 2 4 8
//   taskset -c 0 build/bench/parallel_check FILE --classify
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "XMLreader.h"
#include "common/Descriptor.h"
#include "lines/ChunkScan.h"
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

// What the engine records of a chunk's tag lines, whatever finds them.
struct Depths {
    std::vector<std::uint32_t> vLevelLines;
    std::uint32_t iSecondAtZero = 0;
    std::uint64_t iBelow = 0;
    std::vector<std::pair<std::size_t, std::uint32_t>> vStack;
    std::uint32_t iLine = 0;

    void Tag(std::uint32_t iAt) {
        if (!vStack.empty()) return;
        if (iBelow == vLevelLines.size())
            vLevelLines.push_back(iAt);
        else if (iBelow == 0 && iSecondAtZero == 0)
            iSecondAtZero = iAt;
    }
    void Closed() {
        if (!vStack.empty())
            vStack.pop_back();
        else
            ++iBelow;
    }
};

// ChunkScan's sink.
struct ScanSink : Depths {
    bool WantsWholeLines() const {
        return vStack.empty() && (iBelow == vLevelLines.size() || (iBelow == 0 && iSecondAtZero == 0));
    }
    void Open(std::uint32_t iAt, std::size_t iLineEnd) {
        Tag(iAt);
        vStack.emplace_back(iLineEnd, iAt);
    }
    void Whole(std::uint32_t iAt) { Tag(iAt); }
    void Close(std::uint32_t iAt) {
        Tag(iAt);
        Closed();
    }
};

// Interpret's consumer, an element taken as open.
struct GrammarSink : Depths {
    static constexpr bool kNotes = false;
    static XMLreaderLines::Phase GetPhase() { return XMLreaderLines::Phase::Inside; }
    void Open(std::string_view sName) {
        Tag(iLine);
        vStack.emplace_back(sName.size(), iLine);
    }
    void Value(std::string_view /*sName*/, std::string_view /*sValue*/) { Tag(iLine); }
    void Close() {
        Tag(iLine);
        Closed();
    }
};

// The file's chunks as ChunkFile cuts them: chunk k holds the lines that start in [k C, (k + 1) C).
std::vector<std::string_view> Chunks(std::string_view sText, std::size_t iChunk) {
    std::vector<std::string_view> vChunks;
    std::size_t iStart = 0;
    while (iStart < sText.size()) {
        std::size_t iEnd = std::min(sText.size(), (iStart / iChunk + 1) * iChunk);
        if (sText[iEnd - 1] != '\n') {
            const std::size_t iFeed = sText.find('\n', iEnd);
            iEnd = iFeed == std::string_view::npos ? sText.size() : iFeed + 1;
        }
        vChunks.push_back(sText.substr(iStart, iEnd - iStart));
        iStart = iEnd;
    }
    return vChunks;
}

// The classification alone: the best of iRuns passes over the chunks in memory, each way.
int Classify(const char* pPath, int iRuns, std::size_t iChunk, xmlreader::detail::BlockReading eReading) {
    std::string sText;
    {
        const Descriptor oFile = OpenOrExit(pPath);
        char aBuffer[1 << 16];
        ssize_t iRead = 0;
        while ((iRead = ::read(oFile.Get(), aBuffer, sizeof aBuffer)) > 0)
            sText.append(aBuffer, static_cast<std::size_t>(iRead));
    }
    const std::vector<std::string_view> vChunks = Chunks(sText, iChunk);
    std::uint64_t aSums[2] = {0, 0};
    for (int iWay = 0; iWay < 2; ++iWay) {
        double tBest = 1e300;
        for (int iRun = 0; iRun < iRuns; ++iRun) {
            std::uint64_t iSum = 0;
            const auto tStart = std::chrono::steady_clock::now();
            for (const std::string_view sChunk : vChunks) {
                if (iWay == 0) {
                    ScanSink oSink;
                    const xmlreader::detail::ChunkScanEnd oEnd = xmlreader::detail::ScanChunk(sChunk, oSink, eReading);
                    iSum += oEnd.iLines * 3 + static_cast<std::uint64_t>(oEnd.eFail) + oSink.vLevelLines.size() +
                            oSink.iSecondAtZero + oSink.iBelow + oSink.vStack.size();
                } else {
                    XMLreaderLines::LineSource oLines(sChunk);
                    GrammarSink oSink;
                    std::string_view sLine;
                    XMLreaderLines::Status eFail = XMLreaderLines::Status::Ok;
                    using Got = XMLreaderLines::LineSource::Got;
                    for (Got eGot; (eGot = oLines.Next(sLine)) != Got::End;) {
                        ++oSink.iLine;
                        eFail = eGot == Got::ZeroByte ? XMLreaderLines::Status::ZeroByte
                                                      : XMLreaderLines::Interpret(sLine, oLines.Readable(), oSink);
                        if (eFail != XMLreaderLines::Status::Ok) break;
                    }
                    iSum += std::uint64_t{oSink.iLine} * 3 + static_cast<std::uint64_t>(eFail) +
                            oSink.vLevelLines.size() + oSink.iSecondAtZero + oSink.iBelow + oSink.vStack.size();
                }
            }
            const double t = Seconds(tStart);
            if (t < tBest) tBest = t;
            aSums[iWay] = iSum;
        }
        std::printf("%-22s %8.3f GB/s  (%.3f s, %zu chunks)\n", iWay == 0 ? "classify, ChunkScan" : "classify, a line",
                    static_cast<double>(sText.size()) / tBest / 1e9, tBest, vChunks.size());
    }
    std::printf("%s\n", aSums[0] == aSums[1] ? "same classes" : "DIFFERENT CLASSES");
    return aSums[0] == aSums[1] ? 0 : 1;
}

}  // namespace

int main(int iArgs, char** aArgs) {
    if (iArgs < 2) {
        std::fprintf(
            stderr,
            "usage: parallel_check FILE [--runs N] [--chunk-kib K] [--classify [--words | --vectors]] [THREADS...]\n");
        return 2;
    }
    const char* pPath = aArgs[1];
    int iRuns = 5;
    std::vector<unsigned> vThreads;
    bool bClassify = false;
    xmlreader::detail::BlockReading eReading = xmlreader::detail::FastestReading();
    std::size_t iChunk = xmlreader::detail::kChunkBytes;
    for (int i = 2; i < iArgs; ++i) {
        if (std::string(aArgs[i]) == "--runs" && i + 1 < iArgs)
            iRuns = std::atoi(aArgs[++i]);
        else if (std::string(aArgs[i]) == "--chunk-kib" && i + 1 < iArgs)
            iChunk = static_cast<std::size_t>(std::atoi(aArgs[++i])) * 1024;
        else if (std::string(aArgs[i]) == "--classify")
            bClassify = true;
        else if (std::string(aArgs[i]) == "--words")
            eReading = xmlreader::detail::BlockReading::Words;
        else if (std::string(aArgs[i]) == "--vectors")
            eReading = xmlreader::detail::BlockReading::Vectors;
        else
            vThreads.push_back(static_cast<unsigned>(std::atoi(aArgs[i])));
    }
    if (iChunk == 0) iChunk = xmlreader::detail::kChunkBytes;
    if (bClassify) return Classify(pPath, iRuns, iChunk, eReading);
    xmlreader::detail::SetChunkBytesForTests(iChunk);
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
