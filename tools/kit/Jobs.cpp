// SPDX-License-Identifier: MIT
#include "kit/Jobs.h"

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "common/Escape.h"
#include "common/Threads.h"
#include "kit/ToolOutput.h"

namespace xmlreader::detail {

namespace {

// N from 1 to kMostThreads, or 0.
int JobsIn(std::string_view sText) {
    // At most three digits are read, so the sum cannot pass 999 or overflow. "0" and "000" give 0,
    // the same answer as refused text.
    if (sText.empty() || sText.size() > 3) return 0;
    int iJobs = 0;
    for (const char c : sText) {
        if (c < '0' || c > '9') return 0;
        iJobs = 10 * iJobs + (c - '0');
    }
    return iJobs <= kMostThreads ? iJobs : 0;
}

}  // namespace

// False leaves every reference as it was, so the caller can try the argument as another option. On
// true, rStatus is written only for a usage error; a valid number leaves it alone.
bool TakeJobs(const char* pTool, int iArgc, char** ppArgv, int& rIndex, int& rJobs, int& rStatus) {
    const std::string_view sArg = ppArgv[rIndex];
    std::string_view sValue;
    if (sArg == "-j" || sArg == "--jobs") {
        if (rIndex + 1 >= iArgc) {
            rStatus = UsageError(pTool, "option '" + std::string(sArg) + "' needs a number");
            return true;
        }
        sValue = ppArgv[++rIndex];
    } else if (sArg.substr(0, 7) == "--jobs=") {
        // "--jobs=" with nothing after it gives an empty value, which JobsIn refuses. "-j=4"
        // reaches the next branch as "=4" and is refused too.
        sValue = sArg.substr(7);
    } else if (sArg.size() > 2 && sArg.substr(0, 2) == "-j") {
        sValue = sArg.substr(2);
    } else {
        return false;
    }
    rJobs = JobsIn(sValue);
    if (rJobs == 0)
        rStatus = UsageError(pTool, std::string("-j takes a number from 1 to ") +
                                        std::to_string(kMostThreads) + ", not '" +
                                        EscapedFileName(sValue) + "'");
    return true;
}

namespace {

int JobsForFile(const struct stat& rStat) {
    if (!S_ISREG(rStat.st_mode)) return 1;
    if (static_cast<std::uint64_t>(rStat.st_size) < kParallelFileBytes) return 1;
    return ThreadsFor(0);
}

}  // namespace

int JobsFor(int iJobs, int iFd) {
    // 0 stands for -j not given, which works because TakeJobs refuses 0 as a number.
    if (iJobs != 0) return iJobs;
    struct stat oStat {};
    return ::fstat(iFd, &oStat) == 0 ? JobsForFile(oStat) : 1;
}

int JobsFor(int iJobs, const std::string& sFile) {
    if (iJobs != 0) return iJobs;
    if (sFile == "-") return JobsFor(iJobs, 0);
    struct stat oStat {};
    // A name that cannot be examined gets one thread; no error is reported from here.
    return ::stat(sFile.c_str(), &oStat) == 0 ? JobsForFile(oStat) : 1;
}

}  // namespace xmlreader::detail
