// SPDX-License-Identifier: MIT
// The tools' -j option: how many threads read one file.
#ifndef XMLREADER_TOOLS_JOBS_H
#define XMLREADER_TOOLS_JOBS_H

#include <cstdint>
#include <string>

namespace xmlreader::detail {

// A file this large or larger is read on every CPU when -j is not given.
constexpr std::uint64_t kParallelFileBytes = std::uint64_t{64} << 20;

// Whether ppArgv[rIndex] is -j N, -jN, --jobs=N or --jobs N (rIndex is then at N's argument).
// rJobs is N, from 1 to 256; or rStatus the status of the usage error (N missing or outside
// that range), which is printed.
bool TakeJobs(const char* pTool, int iArgc, char** ppArgv, int& rIndex, int& rJobs, int& rStatus);

// The threads to read the file open at iFd with: iJobs when -j gave it; otherwise, for a
// regular file of kParallelFileBytes or more, the CPUs the process may run on, at most 16;
// otherwise 1.
int JobsFor(int iJobs, int iFd);
// The same for the file of that name ("-" is standard input): only how fast it is read depends
// on what the name finds now.
int JobsFor(int iJobs, const std::string& sFile);

}  // namespace xmlreader::detail

#endif  // XMLREADER_TOOLS_JOBS_H
