// SPDX-License-Identifier: MIT
// The slabs the node pool keeps once every tree is released: enough that small trees built one
// after another take no new slab, never so much that a large tree's memory stays with the
// process. The pool's slabs are its only requests aligned to 64 KiB or more, so the aligned
// operator new and delete below count them and the bytes they hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "XMLreader.h"

namespace {

constexpr std::size_t kSlabAlign = 64 * 1024;
// What the pool keeps at most of the releasing thread's slabs (kKeptBytes there).
constexpr std::size_t kMostKeptBytes = 4 * 1024 * 1024;

struct SlabCount {
    std::mutex oLock;
    long iAllocated = 0;
    std::size_t iLiveBytes = 0;
    std::map<void*, std::size_t> mLive;  // allocated with plain operator new, never aligned
};
SlabCount& Slabs() {
    static SlabCount oSlabs;
    return oSlabs;
}

long SlabsAllocated() {
    const std::lock_guard<std::mutex> oGuard(Slabs().oLock);
    return Slabs().iAllocated;
}

std::size_t LiveSlabBytes() {
    const std::lock_guard<std::mutex> oGuard(Slabs().oLock);
    return Slabs().iLiveBytes;
}

void Forget(void* p) {
    SlabCount& rSlabs = Slabs();
    const std::lock_guard<std::mutex> oGuard(rSlabs.oLock);
    const auto it = rSlabs.mLive.find(p);
    if (it == rSlabs.mLive.end()) return;
    rSlabs.iLiveBytes -= it->second;
    rSlabs.mLive.erase(it);
}

}  // namespace

void* operator new(std::size_t iSize, std::align_val_t eAlign) {
    const std::size_t iAlign = std::max(static_cast<std::size_t>(eAlign), sizeof(void*));
    void* p = nullptr;
    if (posix_memalign(&p, iAlign, iSize == 0 ? 1 : iSize) != 0) throw std::bad_alloc();
    if (iAlign >= kSlabAlign) {
        SlabCount& rSlabs = Slabs();
        const std::lock_guard<std::mutex> oGuard(rSlabs.oLock);
        ++rSlabs.iAllocated;
        rSlabs.iLiveBytes += iSize;
        rSlabs.mLive[p] = iSize;
    }
    return p;
}
void operator delete(void* p, std::align_val_t eAlign) noexcept {
    if (static_cast<std::size_t>(eAlign) >= kSlabAlign) Forget(p);
    std::free(p);
}
void operator delete(void* p, std::size_t /*iSize*/, std::align_val_t eAlign) noexcept { operator delete(p, eAlign); }

namespace {

// A root with iChildren children of one value each; DeleteAll and delete release it.
XMLNode* BuildTree(int iChildren) {
    auto* pRoot = new XMLNode("r", nullptr);
    for (int i = 0; i < iChildren; ++i) pRoot->AddChildNode("c")->AddElementVal("phone", std::to_string(i));
    return pRoot;
}

void ReleaseTree(XMLNode* pRoot) {
    pRoot->DeleteAll();
    delete pRoot;
}

TEST(PoolSlabs, SmallTreesOneAfterAnotherTakeNoNewSlab) {
    ReleaseTree(BuildTree(4));
    ASSERT_GT(LiveSlabBytes(), 0U) << "the pool kept no slab";
    const long iBefore = SlabsAllocated();
    for (int i = 0; i < 2000; ++i) ReleaseTree(BuildTree(4));
    EXPECT_EQ(SlabsAllocated(), iBefore);
}

// 400,000 nodes take slabs of every size, tens of MiB of them.
TEST(PoolSlabs, LargeTreeGivesBackAllButTheFirstFewMiB) {
    const struct {
        const char* sWhat;
        bool bBuiltElsewhere;  // on a thread that ended before the tree is released here
    } aCases[] = {{"built here", false}, {"built on a thread that ended", true}};
    for (const auto& oCase : aCases) {
        SCOPED_TRACE(oCase.sWhat);
        XMLNode* pRoot = nullptr;
        if (oCase.bBuiltElsewhere)
            std::thread([&pRoot] { pRoot = BuildTree(400000); }).join();
        else
            pRoot = BuildTree(400000);
        ASSERT_GT(LiveSlabBytes(), 4 * kMostKeptBytes);
        ReleaseTree(pRoot);
        EXPECT_LE(LiveSlabBytes(), kMostKeptBytes);
        const long iBefore = SlabsAllocated();
        ReleaseTree(BuildTree(4));
        EXPECT_EQ(SlabsAllocated(), iBefore) << "a small tree after a large one took a slab";
    }
}

}  // namespace
