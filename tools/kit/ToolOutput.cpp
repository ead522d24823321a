// SPDX-License-Identifier: MIT
#include "kit/ToolOutput.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "XMLreader.h"

namespace xmlreader::detail {

namespace {

// What is left of the address space when a tool starts must hold this much: the exception
// object of a std::bad_alloc, the unwinding and the message take a small part of it.
constexpr std::size_t kStartReserve = 256 * 1024;

}  // namespace

bool StartUp(const char* pTool) {
    for (const int iFd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(iFd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one, as those below it are open.
        const int iNull = open("/dev/null", iFd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (iNull >= 0 && iNull != iFd) close(iNull);
    }
    // Mapped and unmapped at once: what counts is that the room is there, and the allocator
    // is left as it was. An anonymous mapping takes the descriptor -1, which cppcheck's POSIX
    // description of mmap does not allow for.
    constexpr int kAnonymous = MAP_PRIVATE | MAP_ANONYMOUS;
    // cppcheck-suppress invalidFunctionArg
    void* pReserve = mmap(nullptr, kStartReserve, PROT_READ | PROT_WRITE, kAnonymous, -1, 0);
    if (pReserve == MAP_FAILED) {
        PrintOutOfMemory(pTool);
        return false;
    }
    munmap(pReserve, kStartReserve);
    return true;
}

// Standard error is unbuffered: fputs writes at once, from no buffer of its own.
void PrintOutOfMemory(const char* pName) {
    std::fputs(pName, stderr);
    std::fputs(": error: out of memory\n", stderr);
}

void PrintError(const char* pFile, std::uint64_t iLine, const std::string& sText) {
    if (iLine > 0)
        std::fprintf(stderr, "%s:%" PRIu64 ": error: %s\n", pFile, iLine, sText.c_str());
    else
        std::fprintf(stderr, "%s: error: %s\n", pFile, sText.c_str());
}

int UsageError(const char* pTool, const std::string& sProblem) {
    std::fprintf(stderr,
                 "%s: %s\nUsage: %s [OPTION]... FILE...\n"
                 "Try '%s --help' for more information.\n",
                 pTool, sProblem.c_str(), pTool, pTool);
    return kStatusTrouble;
}

std::string HelpText(const char* pTool, std::string_view sAbout, std::string_view sOptions,
                     std::string_view sStatus) {
    std::string sText = std::string("Usage: ") + pTool + " [OPTION]... FILE...\n";
    sText.append(sAbout).append("\n").append(sOptions);
    sText +=
        "      --help           print this help and exit\n"
        "      --version        print the version and exit\n"
        "  --                   end the options: every argument after it is a FILE\n"
        "\n";
    return sText.append(sStatus);
}

int PrintInfo(const char* pTool, std::string_view sText) {
    StandardOutput oOut;
    if (oOut.Write(sText) && oOut.Flush()) return kStatusOk;
    oOut.PrintError(pTool);
    return kStatusTrouble;
}

std::string VersionText(const char* pTool) {
    return std::string(pTool) + " " + XMLREADER_VERSION + "\n";
}

// ---- StandardOutput ---------------------------------------------------------------------

StandardOutput::StandardOutput() : pBuffer(new char[kBytes]) { Discard(); }

StandardOutput::~StandardOutput() = default;

bool StandardOutput::Write(std::string_view sText) {
    xsputn(sText.data(), static_cast<std::streamsize>(sText.size()));
    return Ok();
}

bool StandardOutput::Flush() {
    const char* p = pbase();
    while (p < pptr() && iError == 0) {
        const ssize_t iWritten = write(STDOUT_FILENO, p, static_cast<std::size_t>(pptr() - p));
        if (iWritten < 0 && errno == EINTR) continue;
        if (iWritten <= 0) iError = iWritten < 0 ? errno : EIO;
        if (iWritten > 0) p += iWritten;
    }
    Discard();
    return Ok();
}

void StandardOutput::PrintError(const char* pTool) const {
    std::fprintf(stderr, "%s: error: cannot write standard output: %s\n", pTool,
                 std::strerror(iError != 0 ? iError : EIO));
}

StandardOutput::int_type StandardOutput::overflow(int_type iChar) {
    if (!Flush()) return traits_type::eof();
    if (traits_type::eq_int_type(iChar, traits_type::eof())) return traits_type::not_eof(iChar);
    *pptr() = traits_type::to_char_type(iChar);
    pbump(1);
    return iChar;
}

std::streamsize StandardOutput::xsputn(const char* pText, std::streamsize iCount) {
    std::streamsize iDone = 0;
    while (iDone < iCount && Ok()) {
        if (pptr() == epptr() && !Flush()) break;
        const std::streamsize iRoom = epptr() - pptr();
        const std::streamsize iPiece = iCount - iDone < iRoom ? iCount - iDone : iRoom;
        std::memcpy(pptr(), pText + iDone, static_cast<std::size_t>(iPiece));
        pbump(static_cast<int>(iPiece));
        iDone += iPiece;
    }
    return Ok() ? iDone : 0;
}

}  // namespace xmlreader::detail
