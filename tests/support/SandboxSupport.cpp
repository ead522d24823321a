// SPDX-License-Identifier: MIT
#include "SandboxSupport.h"

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace xmltest {

namespace {

// Marks a message as "cannot be tried here" rather than as a failure; IsSkip looks for it at the
// start.
constexpr const char* kSkip = "skip: ";

// Reads errno, so it must be called before anything else can change it.
std::string SystemError(const std::string& sWhat) { return sWhat + ": " + std::strerror(errno); }

// Runs fn in a child after prepare, which may answer a message that ends the child at once.
std::string RunChild(const std::function<std::string()>& prepare, const std::function<std::string()>& fn) {
    int aPipe[2];
    if (pipe(aPipe) != 0) return SystemError("pipe");
    std::fflush(nullptr);
    const pid_t iPid = fork();
    if (iPid < 0) return SystemError("fork");
    if (iPid == 0) {
        close(aPipe[0]);
        std::string sMessage;
        // An exception must not leave this block: the child would go on through the caller's code
        // as a second copy of the test program.
        try {
            sMessage = prepare();
            if (sMessage.empty()) sMessage = fn();
        } catch (const std::exception& rError) {
            sMessage = std::string("exception: ") + rError.what();
        }
        const char* p = sMessage.data();
        std::size_t iLeft = sMessage.size();
        // A pipe may take fewer bytes than offered, so the rest is sent in further rounds.
        while (iLeft > 0) {
            const ssize_t iWritten = write(aPipe[1], p, iLeft);
            if (iWritten <= 0) break;
            p += iWritten;
            iLeft -= static_cast<std::size_t>(iWritten);
        }
        _exit(0);  // no atexit handlers of the test framework in the child
    }
    // While the parent held this write end, the read loop below would never see the end.
    close(aPipe[1]);
    std::string sMessage;
    char aBuffer[4096];
    ssize_t iRead = 0;
    // Emptied before waitpid, since a child with a message larger than the pipe would block in
    // write and never exit.
    while ((iRead = read(aPipe[0], aBuffer, sizeof aBuffer)) != 0) {
        if (iRead < 0 && errno == EINTR) continue;
        if (iRead < 0) break;
        sMessage.append(aBuffer, static_cast<std::size_t>(iRead));
    }
    close(aPipe[0]);
    int iStatus = 0;
    while (waitpid(iPid, &iStatus, 0) < 0 && errno == EINTR) {}
    // A child killed before it wrote would otherwise leave an empty message, which counts as
    // success.
    if (WIFSIGNALED(iStatus)) return sMessage + "[the child died of signal " + std::to_string(WTERMSIG(iStatus)) + "]";
    return sMessage;
}

std::string Nothing() { return ""; }

}  // namespace

uid_t NobodyUid() {
    passwd oUser{};
    passwd* pUser = nullptr;
    char aBuffer[4096];
    // An unknown name gives 0 with a null pUser, an error gives another number; both end in the
    // fallback 65534.
    if (getpwnam_r("nobody", &oUser, aBuffer, sizeof aBuffer, &pUser) != 0) pUser = nullptr;
    return pUser != nullptr ? pUser->pw_uid : 65534;
}

gid_t NobodyGid() {
    group oGroup{};
    group* pGroup = nullptr;
    char aBuffer[4096];
    if (getgrnam_r("nogroup", &oGroup, aBuffer, sizeof aBuffer, &pGroup) != 0) pGroup = nullptr;
    return pGroup != nullptr ? pGroup->gr_gid : 65534;
}

std::string InChild(const std::function<std::string()>& fn) { return RunChild(Nothing, fn); }

std::string AsNobody(const std::function<std::string()>& fn) {
    const uid_t iUid = NobodyUid();
    const gid_t iGid = NobodyGid();
    return RunChild(
        [iUid, iGid]() -> std::string {
            if (geteuid() != 0) return "";  // permissions stop this user already
            // Groups first and user last, as setuid takes away the right to change the groups.
            if (setgroups(0, nullptr) != 0 || setgid(iGid) != 0 || setuid(iUid) != 0)
                return kSkip + SystemError("cannot become nobody");
            return "";
        },
        fn);
}

std::string WithTmpfs(const std::string& sDir, std::size_t iBytes, const std::function<std::string()>& fn) {
    return RunChild(
        [&sDir, iBytes]() -> std::string {
            // The mount is made in the child's own namespace, so it is gone when the child ends
            // and needs no unmounting. This takes privileges that the user may lack, which is a
            // skip.
            if (unshare(CLONE_NEWNS) != 0) return kSkip + SystemError("no mount namespace of its own");
            // Mounts made here must not reach the parent's namespace.
            if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return kSkip + SystemError("cannot make the mounts private");
            // The limit holds for the whole file system, so old and new files share the iBytes.
            const std::string sOptions = "size=" + std::to_string(iBytes);
            if (mount("tmpfs", sDir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, sOptions.c_str()) != 0)
                return kSkip + SystemError("cannot mount a tmpfs");
            return "";
        },
        fn);
}

bool IsSkip(const std::string& sMessage) { return sMessage.rfind(kSkip, 0) == 0; }

}  // namespace xmltest
