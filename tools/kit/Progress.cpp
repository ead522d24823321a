// SPDX-License-Identifier: MIT
#include "kit/Progress.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace xmlreader::detail {

namespace {

constexpr std::int64_t kLargeFile = std::int64_t{64} << 20;
constexpr std::int64_t kRedrawNanoseconds = 100'000'000;
constexpr std::int64_t kNanoseconds = 1'000'000'000;
constexpr std::size_t kNarrowest = 20;  // columns below which the line is not cut further

std::int64_t Now() {
    timespec oTime{};
    clock_gettime(CLOCK_MONOTONIC, &oTime);
    return static_cast<std::int64_t>(oTime.tv_sec) * kNanoseconds + oTime.tv_nsec;
}

// To standard error, whole; a failure is let go, as the line is only a help.
void WriteError(const char* pText, std::size_t iBytes) {
    while (iBytes > 0) {
        const ssize_t iWritten = write(STDERR_FILENO, pText, iBytes);
        if (iWritten < 0 && errno == EINTR) continue;
        if (iWritten <= 0) return;
        pText += iWritten;
        iBytes -= static_cast<std::size_t>(iWritten);
    }
}

// Whether standard output is the terminal that standard error is.
bool SameTerminal() {
    struct stat oOut {};
    struct stat oErr {};
    if (isatty(STDOUT_FILENO) == 0) return false;
    if (fstat(STDOUT_FILENO, &oOut) != 0 || fstat(STDERR_FILENO, &oErr) != 0) return true;
    return oOut.st_rdev == oErr.st_rdev;
}

// The columns of the terminal on standard error; 0 when it does not say.
std::size_t Columns() {
    winsize oSize{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &oSize) != 0) return 0;
    return oSize.ws_col;
}

// M:SS, or H:MM:SS from an hour on.
void AppendDuration(std::string& rLine, std::int64_t iSeconds) {
    char aText[32];
    const std::int64_t iHours = iSeconds / 3600;
    if (iHours > 0)
        std::snprintf(aText, sizeof aText, "%lld:%02lld:%02lld", static_cast<long long>(iHours),
                      static_cast<long long>(iSeconds / 60 % 60),
                      static_cast<long long>(iSeconds % 60));
    else
        std::snprintf(aText, sizeof aText, "%lld:%02lld", static_cast<long long>(iSeconds / 60),
                      static_cast<long long>(iSeconds % 60));
    rLine += aText;
}

}  // namespace

namespace {

// The bytes this process has read so far by any means (rchar of /proc/self/io), or -1: what a
// file read with pread on several threads has read, since its offset does not move.
std::int64_t BytesReadByProcess() {
    const int iIo = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (iIo < 0) return -1;
    char aText[512];
    const ssize_t iGot = read(iIo, aText, sizeof aText - 1);
    close(iIo);
    if (iGot <= 0) return -1;
    aText[iGot] = '\0';
    const char* pAt = std::strstr(aText, "rchar:");
    if (pAt == nullptr) return -1;
    return std::strtoll(pAt + 6, nullptr, 10);
}

}  // namespace

Progress::Progress(Mode eMode) {
    bForced = eMode == Mode::On;
    bAllowed =
        eMode == Mode::On || (eMode == Mode::Auto && isatty(STDERR_FILENO) != 0 && !SameTerminal());
}

void Progress::Start(int iInput, const std::string& sShown) {
    Finish();
    if (!bAllowed) return;
    struct stat oFile {};
    if (fstat(iInput, &oFile) != 0 || !S_ISREG(oFile.st_mode)) return;
    const off_t iOffset = lseek(iInput, 0, SEEK_CUR);
    if (iOffset < 0) return;
    iStartOffset = iOffset;
    iStartRead = BytesReadByProcess();
    iBytes = oFile.st_size > iOffset ? oFile.st_size - iOffset : 0;
    if (!bForced && iBytes < kLargeFile) return;
    sName = sShown;
    sLine.reserve(sName.size() + 128);
    iFd = iInput;
    iTicks = 0;
    bActive = true;
    tStarted = Now();
    Draw(tStarted);
}

void Progress::Clear() {
    if (!bShown) return;
    static constexpr char kErase[] = "\r\x1b[K";
    WriteError(kErase, sizeof kErase - 1);
    bShown = false;
}

void Progress::Look() {
    const std::int64_t iNow = Now();
    if (iNow - tLastDrawn >= kRedrawNanoseconds) Draw(iNow);
}

// NAME: 12.3 MB of 134.2 MB (9%), 745.1 MB/s, 0:01 left
void Progress::Draw(std::int64_t iNow) {
    tLastDrawn = iNow;
    const off_t iOffset = lseek(iFd, 0, SEEK_CUR);
    std::int64_t iRead = iOffset < 0 ? 0 : iOffset - iStartOffset;
    if (iRead <= 0 && iStartRead >= 0) {
        const std::int64_t iReadNow = BytesReadByProcess();
        if (iReadNow >= iStartRead) iRead = iReadNow - iStartRead;
    }
    if (iRead < 0) iRead = 0;
    if (iRead > iBytes) iRead = iBytes;
    const double fMegabytes = 1e6;
    const double fSeconds = static_cast<double>(iNow - tStarted) / kNanoseconds;
    char aText[160];
    const int iPercent = iBytes > 0 ? static_cast<int>(100 * iRead / iBytes) : 100;
    std::snprintf(aText, sizeof aText, ": %.1f MB of %.1f MB (%d%%)",
                  static_cast<double>(iRead) / fMegabytes, static_cast<double>(iBytes) / fMegabytes,
                  iPercent);
    sLine.assign("\r");
    sLine += sName;
    sLine += aText;
    if (fSeconds >= 0.05 && iRead > 0) {
        const double fRate = static_cast<double>(iRead) / fSeconds;
        std::snprintf(aText, sizeof aText, ", %.1f MB/s, ", fRate / fMegabytes);
        sLine += aText;
        AppendDuration(sLine,
                       static_cast<std::int64_t>(static_cast<double>(iBytes - iRead) / fRate));
        sLine += " left";
    }
    // A line wider than the terminal would wrap, and the carriage return would then redraw only
    // its last row: it is cut, not inside a UTF-8 sequence.
    const std::size_t iColumns = Columns();
    if (iColumns > kNarrowest && sLine.size() > iColumns) {
        std::size_t iCut = iColumns;  // the carriage return takes no column
        while (iCut > 1 && (static_cast<unsigned char>(sLine[iCut]) & 0xC0) == 0x80) --iCut;
        sLine.resize(iCut);
    }
    sLine += "\x1b[K";
    WriteError(sLine.data(), sLine.size());
    bShown = true;
}

}  // namespace xmlreader::detail
