// SPDX-License-Identifier: MIT
// Running out of memory in the middle of a read: for every allocation the read makes, that
// allocation fails in turn, and every one after it until the read has ended. Each time
// std::bad_alloc must reach the caller with no node alive and the file closed, except where
// the C library's own allocation for opening the file fails: that read fails as a file that
// cannot be opened.
//
// Allocations are counted in operator new and, where no sanitizer (AddressSanitizer,
// ThreadSanitizer) owns the C allocator, in malloc and realloc too (the library grows large
// arrays with realloc).
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "TestSupport.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define XMLREADER_TEST_SANITIZER_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define XMLREADER_TEST_SANITIZER_MALLOC 1
#endif
#endif

namespace {

// Atomic, as a read on several threads allocates on each.
std::atomic<long> iAllocsUntilFailure{-1};  // -1: never fail
std::atomic<bool> bFailureInjected{false};

bool FailThisAllocation() {
    long iLeft = iAllocsUntilFailure.load(std::memory_order_relaxed);
    while (iLeft > 0 && !iAllocsUntilFailure.compare_exchange_weak(iLeft, iLeft - 1)) {}
    if (iLeft == 0) {
        bFailureInjected = true;
        return true;
    }
    return false;
}

}  // namespace

#ifdef XMLREADER_TEST_SANITIZER_MALLOC
namespace {
void* RawAllocate(std::size_t iSize) { return std::malloc(iSize); }
}  // namespace
#else
// glibc's own allocator under its reserved names, and the replacements of the C functions
// (lint: reserved names, C naming, parameter names that differ from <cstdlib>'s).
// NOLINTBEGIN
extern "C" void* __libc_malloc(std::size_t iSize);
extern "C" void* __libc_realloc(void* pBlock, std::size_t iSize);
namespace {
void* RawAllocate(std::size_t iSize) { return __libc_malloc(iSize); }
}  // namespace
extern "C" void* malloc(std::size_t iSize) { return FailThisAllocation() ? nullptr : __libc_malloc(iSize); }
extern "C" void* realloc(void* pBlock, std::size_t iSize) {
    return FailThisAllocation() ? nullptr : __libc_realloc(pBlock, iSize);
}
// NOLINTEND
#endif

// The replacements below pair malloc with free on purpose; GCC cannot see that through the
// inlined operator calls.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t iSize) {
    if (FailThisAllocation()) throw std::bad_alloc();
    if (void* p = RawAllocate(iSize == 0 ? 1 : iSize)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t iSize) { return operator new(iSize); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t /*iSize*/) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t /*iSize*/) noexcept { std::free(p); }
void* operator new(std::size_t iSize, std::align_val_t eAlign) {
    if (FailThisAllocation()) throw std::bad_alloc();
    void* p = nullptr;
    const std::size_t iAlign = std::max(static_cast<std::size_t>(eAlign), sizeof(void*));
    if (posix_memalign(&p, iAlign, iSize == 0 ? 1 : iSize) != 0) throw std::bad_alloc();
    return p;
}
void operator delete(void* p, std::align_val_t /*eAlign*/) noexcept { std::free(p); }
void operator delete(void* p, std::size_t /*iSize*/, std::align_val_t /*eAlign*/) noexcept { std::free(p); }

namespace {

int OpenDescriptors() {
    int iCount = 0;
    if (DIR* pDir = opendir("/proc/self/fd")) {
        while (readdir(pDir) != nullptr) ++iCount;
        closedir(pDir);
    }
    return iCount;
}

// Fails allocation 0, 1, 2, ... of a read (and all after it) until a read makes fewer
// allocations than that; returns how many points were tried.
int FailEachAllocation(const std::string& sFile) {
    const int iDescriptors = OpenDescriptors();
    for (long iFailAt = 0;; ++iFailAt) {
        testing::internal::CaptureStdout();
        bool bThrown = false;
        bFailureInjected = false;
        iAllocsUntilFailure = iFailAt;
        try {
            XMLRdr oReader(sFile);
            iAllocsUntilFailure = -1;
        } catch (const std::bad_alloc&) {
            bThrown = true;
        }
        iAllocsUntilFailure = -1;
        const std::string sOut = testing::internal::GetCapturedStdout();
        EXPECT_EQ(XMLNode::GetObjectCnt(), 0) << "allocation " << iFailAt;
        EXPECT_EQ(OpenDescriptors(), iDescriptors) << "allocation " << iFailAt;
        if (!bFailureInjected) return static_cast<int>(iFailAt);
        if (bThrown)
            EXPECT_EQ(sOut, "") << "allocation " << iFailAt;
        else
            EXPECT_EQ(sOut, std::string(xmltest::kFail) + std::string(xmltest::kAllDeleted))
                << "allocation " << iFailAt;
    }
}

// Enough nodes for slabs of every size the node pool takes, and a child table that outgrows it.
std::string ManyChildren(int iChildren) {
    std::string sDoc = "<r>\n";
    for (int i = 0; i < iChildren; ++i) sDoc += "<c>\n<phone>" + std::to_string(i) + "</phone>\n</c>\n";
    return sDoc + "</r>\n";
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
        {"many children", ManyChildren(60000)},
    };
    for (const auto& oCase : aCases) {
        SCOPED_TRACE(oCase.sWhat);
        xmltest::TempDir oDir;
        xmltest::WriteFile(oDir.File("plim.xml"), oCase.sContent);
        const int iPoints = FailEachAllocation(oDir.File("plim.xml"));
        EXPECT_GT(iPoints, 2);
        RecordProperty(std::string("failure points, ") + oCase.sWhat, iPoints);
    }
}

// A read on four threads of a file of several chunks: whichever allocation fails, on whichever
// thread, the caller gets std::bad_alloc (or the read's own failure), no node is left alive
// and no descriptor open.
TEST(OutOfMemory, AReadOnThreadsCanFailAnywhere) {
    xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("plim.xml"), ManyChildren(400000));  // about 13 MiB
    const int iDescriptors = OpenDescriptors();
    for (long iFailAt = 0;; ++iFailAt) {
        bFailureInjected = false;
        iAllocsUntilFailure = iFailAt;
        try {
            const XMLRdr oReader(oDir.File("plim.xml"), XMLRdr::ReadOptions{false, 4});
        } catch (const std::bad_alloc&) {}
        iAllocsUntilFailure = -1;
        EXPECT_EQ(XMLNode::GetObjectCnt(), 0) << "allocation " << iFailAt;
        EXPECT_EQ(OpenDescriptors(), iDescriptors) << "allocation " << iFailAt;
        if (!bFailureInjected) {
            EXPECT_GT(iFailAt, 20);  // the threads, their buffers, the tables
            break;
        }
    }
}

}  // namespace
