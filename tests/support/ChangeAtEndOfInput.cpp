// SPDX-License-Identifier: MIT
// Preloaded into a program under test (LD_PRELOAD): when the program's read of the file named
// XMLREADER_TEST_WATCHED reaches the end of that file, the file is changed once, as another
// process might change it between the read and a save in its place:
//   XMLREADER_TEST_RENAME=FROM   renames FROM over the watched name (a symbolic link swapped in,
//                                or an edited copy saved over it);
//   XMLREADER_TEST_APPEND=TEXT   appends TEXT to the watched file itself.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> bChanged{false};
struct stat oWatched {};
bool bWatching = false;

__attribute__((constructor)) void StartWatching() {
    const char* pName = std::getenv("XMLREADER_TEST_WATCHED");
    bWatching = pName != nullptr && stat(pName, &oWatched) == 0;
}

void Change() {
    const char* pName = std::getenv("XMLREADER_TEST_WATCHED");
    if (const char* pFrom = std::getenv("XMLREADER_TEST_RENAME")) {
        if (std::rename(pFrom, pName) != 0) std::perror("XMLREADER_TEST_RENAME");
    }
    if (const char* pText = std::getenv("XMLREADER_TEST_APPEND")) {
        const int iFd = open(pName, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (iFd < 0 || write(iFd, pText, std::strlen(pText)) < 0) std::perror("XMLREADER_TEST_APPEND");
        if (iFd >= 0) close(iFd);
    }
}

}  // namespace

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's names are reserved.
extern "C" ssize_t read(int iFd, void* pBuffer, size_t iBytes) {
    using Read = ssize_t (*)(int, void*, size_t);
    static const auto pRead = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    const ssize_t iRead = pRead(iFd, pBuffer, iBytes);
    struct stat oRead {};
    if (iRead == 0 && bWatching && !bChanged.load() && fstat(iFd, &oRead) == 0 && oRead.st_dev == oWatched.st_dev &&
        oRead.st_ino == oWatched.st_ino && !bChanged.exchange(true))
        Change();
    return iRead;
}
