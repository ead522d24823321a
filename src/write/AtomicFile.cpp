// SPDX-License-Identifier: MIT
#include "write/AtomicFile.h"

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

#include "common/Descriptor.h"

namespace xmlreader::detail {

namespace {

constexpr std::size_t kNameMax = 255;
constexpr std::size_t kSuffixBytes = 6;
constexpr int kCreateAttempts = 100;

std::string DirectoryOf(const std::string& sPath) {
    const std::size_t iSlash = sPath.rfind('/');
    if (iSlash == std::string::npos) return ".";
    return iSlash == 0 ? "/" : sPath.substr(0, iSlash);
}

// The same file, with the size and modification time it had.
bool Unchanged(const struct stat& rNow, const struct stat& rThen) {
    return rNow.st_dev == rThen.st_dev && rNow.st_ino == rThen.st_ino &&
           rNow.st_size == rThen.st_size && rNow.st_mtim.tv_sec == rThen.st_mtim.tv_sec &&
           rNow.st_mtim.tv_nsec == rThen.st_mtim.tv_nsec;
}

bool ReadLink(const std::string& sPath, std::string& rTarget) {
    std::string sBuffer(256, '\0');
    for (;;) {
        const ssize_t iLength = readlink(sPath.c_str(), sBuffer.data(), sBuffer.size());
        if (iLength < 0) return false;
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

AtomicFile::~AtomicFile() {
    if (iFd >= 0) close(iFd);
    if (!bCommitted && iDirFd >= 0) {
        if (!sTempName.empty()) unlinkat(iDirFd, sTempName.c_str(), 0);
        // The empty file made through a dangling link goes again, if it is still the one made.
        struct stat oNow {};
        if (bMadeThroughLink && fstatat(iDirFd, sName.c_str(), &oNow, AT_SYMLINK_NOFOLLOW) == 0 &&
            Unchanged(oNow, oOld))
            unlinkat(iDirFd, sName.c_str(), 0);
    }
    if (iDirFd >= 0) close(iDirFd);
}

bool AtomicFile::FindOpen(const std::string& sFileName, int iOpenFd, const struct stat& rOpened,
                          std::string& rWhy) {
    sGiven = sFileName;
    if (!S_ISREG(rOpened.st_mode)) {
        rWhy = Quoted(sGiven) + " is not a regular file";
        return false;
    }
    bExists = true;
    oOld = rOpened;
    return Locate(iOpenFd, rWhy);
}

// The kernel's own lookup decides which file is replaced: O_PATH takes no permission on the file
// and does not block on a FIFO.
bool AtomicFile::Find(const std::string& sFileName, std::string& rWhy) {
    sGiven = sFileName;
    if (sGiven.empty() || sGiven.find('\0') != std::string::npos) {
        rWhy = sGiven.empty() ? "no file name" : "the file name holds a zero byte";
        return false;
    }
    const Descriptor oFound(open(sGiven.c_str(), O_PATH | O_CLOEXEC));
    if (oFound.Get() < 0) {
        if (errno == ELOOP) {
            rWhy = "too many levels of symbolic links from " + Quoted(sGiven);
            return false;
        }
        if (errno != ENOENT) {
            rWhy = "cannot look up " + Quoted(sGiven) + ": " + SystemReason(errno);
            return false;
        }
        struct stat oLink {};
        if (lstat(sGiven.c_str(), &oLink) == 0 && S_ISLNK(oLink.st_mode))
            return MakeFileThroughLink(rWhy);
        // A name not yet taken, in the directory that its path names.
        const std::size_t iSlash = sGiven.rfind('/');
        sName = iSlash == std::string::npos ? sGiven : sGiven.substr(iSlash + 1);
        sDir = DirectoryOf(sGiven);
        if (sName.empty() || sName == "." || sName == "..") {
            rWhy = Quoted(sGiven) + " names no file";
            return false;
        }
        iDirFd = open(sDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (iDirFd < 0) {
            rWhy = "cannot create a file in " + Quoted(sDir) + ": " + SystemReason(errno);
            return false;
        }
        if (!EntryIsStillTheFile()) return Refuse(rWhy);
        return true;
    }
    if (fstat(oFound.Get(), &oOld) != 0) {
        rWhy = "cannot look up " + Quoted(sGiven) + ": " + SystemReason(errno);
        return false;
    }
    if (!S_ISREG(oOld.st_mode)) {
        rWhy = Quoted(sGiven) + " is not a regular file";
        return false;
    }
    bExists = true;
    return Locate(oFound.Get(), rWhy);
}

// A link to a name not yet taken: the kernel follows it, as it would for this process, and makes
// the file it names; that empty file is then the one replaced.
bool AtomicFile::MakeFileThroughLink(std::string& rWhy) {
    const Descriptor oMade(open(sGiven.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666));
    if (oMade.Get() < 0 || fstat(oMade.Get(), &oOld) != 0) {
        rWhy = "cannot create " + Quoted(sGiven) + ": " + SystemReason(errno);
        return false;
    }
    if (!S_ISREG(oOld.st_mode)) {
        rWhy = Quoted(sGiven) + " is not a regular file";
        return false;
    }
    bExists = true;
    bMadeThroughLink = oOld.st_size == 0;
    return Locate(oMade.Get(), rWhy);
}

// The directory of the file open on iFound, from the path the kernel keeps for it, held open;
// without /proc, that of the name given. Either way the file's entry there must be that file.
bool AtomicFile::Locate(int iFound, std::string& rWhy) {
    std::string sPath;
    if (!ReadLink("/proc/self/fd/" + std::to_string(iFound), sPath) || sPath.empty() ||
        sPath[0] != '/')
        sPath = sGiven;
    const std::size_t iSlash = sPath.rfind('/');
    sName = iSlash == std::string::npos ? sPath : sPath.substr(iSlash + 1);
    sDir = DirectoryOf(sPath);
    iDirFd = open(sDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (iDirFd < 0) {
        rWhy = "cannot create a file in " + Quoted(sDir) + ": " + SystemReason(errno);
        return false;
    }
    return EntryIsStillTheFile() || Refuse(rWhy);
}

// The file's entry in the directory held is the file found, with the size and modification time
// it had then; for a name not yet taken, there is still no entry.
bool AtomicFile::EntryIsStillTheFile() {
    struct stat oNow {};
    if (fstatat(iDirFd, sName.c_str(), &oNow, AT_SYMLINK_NOFOLLOW) != 0)
        return !bExists && errno == ENOENT;
    return bExists && Unchanged(oNow, oOld);
}

bool AtomicFile::Refuse(std::string& rWhy) {
    bChanged = true;
    rWhy = Quoted(sGiven) + " changed while being saved; it is left as it is";
    return false;
}

std::string AtomicFile::TempPath() const { return (sDir == "/" ? "/" : sDir + "/") + sTempName; }

// An existing file's mode is set once the new file is written: until then nobody else may read
// what may be a private file's new content, and a write would clear its set-ID bits.
bool AtomicFile::Create(std::string& rWhy) {
    const mode_t iMode = bExists ? S_IRUSR | S_IWUSR : 0666;
    const std::string sPrefix = "." + sName.substr(0, kNameMax - 2 - kSuffixBytes) + ".";
    for (int iAttempt = 0; iAttempt < kCreateAttempts; ++iAttempt) {
        std::string sCandidate = sPrefix + RandomSuffix();
        iFd = openat(iDirFd, sCandidate.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, iMode);
        if (iFd >= 0) {
            sTempName = std::move(sCandidate);
            return true;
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
    rWhy = "cannot set the mode of " + Quoted(TempPath()) + ": " + SystemReason(errno);
    return false;
}

bool AtomicFile::Write(std::string_view sText, std::string& rWhy) {
    while (!sText.empty()) {
        const ssize_t iWritten = write(iFd, sText.data(), sText.size());
        if (iWritten < 0 && errno == EINTR) continue;
        if (iWritten <= 0) {
            // A write that takes nothing without an error would loop forever.
            rWhy = "cannot write " + Quoted(TempPath()) + ": " +
                   SystemReason(iWritten < 0 ? errno : ENOSPC);
            return false;
        }
        sText.remove_prefix(static_cast<std::size_t>(iWritten));
    }
    return true;
}

bool AtomicFile::Commit(std::string& rWhy) {
    if (bExists && !TakeOwnerAndMode(rWhy)) return false;
    if (fsync(iFd) != 0) {
        rWhy = "cannot sync " + Quoted(TempPath()) + ": " + SystemReason(errno);
        return false;
    }
    const int iFdToClose = iFd;
    iFd = -1;
    if (close(iFdToClose) != 0) {
        rWhy = "cannot close " + Quoted(TempPath()) + ": " + SystemReason(errno);
        return false;
    }
    if (!EntryIsStillTheFile()) return Refuse(rWhy);
    if (!Rename(rWhy)) return false;
    bCommitted = true;
    return SyncDirectory(rWhy);
}

// A name not yet taken is taken only if it still is not, where the file system can say so.
bool AtomicFile::Rename(std::string& rWhy) {
    const char* pFrom = sTempName.c_str();
    const char* pTo = sName.c_str();
    int iResult = bExists ? renameat(iDirFd, pFrom, iDirFd, pTo)
                          : renameat2(iDirFd, pFrom, iDirFd, pTo, RENAME_NOREPLACE);
    if (iResult != 0 && !bExists && (errno == EINVAL || errno == ENOSYS))
        iResult = renameat(iDirFd, pFrom, iDirFd, pTo);
    if (iResult == 0) return true;
    if (!bExists && errno == EEXIST) return Refuse(rWhy);
    rWhy = "cannot rename " + Quoted(TempPath()) + " to " +
           Quoted((sDir == "/" ? "/" : sDir + "/") + sName) + ": " + SystemReason(errno);
    return false;
}

// Makes the rename itself durable. A file system that cannot sync a directory says EINVAL.
bool AtomicFile::SyncDirectory(std::string& rWhy) const {
    const Descriptor oDir(openat(iDirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int iError = oDir.Get() < 0 ? errno : 0;
    if (oDir.Get() >= 0 && fsync(oDir.Get()) != 0 && errno != EINVAL) iError = errno;
    if (iError == 0) return true;
    rWhy = Quoted(sGiven) +
           " holds the new content, but its directory cannot be synced: " + SystemReason(iError);
    return false;
}

}  // namespace xmlreader::detail
