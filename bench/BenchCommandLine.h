// SPDX-License-Identifier: MIT
// The command line that the benchmark programs share: their own --NAME=VALUE flags, taken out
// before Google Benchmark sees the rest, and the files they read.
#ifndef XMLREADER_BENCH_COMMAND_LINE_H
#define XMLREADER_BENCH_COMMAND_LINE_H

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace benchcli {

// The names in a comma-separated list; empty names are skipped.
inline std::vector<std::string> SplitNames(const std::string& sList) {
    std::vector<std::string> vNames;
    std::size_t iStart = 0;
    while (iStart <= sList.size()) {
        std::size_t iEnd = sList.find(',', iStart);
        if (iEnd == std::string::npos) iEnd = sList.size();
        if (iEnd > iStart) vNames.push_back(sList.substr(iStart, iEnd - iStart));
        iStart = iEnd + 1;
    }
    return vNames;
}

// Whether sArg is sFlag (which ends in '=') with a value, which goes to rValue.
inline bool TakeFlag(const char* sArg, const char* sFlag, std::string& rValue) {
    const std::size_t iLen = std::strlen(sFlag);
    if (std::strncmp(sArg, sFlag, iLen) != 0) return false;
    rValue = sArg + iLen;
    return true;
}

// Where the input files are unless --data says: $XMLREADER_BENCH_DATA, else sDefault.
inline std::string DataDirectory(const char* sDefault) {
    const char* pEnvData = std::getenv("XMLREADER_BENCH_DATA");
    return pEnvData != nullptr && *pEnvData != '\0' ? pEnvData : sDefault;
}

// A file's name without ".xml", as the benchmarks are named.
inline std::string BenchLabel(std::string sFile) {
    if (sFile.size() > 4 && sFile.compare(sFile.size() - 4, 4, ".xml") == 0) sFile.resize(sFile.size() - 4);
    return sFile;
}

}  // namespace benchcli

#endif  // XMLREADER_BENCH_COMMAND_LINE_H
