// SPDX-License-Identifier: MIT
// Which key a new child takes once the counter has moved (DeleteAll keeps it, walks and resets
// move it), what a walk then finds, and that a child whose key is reused is released.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "XMLreader.h"

namespace {

// Operations on a fresh root, one letter each (blanks ignored):
//   a  AddChildNode, naming the children c0, c1, ... in the order of the adds
//   f  GetFirstChild and n  GetNextChild: the name found, or "-" for null, goes to the trace
//   r  ResetNodeCntr,  R  ResetReading,  d  DeleteAll
struct KeyCase {
    const char* sOps;
    const char* sTrace;
    int iEntries;  // GetChildNodeCnt at the end
    int iLive;     // live nodes below the root at the end
};

const KeyCase kKeyCases[] = {
    {"aaa fnnn", "c0 c1 c2 -", 4, 3},
    // DeleteAll keeps the counter: the next child goes under key 3 and key 0 stays missing.
    {"aaa d a fn", "- -", 3, 1},
    {"aaa fnnn d a f", "c0 c1 c2 - -", 2, 1},
    {"a fnn d n", "c0 - - -", 1, 0},
    {"fnn d a f", "- - - -", 2, 1},
    {"aa dd f", "-", 1, 0},
    // Rewinding before or after DeleteAll brings the keys back to 0.
    {"aa r d a fn", "c2 -", 2, 1},
    {"aa d r aa fnn", "c2 c3 -", 3, 2},
    // Keys 0..2 added after key 3: the walk still goes in key order.
    {"aaa d a r aaa fnnnn", "c4 c5 c6 c3 -", 5, 4},
    // A reused key replaces the child there, which is released.
    {"aaa d a r aaaa fnnnn", "c4 c5 c6 c7 -", 5, 4},
    {"aaa r a fnnn", "c3 c1 c2 -", 4, 3},
    {"aaa f a fnnn", "c0 c0 c3 c2 -", 4, 3},
    {"aa fnn R a fnn", "c0 c1 - c2 c1 -", 3, 2},
    {"f r a fn", "- c0 -", 2, 1},
    // ResetReading leaves alone a node whose entries are all null.
    {"f R n", "- -", 2, 0},
};

TEST(NodeKeys, SequencesOfAddsWalksResetsAndDeletes) {
    for (const KeyCase& oCase : kKeyCases) {
        SCOPED_TRACE(std::string("ops \"") + oCase.sOps + "\"");
        const int iBefore = XMLNode::GetObjectCnt();
        XMLNode* pRoot = new XMLNode("r", nullptr);
        int iAdds = 0;
        std::string sTrace;
        auto Trace = [&sTrace](XMLNode* pFound) {
            if (!sTrace.empty()) sTrace += ' ';
            sTrace += pFound != nullptr ? pFound->GetNodeName() : "-";
        };
        for (const char* p = oCase.sOps; *p != '\0'; ++p) {
            switch (*p) {
                case 'a': pRoot->AddChildNode("c" + std::to_string(iAdds++)); break;
                case 'f': Trace(pRoot->GetFirstChild()); break;
                case 'n': Trace(pRoot->GetNextChild()); break;
                case 'r': pRoot->ResetNodeCntr(); break;
                case 'R': pRoot->ResetReading(); break;
                case 'd': pRoot->DeleteAll(); break;
                default: break;
            }
        }
        EXPECT_EQ(sTrace, oCase.sTrace);
        EXPECT_EQ(pRoot->GetChildNodeCnt(), oCase.iEntries);
        EXPECT_EQ(XMLNode::GetObjectCnt() - iBefore - 1, oCase.iLive);
        pRoot->DeleteAll();
        delete pRoot;
        EXPECT_EQ(XMLNode::GetObjectCnt(), iBefore);
    }
}

TEST(NodeKeys, ReplacedChildIsReleasedWithItsSubtree) {
    XMLNode* pRoot = new XMLNode("r", nullptr);
    XMLNode* pOld = pRoot->AddChildNode("old");
    pOld->AddElementVal("phone", "1");
    pOld->AddChildNode("g1")->AddChildNode("gg");
    pOld->AddChildNode("g2");
    XMLNode* pKept = pRoot->AddChildNode("kept");
    const int iBefore = XMLNode::GetObjectCnt();

    pRoot->ResetNodeCntr();
    XMLNode* pNew = pRoot->AddChildNode("new");
    EXPECT_EQ(XMLNode::GetObjectCnt(), iBefore - 4 + 1);
    EXPECT_EQ(pRoot->GetFirstChild(), pNew);
    EXPECT_EQ(pRoot->GetNextChild(), pKept);
    EXPECT_EQ(pRoot->GetNextChild(), nullptr);
    pRoot->DeleteAll();
    delete pRoot;
}

// Resetting and releasing must not use the call stack for depth: a chain of a million nodes.
TEST(NodeKeys, MillionDeepChainResetsAndReleases) {
    constexpr int kDepth = 1000000;
    const int iBefore = XMLNode::GetObjectCnt();
    XMLNode* pRoot = new XMLNode("n", nullptr);
    XMLNode* pMiddle = nullptr;
    XMLNode* pNode = pRoot;
    for (int i = 1; i < kDepth; ++i) {
        pNode = pNode->AddChildNode("n");
        if (i == kDepth / 2) pMiddle = pNode;
    }
    ASSERT_NE(pMiddle, nullptr);
    XMLNode* pLeaf = pNode;
    XMLNode* pAboveLeaf = pLeaf->GetParentNode();
    XMLNode* pBelowMiddle = pMiddle->GetFirstChild();
    ASSERT_EQ(XMLNode::GetObjectCnt(), iBefore + kDepth);

    // Push counters past the child, so that only ResetReading can bring them back.
    EXPECT_EQ(pMiddle->GetNextChild(), nullptr);
    EXPECT_EQ(pAboveLeaf->GetNextChild(), nullptr);
    EXPECT_EQ(pLeaf->GetFirstChild(), nullptr);
    pRoot->ResetReading();
    EXPECT_EQ(pMiddle->GetNextChild(), pBelowMiddle);
    EXPECT_EQ(pAboveLeaf->GetNextChild(), pLeaf);

    pRoot->DeleteAll();
    EXPECT_EQ(XMLNode::GetObjectCnt(), iBefore + 1);
    EXPECT_EQ(pRoot->GetChildNodeCnt(), 0);
    delete pRoot;
}

}  // namespace
