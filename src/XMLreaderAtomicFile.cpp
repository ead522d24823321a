// SPDX-License-Identifier: MIT
#include "XMLreaderAtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "XMLreaderEscape.h"

namespace XMLreaderFiles {

namespace {

constexpr int kMaxLinks = 40;  // as many as the kernel follows in a path
constexpr std::size_t kNameMax = 255;
constexpr std::size_t kSuffixBytes = 6;
constexpr int kCreateAttempts = 100;

// glibc's strerror_r returns the text, the POSIX one fills the buffer; strerror may share one
// buffer between threads.
[[maybe_unused]] const char* ErrorTextOf(int iResult, const char* pBuffer) {
    return iResult == 0 ? pBuffer : "unknown error";
}
[[maybe_unused]] const char* ErrorTextOf(const char* pText, const char* /*pBuffer*/) {
    return pText;
}

std::string DirectoryOf(const std::string& sPath) {
    const std::size_t iSlash = sPath.rfind('/');
    if (iSlash == std::string::npos) return ".";
    return iSlash == 0 ? "/" : sPath.substr(0, iSlash);
}

bool ReadLink(const std::string& sPath, std::string& rTarget, std::string& rWhy) {
    std::string sBuffer(256, '\0');
    for (;;) {
        const ssize_t iLength = readlink(sPath.c_str(), sBuffer.data(), sBuffer.size());
        if (iLength < 0) {
            rWhy = "cannot read the symbolic link " + Quoted(sPath) + ": " + SystemReason(errno);
            return false;
        }
        if (static_cast<std::size_t>(iLength) < sBuffer.size()) {
            sBuffer.resize(static_cast<std::size_t>(iLength));
            rTarget = std::move(sBuffer);
            return true;
        }
        sBuffer.resize(sBuffer.size() * 2);
    }
}

// Letters and digits enough that two saves side by side do not meet; O_EXCL settles it.
std::string RandomSuffix() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<std::uint64_t> iCounter{0};
    std::uint64_t iBits =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        static_cast<std::uint64_t>(getpid()) << 40 ^ ++iCounter * 0x9E3779B97F4A7C15U;
    iBits ^= iBits >> 31;
    iBits *= 0xBF58476D1CE4E5B9U;
    iBits ^= iBits >> 29;
    std::string sSuffix;
    for (std::size_t i = 0; i < kSuffixBytes; ++i, iBits /= sizeof kLetters - 1)
        sSuffix += kLetters[iBits % (sizeof kLetters - 1)];
    return sSuffix;
}

}  // namespace

std::string SystemReason(int iError) {
    char aBuffer[256] = {};
    return ErrorTextOf(strerror_r(iError, aBuffer, sizeof aBuffer), aBuffer);
}

std::string Quoted(const std::string& sPath) {
    return "'" + XMLreaderEscape::Escaped(sPath, false) + "'";
}

AtomicFile::~AtomicFile() {
    if (iFd >= 0) close(iFd);
    if (!sTemp.empty() && !bCommitted) unlink(sTemp.c_str());
}

// Follows the symbolic links that the name itself is, not those of its directories, which the
// rename goes through anyway.
bool AtomicFile::Resolve(const std::string& sFileName, std::string& rWhy) {
    if (sFileName.empty() || sFileName.find('\0') != std::string::npos) {
        rWhy = sFileName.empty() ? "no file name" : "the file name holds a zero byte";
        return false;
    }
    std::string sPath = sFileName;
    for (int iLinks = 0;; ++iLinks) {
        struct stat oStat {};
        if (lstat(sPath.c_str(), &oStat) != 0) {
            if (errno != ENOENT) {
                rWhy = "cannot look up " + Quoted(sPath) + ": " + SystemReason(errno);
                return false;
            }
            break;  // a new file
        }
        if (!S_ISLNK(oStat.st_mode)) {
            if (!S_ISREG(oStat.st_mode)) {
                rWhy = Quoted(sPath) + " is not a regular file";
                return false;
            }
            bExists = true;
            oOld = oStat;
            break;
        }
        if (iLinks == kMaxLinks) {
            rWhy = "too many levels of symbolic links from " + Quoted(sFileName);
            return false;
        }
        std::string sLink;
        if (!ReadLink(sPath, sLink, rWhy)) return false;
        if (sLink.empty() || sLink[0] == '/') {
            sPath = std::move(sLink);
        } else {
            sPath = DirectoryOf(sPath).append("/").append(sLink);
        }
    }
    const std::size_t iSlash = sPath.rfind('/');
    sName = iSlash == std::string::npos ? sPath : sPath.substr(iSlash + 1);
    if (sName.empty() || sName == "." || sName == "..") {
        rWhy = Quoted(sPath) + " names no file";
        return false;
    }
    sDir = DirectoryOf(sPath);
    sTarget = std::move(sPath);
    return true;
}

bool AtomicFile::Create(const std::string& sFileName, std::string& rWhy) {
    if (!Resolve(sFileName, rWhy)) return false;
    // An existing file's mode is set once the new file is ours alone: until then nobody else may
    // read what may be a private file's new content.
    const mode_t iMode = bExists ? S_IRUSR | S_IWUSR : 0666;
    const std::string sPrefix =
        (sDir == "/" ? "/" : sDir + "/") + "." + sName.substr(0, kNameMax - 2 - kSuffixBytes) + ".";
    for (int iAttempt = 0; iAttempt < kCreateAttempts; ++iAttempt) {
        std::string sCandidate = sPrefix + RandomSuffix();
        iFd = open(sCandidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, iMode);
        if (iFd >= 0) {
            sTemp = std::move(sCandidate);
            return !bExists || TakeOwnerAndMode(rWhy);
        }
        if (errno != EEXIST && errno != EINTR) break;
    }
    rWhy = "cannot create a file in " + Quoted(sDir) + ": " + SystemReason(errno);
    return false;
}

// The old file's owner and group where the process may set them (as root, or a group it is
// in), then its mode: changing the owner clears the set-user-ID and set-group-ID bits.
bool AtomicFile::TakeOwnerAndMode(std::string& rWhy) const {
    struct stat oNew {};
    if (fstat(iFd, &oNew) == 0 && (oNew.st_uid != oOld.st_uid || oNew.st_gid != oOld.st_gid) &&
        fchown(iFd, oOld.st_uid, oOld.st_gid) != 0) {
        // Not allowed to give the file away: the group alone, if the process is in it.
        const int iIgnored = fchown(iFd, static_cast<uid_t>(-1), oOld.st_gid);
        static_cast<void>(iIgnored);
    }
    if (fchmod(iFd, oOld.st_mode & 07777) == 0) return true;
    rWhy = "cannot set the mode of " + Quoted(sTemp) + ": " + SystemReason(errno);
    return false;
}

bool AtomicFile::Write(std::string_view sText, std::string& rWhy) {
    while (!sText.empty()) {
        const ssize_t iWritten = write(iFd, sText.data(), sText.size());
        if (iWritten < 0 && errno == EINTR) continue;
        if (iWritten <= 0) {
            // A write that takes nothing without an error would loop forever.
            rWhy = "cannot write " + Quoted(sTemp) + ": " +
                   SystemReason(iWritten < 0 ? errno : ENOSPC);
            return false;
        }
        sText.remove_prefix(static_cast<std::size_t>(iWritten));
    }
    return true;
}

bool AtomicFile::Commit(std::string& rWhy) {
    if (fsync(iFd) != 0) {
        rWhy = "cannot sync " + Quoted(sTemp) + ": " + SystemReason(errno);
        return false;
    }
    const int iFdToClose = iFd;
    iFd = -1;
    if (close(iFdToClose) != 0) {
        rWhy = "cannot close " + Quoted(sTemp) + ": " + SystemReason(errno);
        return false;
    }
    if (rename(sTemp.c_str(), sTarget.c_str()) != 0) {
        rWhy = "cannot rename " + Quoted(sTemp) + " to " + Quoted(sTarget) + ": " +
               SystemReason(errno);
        return false;
    }
    bCommitted = true;
    return SyncDirectory(rWhy);
}

// Makes the rename itself durable. A file system that cannot sync a directory says EINVAL.
bool AtomicFile::SyncDirectory(std::string& rWhy) const {
    const int iDirFd = open(sDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int iError = iDirFd < 0 ? errno : 0;
    if (iDirFd >= 0) {
        if (fsync(iDirFd) != 0 && errno != EINVAL) iError = errno;
        close(iDirFd);
    }
    if (iError == 0) return true;
    rWhy = Quoted(sTarget) +
           " holds the new content, but its directory cannot be synced: " + SystemReason(iError);
    return false;
}

}  // namespace XMLreaderFiles
