// Running out of memory in the middle of a read: for every allocation the read makes, that
// allocation fails in turn. Each time std::bad_alloc must reach the caller with no node alive
// and the file closed.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "TestSupport.h"

namespace {
long iAllocsUntilFailure = -1;  // -1: never fail
}

// The replacements below pair malloc with free on purpose; GCC cannot see that through the
// inlined operator calls.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t iSize) {
    if (iAllocsUntilFailure == 0) throw std::bad_alloc();
    if (iAllocsUntilFailure > 0) --iAllocsUntilFailure;
    if (void* p = std::malloc(iSize == 0 ? 1 : iSize)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t iSize) { return operator new(iSize); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t /*iSize*/) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t /*iSize*/) noexcept { std::free(p); }

namespace {

int OpenDescriptors() {
    int iCount = 0;
    if (DIR* pDir = opendir("/proc/self/fd")) {
        while (readdir(pDir) != nullptr) ++iCount;
        closedir(pDir);
    }
    return iCount;
}

// Fails allocation 0, 1, 2, ... of a read until one read gets through; returns how many failed.
int FailEachAllocation(const std::string& sFile) {
    const int iDescriptors = OpenDescriptors();
    for (long iFailAt = 0;; ++iFailAt) {
        testing::internal::CaptureStdout();
        bool bFailed = false;
        iAllocsUntilFailure = iFailAt;
        try {
            XMLRdr oReader(sFile);
            iAllocsUntilFailure = -1;
        } catch (const std::bad_alloc&) {
            bFailed = true;
        }
        iAllocsUntilFailure = -1;
        const std::string sOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(XMLNode::GetObjectCnt(), 0) << "allocation " << iFailAt;
        EXPECT_EQ(OpenDescriptors(), iDescriptors) << "allocation " << iFailAt;
        if (!bFailed) return static_cast<int>(iFailAt);
        EXPECT_EQ(sOut, "") << "allocation " << iFailAt;
    }
}

TEST(OutOfMemory, EveryAllocationOfAReadCanFail) {
    const struct {
        const char* sWhat;
        std::string sContent;
    } aCases[] = {
        {"complete", xmltest::Lines({"<?xml version='1.0'?>", "<r>", "<a x='1'>", "<phone>1</phone>",
                                     "<street>" + std::string(40, 's') + "</street>", "</a>",
                                     "<" + std::string(30, 'n') + ">", "</r>"})},
        {"rejected line", xmltest::Lines({"<r>", "<a>", "<phone>1</phone>", "</a>", "hello", "</r>"})},
        {"left open", xmltest::Lines({"<r>", "<a>", "<phone>1</phone>", "<b>"})},
        {"long line", xmltest::Lines({"<r>", "<v>" + std::string(600000, 'v') + "</v>", "</r>"})},
    };
    for (const auto& oCase : aCases) {
        SCOPED_TRACE(oCase.sWhat);
        xmltest::TempDir oDir;
        xmltest::WriteFile(oDir.File("plim.xml"), oCase.sContent);
        EXPECT_GT(FailEachAllocation(oDir.File("plim.xml")), 2);
    }
}

}  // namespace
