// SPDX-License-Identifier: MIT
// Readers on several threads at once: each thread reads files of its own and checks the trees,
// hands every other reader to the next thread, which checks it again and releases it there, and
// keeps a few readers alive past its own end. Once the threads have joined, the live count must
// be exact. The tsan preset runs this under ThreadSanitizer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

constexpr std::size_t kThreads = 4;
constexpr std::size_t kFilesPerThread = 3;
constexpr std::size_t kReadsPerThread = 24;

// A generated file and what reading it must give.
struct Document {
    std::string sPath;
    std::string sTree;                 // DescribeTree's form
    std::vector<std::string> vPhones;  // of the root's children, in order
    int iNodes = 0;
};

// Names short and long (those past 16 bytes are stored in full) and one of each thread's own,
// so that threads meet names both new and known to the others.
Document WriteDocument(const xmltest::TempDir& oDir, std::size_t iThread, std::size_t iFile) {
    Document oDoc;
    oDoc.sPath = oDir.File("t" + std::to_string(iThread) + "-" + std::to_string(iFile) + ".xml");
    const std::string sOwn = "own" + std::to_string(iThread);
    const char* const aKinds[] = {"person", "company", "a-contact-with-a-long-name"};
    std::string sText = "<?xml version=\"1.0\"?>\n<book>\n";
    oDoc.sTree = "book(";
    oDoc.iNodes = 1;
    const int iChildren = 400 + 100 * static_cast<int>(iFile);
    for (int i = 0; i < iChildren; ++i) {
        const std::string sKind = i % 7 == 6 ? sOwn : aKinds[i % 3];
        const std::string sPhone = std::to_string(iThread) + "-" + std::to_string(iFile) + "-" + std::to_string(i);
        sText += "  <" + sKind + ">\n    <name>N" + std::to_string(i) + "</name>\n";
        sText += "    <phone>" + sPhone + "</phone>\n";
        oDoc.sTree += (i == 0 ? "" : ",") + sKind;
        ++oDoc.iNodes;
        if (i % 5 == 0) {
            sText += "    <address>\n      <city>C" + std::to_string(i) + "</city>\n";
            sText += "      <" + sOwn + "-note>x</" + sOwn + "-note>\n    </address>\n";
            oDoc.sTree += "(address)";
            ++oDoc.iNodes;
        }
        sText += "  </" + sKind + ">\n";
        oDoc.vPhones.push_back(sPhone);
    }
    sText += "</book>\n";
    oDoc.sTree += ")";
    xmltest::WriteFile(oDoc.sPath, sText);
    return oDoc;
}

bool TreeIsRight(XMLRdr& rReader, const Document& rDoc) {
    XMLNode* pRoot = rReader.GetRootNode();
    if (pRoot == nullptr) return false;
    std::size_t i = 0;
    for (XMLNode* pChild = pRoot->GetFirstChild(); pChild != nullptr; pChild = pRoot->GetNextChild(), ++i)
        if (i >= rDoc.vPhones.size() || pChild->GetElementValue("phone") != rDoc.vPhones[i]) return false;
    const bool bRight = i == rDoc.vPhones.size() && xmltest::DescribeTree(pRoot) == rDoc.sTree;
    rReader.ResetReading();
    return bRight;
}

struct Handed {
    std::unique_ptr<XMLRdr> pReader;
    const Document* pDoc;
};

// The readers handed to one thread.
class Inbox {
public:
    void Put(Handed oHanded) {
        const std::lock_guard<std::mutex> oGuard(oLock);
        dqHanded.push_back(std::move(oHanded));
    }
    std::deque<Handed> TakeAll() {
        const std::lock_guard<std::mutex> oGuard(oLock);
        return std::move(dqHanded);
    }

private:
    std::mutex oLock;
    std::deque<Handed> dqHanded;
};

// Descriptor 1 points at /dev/null meanwhile: every reader writes its message there.
class QuietStdout {
public:
    QuietStdout() : iSaved(dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        const int iNull = open("/dev/null", O_WRONLY);
        dup2(iNull, STDOUT_FILENO);
        close(iNull);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(iSaved, STDOUT_FILENO);
        close(iSaved);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int iSaved;
};

TEST(ThreadStress, ReadersOnManyThreadsHandedAcrossAndCounted) {
    xmltest::TempDir oDir;
    std::vector<std::vector<Document>> vDocs(kThreads);
    for (std::size_t t = 0; t < kThreads; ++t)
        for (std::size_t f = 0; f < kFilesPerThread; ++f) vDocs[t].push_back(WriteDocument(oDir, t, f));

    const int iBefore = XMLNode::GetObjectCnt();
    std::vector<Inbox> vInboxes(kThreads);
    std::atomic<int> iWrong{0};
    std::atomic<std::size_t> iStillHanding{kThreads};
    std::mutex oKeptLock;
    std::vector<Handed> vKept;  // outlive the threads that built them

    auto Release = [&](std::deque<Handed> dqHanded) {
        for (Handed& rHanded : dqHanded) {
            if (!TreeIsRight(*rHanded.pReader, *rHanded.pDoc)) ++iWrong;
            rHanded.pReader.reset();
        }
    };
    auto Work = [&](std::size_t iThread) {
        std::deque<Handed> dqOwn;
        for (std::size_t r = 0; r < kReadsPerThread; ++r) {
            const Document& rDoc = vDocs[iThread][r % kFilesPerThread];
            Handed oRead{std::make_unique<XMLRdr>(rDoc.sPath), &rDoc};
            if (!TreeIsRight(*oRead.pReader, rDoc)) ++iWrong;
            if (r % 2 == 0) {
                vInboxes[(iThread + 1) % kThreads].Put(std::move(oRead));
            } else {
                dqOwn.push_back(std::move(oRead));
                if (dqOwn.size() > 3) {
                    dqOwn.front().pReader.reset();
                    dqOwn.pop_front();
                }
            }
            Release(vInboxes[iThread].TakeAll());
        }
        --iStillHanding;
        while (iStillHanding.load() > 0) std::this_thread::yield();
        Release(vInboxes[iThread].TakeAll());
        const std::lock_guard<std::mutex> oGuard(oKeptLock);
        for (Handed& rHanded : dqOwn) vKept.push_back(std::move(rHanded));
    };

    {
        const QuietStdout oQuiet;
        std::vector<std::thread> vThreads;
        vThreads.reserve(kThreads);
        for (std::size_t t = 0; t < kThreads; ++t) vThreads.emplace_back(Work, t);
        for (std::thread& rThread : vThreads) rThread.join();

        EXPECT_EQ(iWrong.load(), 0) << "trees that differ from their file";
        int iKeptNodes = 0;
        for (const Handed& rHanded : vKept) iKeptNodes += rHanded.pDoc->iNodes;
        EXPECT_EQ(XMLNode::GetObjectCnt(), iBefore + iKeptNodes) << "the kept trees' nodes";
        for (Handed& rHanded : vKept) {
            if (!TreeIsRight(*rHanded.pReader, *rHanded.pDoc)) ++iWrong;
            rHanded.pReader.reset();
        }
    }
    EXPECT_EQ(iWrong.load(), 0) << "kept trees that differ from their file";
    EXPECT_EQ(XMLNode::GetObjectCnt(), iBefore);
}

}  // namespace
