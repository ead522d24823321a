// SPDX-License-Identifier: MIT
// Running part of a test in a child process: as the user nobody (the tests run as root, whom no
// permission stops), or with a small tmpfs of its own to fill up. The child reports back with a
// message: "" when all went well, otherwise what went wrong; "skip: WHY" when the setting it
// needs cannot be made here.
#ifndef XMLREADER_SANDBOX_SUPPORT_H
#define XMLREADER_SANDBOX_SUPPORT_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace xmltest {

// The IDs of the user nobody and the group nogroup (65534 where they are not named).
uid_t NobodyUid();
gid_t NobodyGid();

// Runs fn in a child process and returns its message, or a message telling how the child ended
// when it did not return one.
std::string InChild(const std::function<std::string()>& fn);

// As InChild, with the child running as nobody, with no supplementary groups, when the tests run
// as root; otherwise as the user they run as.
std::string AsNobody(const std::function<std::string()>& fn);

// As InChild, with a tmpfs of iBytes mounted on sDir (an empty directory) in a mount namespace of
// the child's own, so that the mount goes when the child ends. Needs root (or CAP_SYS_ADMIN);
// without it the message is "skip: ...".
std::string WithTmpfs(const std::string& sDir, std::size_t iBytes, const std::function<std::string()>& fn);

// True for a message that asks the test to skip.
bool IsSkip(const std::string& sMessage);

}  // namespace xmltest

#endif  // XMLREADER_SANDBOX_SUPPORT_H
