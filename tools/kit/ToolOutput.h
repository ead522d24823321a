// SPDX-License-Identifier: MIT
// What the tools do alike around their files: how they start, their standard output and its
// write errors, and the forms of what they say on standard error, out of memory included.
// Running out of memory anywhere ends in a message and status 1, never in an abort: each tool
// calls StartUp first thing in main and catches std::bad_alloc around each file and around all
// of main.
#ifndef XMLREADER_TOOLS_TOOL_OUTPUT_H
#define XMLREADER_TOOLS_TOOL_OUTPUT_H

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

namespace xmlreader::detail {

constexpr int kStatusOk = 0;
constexpr int kStatusFailed = 1;   // a file failed, or memory ran out
constexpr int kStatusTrouble = 2;  // a usage error, or standard output could not be written

// First thing in main, before anything allocates. A closed descriptor 0, 1 or 2 is given to
// /dev/null, 0 and 1 opened the wrong way round, so that a file the tool opens cannot take its
// place and reading or writing it still fails as on a closed one (EBADF). Then it makes sure
// that some address space is left: throwing std::bad_alloc and printing a message need a
// little, and near the limit under which the process could start at all, libstdc++ may have
// got no room for its emergency exceptions, so that a throw would end in std::terminate. False
// when there is none, after printing TOOL: error: out of memory; main then returns
// kStatusFailed.
bool StartUp(const char* pTool);

// NAME: error: out of memory, for a file or for the tool outside any file. Allocates nothing.
// A file's name is printed as it is given, like FILE in PrintError.
void PrintOutOfMemory(const char* pName);

// FILE:LINE: error: TEXT, or FILE: error: TEXT when the line is 0. FILE is printed as it is
// given: the tool escapes each file's name once, with xmlreader::detail::EscapedFileName, where it
// works out the name it shows (<stdin> for -), so that no name can reach the terminal raw.
void PrintError(const char* pFile, std::uint64_t iLine, const std::string& sText);

// TOOL: PROBLEM, then the usage line and where to find help, on standard error; returns
// kStatusTrouble. An argument that PROBLEM echoes comes escaped with
// xmlreader::detail::EscapedFileName.
int UsageError(const char* pTool, const std::string& sProblem);

// The text of --help: the usage line, then sAbout (what the tool does), a blank line, the
// tool's options and those that every tool has, a blank line and sStatus (the exit statuses).
// The options are laid out as "  -i, --in-place       TEXT", the text from column 24 on.
std::string HelpText(const char* pTool, std::string_view sAbout, std::string_view sOptions,
                     std::string_view sStatus);

// For --help and --version: writes the text on standard output and answers kStatusOk, or
// kStatusTrouble after saying why it could not be written.
int PrintInfo(const char* pTool, std::string_view sText);

// The version line, TOOL VERSION.
std::string VersionText(const char* pTool);

// Standard output, written in large pieces straight to descriptor 1; the reason of its first
// failed write is kept, and what comes after it is dropped. It is also a stream buffer, for
// XMLNode::WriteTree (std::ostream oOut(&oStandardOutput)); a write error then sets the
// stream's badbit. Its buffer is allocated when it is made, so the constructor may throw
// std::bad_alloc; writing allocates nothing.
class StandardOutput final : public std::streambuf {
public:
    StandardOutput();
    ~StandardOutput() override;
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

    // Both false once a write has failed.
    bool Write(std::string_view sText);
    bool Flush();
    // Drops what was not written yet: the part of a file's output that memory ran out in.
    void Discard() { setp(pBuffer.get(), pBuffer.get() + kBytes); }
    bool Ok() const { return iError == 0; }
    // TOOL: error: cannot write standard output: REASON
    void PrintError(const char* pTool) const;

protected:
    int_type overflow(int_type iChar) override;
    std::streamsize xsputn(const char* pText, std::streamsize iCount) override;
    int sync() override { return Flush() ? 0 : -1; }

private:
    static constexpr std::size_t kBytes = 64 * 1024;
    std::unique_ptr<char[]> pBuffer;
    int iError = 0;  // the system's error code of the first failed write
};

}  // namespace xmlreader::detail

#endif  // XMLREADER_TOOLS_TOOL_OUTPUT_H
