// SPDX-License-Identifier: MIT
// Readers on several threads at once: each thread reads files of its own and checks the trees,
// hands every other reader to the next thread, which checks it again and releases it there, and
// keeps a few readers alive past its own end. Once the threads have joined, the live count must
// be exact. And many threads read one tree at once through its const members. The tsan preset
// runs this under ThreadSanitizer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

// ---- one tree, many readers ---------------------------------------------------------------

constexpr std::size_t kSharingThreads = 8;

// Records of a few values (small tables), and a few elements of hundreds of values (hashed
// tables, compacted by the read, so that the first lookups on them race to build the index),
// one of them holding a child between its values.
std::string SharedDocument() {
    std::string sText = "<shared>\n";
    for (int i = 0; i < 300; ++i) {
        sText += "  <person>\n    <name>N" + std::to_string(i) + "</name>\n";
        sText += "    <phone>" + std::to_string(1000 + i) + "</phone>\n";
        if (i % 10 == 0) sText += "    <address>\n      <city>C" + std::to_string(i) + "</city>\n    </address>\n";
        sText += "  </person>\n";
    }
    for (int iWide = 0; iWide < 4; ++iWide) {
        sText += "  <wide>\n";
        for (int i = 0; i < 600; ++i) {
            if (iWide == 0 && i == 300) sText += "    <inner>\n      <x>1</x>\n    </inner>\n";
            const std::string sName = (i % 2 == 0 ? "f" : "a-field-name-past-sixteen-bytes-") + std::to_string(i);
            sText += "    <" + sName + ">" + std::to_string(iWide) + "." + std::to_string(i) + "</" + sName + ">\n";
        }
        sText += "  </wide>\n";
    }
    return sText + "</shared>\n";
}

// What one reading thread saw, to be compared once all have joined.
struct SharedReading {
    std::string sText;  // WriteTree
    std::size_t iNodes = 0;
    std::size_t iFound = 0;
    std::size_t iWrong = 0;
};

// Every node in pre-order through GetChildNodes, with every stored name looked up (and names
// that are missing), checked against GetElementVals; then the whole tree written.
SharedReading ReadShared(const XMLNode* pRoot) {
    SharedReading oSeen;
    std::vector<const XMLNode*> vStack{pRoot};
    while (!vStack.empty()) {
        const XMLNode* pNode = vStack.back();
        vStack.pop_back();
        ++oSeen.iNodes;
        const std::vector<const XMLNode*> vChildren = pNode->GetChildNodes();
        if (static_cast<std::size_t>(pNode->GetChildNodeCnt()) != vChildren.size()) ++oSeen.iWrong;
        for (const XMLNode* pChild : vChildren) {
            if (pChild->GetParentNode() != pNode) ++oSeen.iWrong;
            vStack.push_back(pChild);
        }
        for (const auto& [sName, sValue] : pNode->GetElementVals()) {
            const std::optional<std::string_view> sFound = pNode->FindElementVal(sName);
            if (sFound == std::string_view(sValue))
                ++oSeen.iFound;
            else
                ++oSeen.iWrong;
            if (pNode->FindElementVal(sName + "~missing").has_value()) ++oSeen.iWrong;
        }
        if (pNode->FindElementVal(pNode->GetNodeName() + "-none").has_value()) ++oSeen.iWrong;
    }
    std::string sWhy;
    if (!pRoot->WriteTree(oSeen.sText, XMLNode::WriteOptions{}, sWhy)) ++oSeen.iWrong;
    return oSeen;
}

TEST(SharedTree, ManyThreadsReadOneTreeAtOnce) {
    const std::string sText = SharedDocument();
    for (int iRound = 0; iRound < 3; ++iRound) {  // each round a fresh tree, its indexes not yet built
        SCOPED_TRACE("round " + std::to_string(iRound));
        const XMLRdr oReader = XMLRdr::FromText(sText, XMLRdr::Options{false});
        ASSERT_TRUE(oReader.IsOk());
        const XMLNode* pRoot = oReader.GetRootNode();
        std::vector<SharedReading> vSeen(kSharingThreads);
        std::atomic<std::size_t> iWaiting{kSharingThreads};
        std::vector<std::thread> vThreads;
        vThreads.reserve(kSharingThreads);
        for (std::size_t t = 0; t < kSharingThreads; ++t) {
            vThreads.emplace_back([&, t] {
                --iWaiting;  // all start together, so that the first lookups meet
                while (iWaiting.load() > 0) std::this_thread::yield();
                vSeen[t] = ReadShared(pRoot);
            });
        }
        for (std::thread& rThread : vThreads) rThread.join();

        std::string sWant;
        std::string sWhy;
        ASSERT_TRUE(pRoot->WriteTree(sWant, XMLNode::WriteOptions{}, sWhy)) << sWhy;
        for (const SharedReading& rSeen : vSeen) {
            EXPECT_EQ(rSeen.iWrong, 0U);
            EXPECT_EQ(rSeen.iNodes, 1U + 300U + 30U + 4U + 1U);
            EXPECT_EQ(rSeen.iFound, 300U * 2 + 30U + 4U * 600 + 1U);
            EXPECT_TRUE(rSeen.sText == sWant) << "a thread wrote another text";
        }
    }
}

}  // namespace
