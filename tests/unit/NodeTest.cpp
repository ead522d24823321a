// SPDX-License-Identifier: MIT
// XMLNode on its own: building, walking, element values, resetting and releasing.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "XMLreader.h"

namespace {

// A root that is released, with its whole tree, at the end of each test.
class NodeTest : public testing::Test {
protected:
    ~NodeTest() override {
        pRoot->DeleteAll();
        delete pRoot;
    }
    XMLNode* pRoot = new XMLNode("r", nullptr);
};

TEST(NodeLifetime, ConstructionCountsAndKeepsNameAndParent) {
    const int iBefore = XMLNode::GetObjectCnt();
    XMLNode* pRoot = new XMLNode("root", nullptr);
    XMLNode* pLoose = new XMLNode("loose", pRoot);  // not entered in pRoot's table
    EXPECT_EQ(XMLNode::GetObjectCnt(), iBefore + 2);
    EXPECT_EQ(pRoot->GetNodeName(), "root");
    EXPECT_EQ(pRoot->GetParentNode(), nullptr);
    EXPECT_EQ(pLoose->GetParentNode(), pRoot);
    EXPECT_EQ(pRoot->GetChildNodeCnt(), 0);
    delete pLoose;
    delete pRoot;
    EXPECT_EQ(XMLNode::GetObjectCnt(), iBefore);
}

// The name storage switches form with the length; every length must come back byte for byte.
TEST(NodeLifetime, NamesOfAnyLengthAndBytesRoundTrip) {
    std::vector<std::string> vNames{"", std::string("a\0b", 3), "\r\t<>/ \xff"};
    for (std::size_t iLen : {1U, 9U, 10U, 11U, 12U, 14U, 15U, 16U, 17U, 31U, 32U, 254U, 255U, 256U, 257U, 65536U})
        vNames.push_back(std::string(iLen, static_cast<char>('a' + iLen % 26)));
    for (const std::string& sName : vNames) {
        SCOPED_TRACE("name length " + std::to_string(sName.size()));
        XMLNode* pRoot = new XMLNode(sName, nullptr);
        XMLNode* pChild = pRoot->AddChildNode(sName);
        EXPECT_EQ(pRoot->GetNodeName(), sName);
        EXPECT_EQ(pChild->GetNodeName(), sName);
        pRoot->DeleteAll();
        delete pRoot;
    }
}

TEST_F(NodeTest, ChildrenWithEqualNamesAreDistinctAndKeepTheirOrder) {
    const int iBefore = XMLNode::GetObjectCnt();
    XMLNode* aChild[3];
    for (XMLNode*& pChild : aChild) pChild = pRoot->AddChildNode("c");
    EXPECT_EQ(XMLNode::GetObjectCnt(), iBefore + 3);
    EXPECT_EQ(pRoot->GetChildNodeCnt(), 3);
    EXPECT_NE(aChild[0], aChild[1]);
    EXPECT_NE(aChild[1], aChild[2]);
    EXPECT_EQ(pRoot->GetFirstChild(), aChild[0]);
    EXPECT_EQ(pRoot->GetNextChild(), aChild[1]);
    EXPECT_EQ(pRoot->GetNextChild(), aChild[2]);
    for (XMLNode* pChild : aChild) {
        EXPECT_EQ(pChild->GetNodeName(), "c");
        EXPECT_EQ(pChild->GetParentNode(), pRoot);
    }
}

// Each read past the end leaves a null entry under the key it read.
TEST_F(NodeTest, WalkEndsInNullAndLeavesNullEntries) {
    XMLNode* pA = pRoot->AddChildNode("a");
    XMLNode* pB = pRoot->AddChildNode("b");
    XMLNode* pC = pRoot->AddChildNode("c");
    for (int iWalk = 0; iWalk < 2; ++iWalk) {
        SCOPED_TRACE("walk " + std::to_string(iWalk));
        EXPECT_EQ(pRoot->GetFirstChild(), pA);
        EXPECT_EQ(pRoot->GetNextChild(), pB);
        EXPECT_EQ(pRoot->GetNextChild(), pC);
        EXPECT_EQ(pRoot->GetNextChild(), nullptr);
        EXPECT_EQ(pRoot->GetChildNodeCnt(), 4);
    }
    EXPECT_EQ(pRoot->GetNextChild(), nullptr);
    EXPECT_EQ(pRoot->GetNextChild(), nullptr);
    EXPECT_EQ(pRoot->GetChildNodeCnt(), 6);
}

TEST_F(NodeTest, WalkOfNodeWithoutChildren) {
    EXPECT_EQ(pRoot->GetFirstChild(), nullptr);
    EXPECT_EQ(pRoot->GetChildNodeCnt(), 1);
    EXPECT_EQ(pRoot->GetFirstChild(), nullptr);
    EXPECT_EQ(pRoot->GetChildNodeCnt(), 1);
    EXPECT_EQ(pRoot->GetNextChild(), nullptr);  // counter was 1: key 1
    EXPECT_EQ(pRoot->GetChildNodeCnt(), 2);
}

TEST_F(NodeTest, NextChildAfterResetNodeCntrStartsAtKeyZero) {
    XMLNode* pA = pRoot->AddChildNode("a");
    XMLNode* pB = pRoot->AddChildNode("b");
    pRoot->ResetNodeCntr();  // as the reader does when it closes a node
    EXPECT_EQ(pRoot->GetNextChild(), pA);
    EXPECT_EQ(pRoot->GetNextChild(), pB);
    pRoot->ResetNodeCntr();  // in the middle of a walk
    EXPECT_EQ(pRoot->GetNextChild(), pA);
    EXPECT_EQ(pRoot->GetChildNodeCnt(), 2);
}

// Ten thousand children: the walk must keep insertion order across any growth of the table.
TEST_F(NodeTest, ManyChildrenWalkInOrder) {
    constexpr int kChildren = 10000;
    std::vector<XMLNode*> vChildren;
    vChildren.reserve(kChildren);
    for (int i = 0; i < kChildren; ++i) vChildren.push_back(pRoot->AddChildNode(std::to_string(i)));
    int iSeen = 0;
    for (XMLNode* pChild = pRoot->GetFirstChild(); pChild != nullptr; pChild = pRoot->GetNextChild()) {
        ASSERT_LT(iSeen, kChildren);
        ASSERT_EQ(pChild, vChildren[static_cast<std::size_t>(iSeen)]) << "at position " << iSeen;
        ++iSeen;
    }
    EXPECT_EQ(iSeen, kChildren);
    EXPECT_EQ(pRoot->GetChildNodeCnt(), kChildren + 1);
}

TEST_F(NodeTest, ElementValues) {
    EXPECT_EQ(pRoot->GetElementValue("phone"), "");
    EXPECT_EQ(pRoot->GetElementValue("phone"), "");  // a missed lookup still reads as empty
    pRoot->AddElementVal("phone", "1");
    EXPECT_EQ(pRoot->GetElementValue("phone"), "1");
    pRoot->AddElementVal("phone", "22");
    EXPECT_EQ(pRoot->GetElementValue("phone"), "22");
    pRoot->AddElementVal("Phone", "3");
    EXPECT_EQ(pRoot->GetElementValue("phone"), "22");
    EXPECT_EQ(pRoot->GetElementValue("Phone"), "3");
    EXPECT_EQ(pRoot->GetElementValue("PHONE"), "");
    pRoot->AddElementVal("", "empty name");
    pRoot->AddElementVal(std::string("k\0x", 3), std::string("v\0w", 3));
    EXPECT_EQ(pRoot->GetElementValue(""), "empty name");
    EXPECT_EQ(pRoot->GetElementValue(std::string("k\0x", 3)), std::string("v\0w", 3));
    EXPECT_EQ(pRoot->GetElementValue(std::string("k\0y", 3)), "");
    EXPECT_EQ(pRoot->GetElementValue("k"), "");
}

// Through a const node: a missing name is nullopt and an empty value is not, a replaced value
// is found as the new one, and no lookup stores anything.
TEST_F(NodeTest, ElementValuesFoundThroughAConstNode) {
    pRoot->AddElementVal("phone", "1");
    pRoot->AddElementVal("phone", "22");
    pRoot->AddElementVal("fax", "");
    pRoot->AddElementVal(std::string("k\0x", 3), "zero");
    const XMLNode* pConst = pRoot;
    EXPECT_EQ(pConst->FindElementVal("phone"), std::optional<std::string_view>("22"));
    EXPECT_EQ(pConst->FindElementVal("fax"), std::optional<std::string_view>(""));
    EXPECT_EQ(pConst->FindElementVal(std::string_view("k\0x", 3)), std::optional<std::string_view>("zero"));
    for (std::string_view sMissing : {"Phone", "", "k", "phone2"})
        EXPECT_EQ(pConst->FindElementVal(sMissing), std::nullopt) << sMissing;
    EXPECT_EQ(pConst->GetElementVals().size(), 3U);
}

// The table changes form past a few names: store, replace (longer, shorter, empty) and read
// back at sizes on both sides of that change, then again after DeleteAll emptied it.
TEST_F(NodeTest, ManyElementNamesStoreReplaceAndReadBack) {
    for (int iNames : {1, 2, 15, 16, 17, 18, 1000}) {
        SCOPED_TRACE(std::to_string(iNames) + " names");
        auto Name = [](int i) { return "name" + std::to_string(i); };
        auto Value = [](int i, int iRound) {
            if (i % 5 == 0 && iRound == 1) return std::string();
            return std::string(static_cast<std::size_t>(i % 40 + iRound * 7), static_cast<char>('a' + i % 26));
        };
        for (int iPass = 0; iPass < 2; ++iPass) {  // the second pass runs after DeleteAll
            for (int i = 0; i < iNames; ++i) pRoot->AddElementVal(Name(i), Value(i, 0));
            for (int i = 0; i < iNames; i += 3) pRoot->AddElementVal(Name(i), Value(i, 1));
            for (int i = 0; i < iNames; ++i)
                ASSERT_EQ(pRoot->GetElementValue(Name(i)), Value(i, i % 3 == 0 ? 1 : 0)) << Name(i);
            EXPECT_EQ(pRoot->GetElementValue("missing"), "");
            EXPECT_EQ(pRoot->GetElementValue(Name(iNames)), "");
            for (int i = 0; i < iNames; i += 15)
                ASSERT_EQ(pRoot->FindElementVal(Name(i)), "") << Name(i);  // stored empty
            EXPECT_EQ(pRoot->FindElementVal(Name(iNames)), std::nullopt);
            pRoot->DeleteAll();
            for (int i = 0; i < iNames; ++i) ASSERT_EQ(pRoot->GetElementValue(Name(i)), "") << Name(i);
        }
    }
}

// Common names are stored by a short id that every node shares, up to a limit on their number
// and length; the rest in full. Past both limits, in one node and in many, names must still
// store, replace and read back exactly.
TEST_F(NodeTest, ElementNamesPastTheSharedIdLimits) {
    std::vector<std::string> vNames;  // names that differ in one byte first, at every place
    for (std::size_t iLength = 1; iLength <= 17; ++iLength) {
        for (std::size_t iAt = 0; iAt < iLength; ++iAt) {
            vNames.emplace_back(iLength, 'm');
            vNames.back()[iAt] = 'X';
        }
    }
    for (int i = 0; i < 400; ++i) vNames.push_back("n" + std::to_string(i));
    for (std::size_t iLength : {15U, 16U, 17U, 200U}) vNames.emplace_back(iLength, 'L');
    auto Value = [](std::size_t i, int iRound) {
        return std::string(i % 7 + 3 * static_cast<std::size_t>(iRound), static_cast<char>('a' + i % 26));
    };
    std::vector<XMLNode*> vOwn;
    for (std::size_t i = 0; i < vNames.size(); ++i) {
        vOwn.push_back(pRoot->AddChildNode("c"));
        vOwn.back()->AddElementVal(vNames[i], Value(i, 0));
        pRoot->AddElementVal(vNames[i], Value(i, 0));
    }
    for (std::size_t i = 0; i < vNames.size(); i += 2) {
        vOwn[i]->AddElementVal(vNames[i], Value(i, 1));
        pRoot->AddElementVal(vNames[i], Value(i, 1));
    }
    for (std::size_t i = 0; i < vNames.size(); ++i) {
        const std::string sWant = Value(i, i % 2 == 0 ? 1 : 0);
        ASSERT_EQ(vOwn[i]->GetElementValue(vNames[i]), sWant) << vNames[i];
        ASSERT_EQ(pRoot->GetElementValue(vNames[i]), sWant) << vNames[i];
        ASSERT_EQ(vOwn[i]->GetElementValue(vNames[(i + 1) % vNames.size()]), "") << vNames[i];
        ASSERT_EQ(vOwn[i]->GetElementValue(std::string(vNames[i].size(), 'm')), "") << vNames[i];
    }
    EXPECT_EQ(pRoot->GetElementValue(std::string(18, 'L')), "");
    EXPECT_EQ(pRoot->GetElementValue("n400"), "");
}

// Builds r -> a(a1(a11), a2), b, c(c1) and walks parts of it, so that counters sit at odd places.
TEST_F(NodeTest, ResetReadingRewindsEveryNodeWithChildrenButNotLeaves) {
    XMLNode* pA = pRoot->AddChildNode("a");
    XMLNode* pA1 = pA->AddChildNode("a1");
    XMLNode* pA11 = pA1->AddChildNode("a11");
    pA->AddChildNode("a2");
    XMLNode* pB = pRoot->AddChildNode("b");
    XMLNode* pC = pRoot->AddChildNode("c");
    XMLNode* pC1 = pC->AddChildNode("c1");

    while (pRoot->GetNextChild() != nullptr) {}  // counter 3 to 4
    while (pA->GetNextChild() != nullptr) {}
    EXPECT_EQ(pA1->GetNextChild(), nullptr);  // counter 1 to 2
    EXPECT_EQ(pB->GetFirstChild(), nullptr);  // a walked leaf: counter 1, one null entry
    EXPECT_EQ(pC->GetFirstChild(), pC1);

    pRoot->ResetReading();
    EXPECT_EQ(pRoot->GetNextChild(), pA);
    EXPECT_EQ(pA->GetNextChild(), pA1);
    EXPECT_EQ(pA1->GetNextChild(), pA11);
    EXPECT_EQ(pC->GetNextChild(), pC1);
    // b kept counter 1: this reads key 1 and adds a second null entry.
    EXPECT_EQ(pB->GetNextChild(), nullptr);
    EXPECT_EQ(pB->GetChildNodeCnt(), 2);
}

TEST_F(NodeTest, ResetReadingOfNodeWithOnlyNullEntriesKeepsItsCounter) {
    EXPECT_EQ(pRoot->GetFirstChild(), nullptr);
    pRoot->ResetReading();
    EXPECT_EQ(pRoot->GetNextChild(), nullptr);
    EXPECT_EQ(pRoot->GetChildNodeCnt(), 2);
}

TEST_F(NodeTest, DeleteAllReleasesTheSubtreeAndKeepsTheNode) {
    XMLNode* pParent = new XMLNode("p", nullptr);
    pRoot->AddElementVal("phone", "1");
    XMLNode* pA = pRoot->AddChildNode("a");
    pA->AddElementVal("phone", "2");
    pA->AddChildNode("a1")->AddChildNode("a11")->AddElementVal("x", "y");
    pA->AddChildNode("a2");
    pRoot->AddChildNode("b");
    const int iBefore = XMLNode::GetObjectCnt();

    pRoot->DeleteAll();
    EXPECT_EQ(XMLNode::GetObjectCnt(), iBefore - 5);
    EXPECT_EQ(pRoot->GetChildNodeCnt(), 0);
    EXPECT_EQ(pRoot->GetElementValue("phone"), "");
    EXPECT_EQ(pRoot->GetNodeName(), "r");
    EXPECT_EQ(pRoot->GetParentNode(), nullptr);

    pRoot->DeleteAll();  // nothing left to release
    EXPECT_EQ(XMLNode::GetObjectCnt(), iBefore - 5);
    EXPECT_EQ(pRoot->GetChildNodeCnt(), 0);
    EXPECT_EQ(pRoot->GetFirstChild(), nullptr);

    // A node that is not a root keeps its parent.
    XMLNode* pChild = pParent->AddChildNode("c");
    pChild->AddChildNode("d");
    pChild->DeleteAll();
    EXPECT_EQ(pChild->GetParentNode(), pParent);
    EXPECT_EQ(pParent->GetFirstChild(), pChild);
    pParent->DeleteAll();
    delete pParent;
}

TEST_F(NodeTest, DeleteAllPassesOverNullEntriesOfAWalk) {
    pRoot->AddChildNode("a")->AddChildNode("a1");
    pRoot->AddChildNode("b");
    const int iBefore = XMLNode::GetObjectCnt();
    while (pRoot->GetNextChild() != nullptr) {}
    EXPECT_EQ(pRoot->GetNextChild(), nullptr);
    EXPECT_EQ(pRoot->GetChildNodeCnt(), 4);
    pRoot->DeleteAll();
    EXPECT_EQ(pRoot->GetChildNodeCnt(), 0);
    EXPECT_EQ(XMLNode::GetObjectCnt(), iBefore - 3);
}

TEST(NodeLifetime, RootWithSubtreeReleasedBringsTheCountBack) {
    const int iBefore = XMLNode::GetObjectCnt();
    XMLNode* pRoot = new XMLNode("r", nullptr);
    for (int i = 0; i < 10; ++i) {
        XMLNode* pChild = pRoot->AddChildNode("c");
        for (int j = 0; j < i; ++j) pChild->AddChildNode("g")->AddElementVal("phone", "1");
    }
    EXPECT_EQ(XMLNode::GetObjectCnt(), iBefore + 1 + 10 + 45);
    pRoot->DeleteAll();
    delete pRoot;
    EXPECT_EQ(XMLNode::GetObjectCnt(), iBefore);
}

}  // namespace

// Branching shapes for the walks of ResetReading and DeleteAll: live children with subtrees on
// both sides of a null entry, a leaf last, chains below, and counters left mid-walk.
TEST_F(NodeTest, ResetReadingAndDeleteAllOverBranchesChainsAndNullEntries) {
    const int iBefore = XMLNode::GetObjectCnt();
    std::vector<std::pair<XMLNode*, XMLNode*>> vInner;  // a node with children, and its key 0
    std::vector<XMLNode*> vBranches{pRoot};
    for (int iLevel = 0; iLevel < 3; ++iLevel) {
        std::vector<XMLNode*> vNext;
        for (XMLNode* pParent : vBranches) {
            // Under pParent: x, a null entry, y, and the leaf z; x and y head chains of four.
            for (const char* sName : {"x", "y"}) {
                XMLNode* pHead = pParent->AddChildNode(sName);
                if (*sName == 'x') {
                    vInner.emplace_back(pParent, pHead);
                    EXPECT_EQ(pParent->GetNextChild(), nullptr);
                }
                vNext.push_back(pHead);
                XMLNode* pChain = pHead;
                for (int i = 0; i < 4; ++i) {
                    XMLNode* pLink = pChain->AddChildNode("c");
                    if (i < 3 || iLevel == 2) vInner.emplace_back(pChain, pLink);
                    pChain = pLink;
                }
            }
            pParent->AddChildNode("z");
        }
        vBranches = vNext;
    }
    // Counters mid-walk down the first path, and a leaf walked once (it gets a null entry).
    XMLNode* pLeaf = pRoot;
    while (pLeaf->GetChildNodeCnt() != 0) pLeaf = pLeaf->GetFirstChild();
    EXPECT_EQ(pLeaf->GetNextChild(), nullptr);
    for (const auto& [pNode, pFirst] : vInner) pNode->GetNextChild();

    pRoot->ResetReading();
    for (const auto& [pNode, pFirst] : vInner) EXPECT_EQ(pNode->GetNextChild(), pFirst);
    // The leaf has no live child: its counter stays at 1, so key 1 is read and entered.
    EXPECT_EQ(pLeaf->GetNextChild(), nullptr);
    EXPECT_EQ(pLeaf->GetChildNodeCnt(), 2);

    // Once more from a node below the root, with the root's own walk left where it is.
    XMLNode* pX = vInner.front().second;
    XMLNode* pXFirst = pX->GetFirstChild();
    pX->GetNextChild();
    pX->ResetReading();
    EXPECT_EQ(pX->GetNextChild(), pXFirst);

    pRoot->DeleteAll();
    EXPECT_EQ(XMLNode::GetObjectCnt(), iBefore);
}

// Values of every size class, replaced by values of every other: short and long length
// prefixes, a table that grows, and one that outgrows its compact form in a replacement.
TEST_F(NodeTest, ElementValuesReplacedAcrossSizes) {
    const std::size_t aSizes[] = {0, 1, 254, 255, 256, 1000, 4000, 4096, 70000};
    for (std::size_t iFirst : aSizes) {
        for (std::size_t iSecond : aSizes) {
            XMLNode* pNode = pRoot->AddChildNode("n");
            pNode->AddElementVal("a", std::string(10, 'a'));
            pNode->AddElementVal("v", std::string(iFirst, 'x'));
            pNode->AddElementVal("b", std::string(20, 'b'));
            pNode->AddElementVal("v", std::string(iSecond, 'y'));
            EXPECT_EQ(pNode->GetElementValue("v"), std::string(iSecond, 'y')) << iFirst << " " << iSecond;
            EXPECT_EQ(pNode->GetElementValue("a"), std::string(10, 'a')) << iFirst << " " << iSecond;
            EXPECT_EQ(pNode->GetElementValue("b"), std::string(20, 'b')) << iFirst << " " << iSecond;
            EXPECT_EQ(pNode->GetElementValue("w"), "");
        }
    }
}
