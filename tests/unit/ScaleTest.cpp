// SPDX-License-Identifier: MIT
// Documents far larger than the other tests use: a million children, lines of 64 MiB, 300,000
// element names in one node, and a large file cut off in the middle. Correctness only.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "XMLreader.h"

namespace {

using xmltest::CapturedRead;
using xmltest::DescribeTree;
using xmltest::kFail;
using xmltest::kOk;

// Releases a tree built without a reader.
struct TreeDeleter {
    void operator()(XMLNode* pRoot) const {
        pRoot->DeleteAll();
        delete pRoot;
    }
};
using OwnedTree = std::unique_ptr<XMLNode, TreeDeleter>;

// Where two strings first differ, or npos: a failure then names an offset instead of printing
// 64 MiB.
std::size_t FirstDifference(const std::string& sActual, const std::string& sExpected) {
    if (sActual == sExpected) return std::string::npos;
    const std::size_t iCommon = std::min(sActual.size(), sExpected.size());
    const auto oDiff =
        std::mismatch(sActual.begin(), sActual.begin() + static_cast<std::ptrdiff_t>(iCommon), sExpected.begin());
    return static_cast<std::size_t>(oDiff.first - sActual.begin());
}

// Bytes that may stand in a name or a value. The period, 89, is prime: no buffer size is a
// multiple of it, so a block lost, doubled or shifted shows as a difference.
std::string Pattern(std::size_t iLen) {
    static const std::string sAlphabet = [] {
        std::string s;
        for (char c = '!'; c <= '~'; ++c)
            if (c != '<' && c != '>') s += c;
        return s.substr(0, 89);
    }();
    std::string sText;
    sText.reserve(iLen);
    while (sText.size() < iLen) sText.append(sAlphabet, 0, std::min(sAlphabet.size(), iLen - sText.size()));
    return sText;
}

TEST(Scale, MillionChildrenOfTheRoot) {
    constexpr int kChildren = 1000000;
    xmltest::TempDir oDir;
    {
        std::string sDoc = "<r>\n";
        sDoc.reserve(40U * kChildren);
        for (int i = 0; i < kChildren; ++i) {
            const std::string sNum = std::to_string(i);
            sDoc += "<c" + sNum + ">\n<phone>" + sNum + "</phone>\n</c>\n";
        }
        sDoc += "</r>\n";
        xmltest::WriteFile(oDir.File("doc.xml"), sDoc);
    }
    const int iBefore = XMLNode::GetObjectCnt();
    CapturedRead oRead(oDir.File("doc.xml"));
    ASSERT_EQ(oRead.Message(), kOk);
    XMLNode* pRoot = oRead.Root();
    ASSERT_NE(pRoot, nullptr);
    EXPECT_EQ(XMLNode::GetObjectCnt(), iBefore + 1 + kChildren);
    EXPECT_EQ(pRoot->GetChildNodeCnt(), kChildren);

    std::vector<XMLNode*> vChildren;
    vChildren.reserve(kChildren);
    for (XMLNode* pChild = pRoot->GetFirstChild(); pChild != nullptr; pChild = pRoot->GetNextChild()) {
        const int i = static_cast<int>(vChildren.size());
        ASSERT_LT(i, kChildren);
        const std::string sNum = std::to_string(i);
        ASSERT_EQ(pChild->GetNodeName(), "c" + sNum);
        ASSERT_EQ(pChild->GetElementValue("phone"), sNum) << "child " << i;
        ASSERT_EQ(pChild->GetParentNode(), pRoot) << "child " << i;
        vChildren.push_back(pChild);
    }
    EXPECT_EQ(static_cast<int>(vChildren.size()), kChildren);
    EXPECT_EQ(pRoot->GetChildNodeCnt(), kChildren + 1) << "the walk leaves one null entry";
    EXPECT_EQ(pRoot->GetNextChild(), nullptr);
    EXPECT_EQ(pRoot->GetChildNodeCnt(), kChildren + 2);

    // A second walk after ResetReading finds the same nodes, and passes over the null entries.
    oRead.Reader().ResetReading();
    for (std::size_t i = 0; i < vChildren.size(); ++i) ASSERT_EQ(pRoot->GetNextChild(), vChildren[i]) << "child " << i;
    EXPECT_EQ(pRoot->GetNextChild(), nullptr);
    EXPECT_EQ(pRoot->GetNextChild(), nullptr);
    EXPECT_EQ(pRoot->GetChildNodeCnt(), kChildren + 2);

    oRead.Reader().DeleteAll();
    EXPECT_EQ(XMLNode::GetObjectCnt(), iBefore + 1);
    EXPECT_EQ(pRoot->GetChildNodeCnt(), 0);
    EXPECT_EQ(oRead.Root(), pRoot);
    oRead.Release();
    EXPECT_EQ(XMLNode::GetObjectCnt(), iBefore);
}

// One line of 64 MiB, read back whole wherever it stands: a value, a name, the last line.
TEST(Scale, LinesOf64MiBAreReadWhole) {
    constexpr std::size_t kLen = 64U << 20;
    const std::string sBig = Pattern(kLen);
    const std::string sBigName = "n" + sBig;  // a name must not start with '/', '!' or '?'
    auto Check = [](const char* sWhat, const std::string& sContent, bool bOk, int iNodes,
                    const std::function<std::string(XMLNode&)>& ReadBack, const std::string& sExpected) {
        SCOPED_TRACE(sWhat);
        xmltest::TempDir oDir;
        xmltest::WriteFile(oDir.File("doc.xml"), sContent);
        const int iBefore = XMLNode::GetObjectCnt();
        CapturedRead oRead(oDir.File("doc.xml"));
        EXPECT_EQ(oRead.Message(), bOk ? kOk : kFail);
        EXPECT_EQ(XMLNode::GetObjectCnt(), iBefore + iNodes);
        ASSERT_NE(oRead.Root(), nullptr);
        const std::string sActual = ReadBack(*oRead.Root());
        EXPECT_EQ(sActual.size(), sExpected.size());
        EXPECT_EQ(FirstDifference(sActual, sExpected), std::string::npos);
    };
    auto ValueOf = [](std::string sName) { return [sName](XMLNode& rRoot) { return rRoot.GetElementValue(sName); }; };
    auto FirstChildName = [](XMLNode& rRoot) {
        XMLNode* pChild = rRoot.GetFirstChild();
        return pChild != nullptr ? pChild->GetNodeName() : std::string("(no child)");
    };

    Check("value of a whole element", "<r>\n<k>" + sBig + "</k>\n</r>\n", true, 1, ValueOf("k"), sBig);
    Check("value on the last line, without line feed", "<r>\n\t<k>" + sBig + "</k>", false, 1, ValueOf("k"), sBig);
    Check("name of an opening tag", "<r>\n<" + sBigName + " id='1'>\n</n>\n</r>\n", true, 2, FirstChildName, sBigName);
    Check("name of a whole element", "<r>\n<" + sBigName + ">v</n>\n</r>\n", true, 1, ValueOf(sBigName), "v");
}

// 300,000 names in one node, filled by the reader and by AddElementVal: every value reads back,
// replacements (longer, or empty) win, and near misses read as "".
TEST(Scale, ThreeHundredThousandElementNames) {
    constexpr int kNames = 300000;
    // Lengths 2 to 30: short and long names both.
    auto Name = [](int i) { return "e" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 23), '_'); };
    auto Value = [](int i, bool bReplaced) {
        if (!bReplaced) return "v" + std::to_string(i);
        if (i % 2 == 0) return std::string();
        return std::string(40, static_cast<char>('a' + i % 26)) + std::to_string(i);
    };
    auto Replaced = [](int i) { return i % 3 == 0; };

    auto CheckValues = [&](XMLNode& rNode) {
        for (int i = 0; i < kNames; ++i) ASSERT_EQ(rNode.GetElementValue(Name(i)), Value(i, Replaced(i))) << Name(i);
        EXPECT_EQ(rNode.GetElementValue(Name(kNames)), "");
        EXPECT_EQ(rNode.GetElementValue("e"), "");
        EXPECT_EQ(rNode.GetElementValue(Name(5) + "_"), "");
        EXPECT_EQ(rNode.GetElementValue(Name(22).substr(1)), "");
        rNode.DeleteAll();
        for (int i = 0; i < kNames; i += 997) ASSERT_EQ(rNode.GetElementValue(Name(i)), "") << Name(i);
    };

    {
        SCOPED_TRACE("read from a file");
        xmltest::TempDir oDir;
        std::string sDoc = "<r>\n";
        for (int i = 0; i < kNames; ++i) sDoc += "<" + Name(i) + ">" + Value(i, false) + "</" + Name(i) + ">\n";
        for (int i = 0; i < kNames; ++i)
            if (Replaced(i)) sDoc += "\t<" + Name(i) + ">" + Value(i, true) + "</x>\n";
        sDoc += "</r>\n";
        xmltest::WriteFile(oDir.File("doc.xml"), sDoc);
        const int iBefore = XMLNode::GetObjectCnt();
        CapturedRead oRead(oDir.File("doc.xml"));
        ASSERT_EQ(oRead.Message(), kOk);
        ASSERT_NE(oRead.Root(), nullptr);
        EXPECT_EQ(XMLNode::GetObjectCnt(), iBefore + 1);
        CheckValues(*oRead.Root());
    }
    {
        SCOPED_TRACE("AddElementVal");
        OwnedTree pNode(new XMLNode("r", nullptr));
        for (int i = 0; i < kNames; ++i) pNode->AddElementVal(Name(i), Value(i, false));
        for (int i = 0; i < kNames; ++i)
            if (Replaced(i)) pNode->AddElementVal(Name(i), Value(i, true));
        CheckValues(*pNode);
    }
}

// A file of a few hundred kilobytes cut at each point of its last contact. Elements left open
// keep the tree as far as it was built; a last line left blank (the cut fell inside the
// indentation) is a rejected line and leaves the bare root; a cut inside the root's closing tag
// still closes the root.
TEST(Scale, LargeFileCutShort) {
    constexpr int kContacts = 30000;
    std::string sHead = "<?xml version=\"1.0\"?>\n<contacts>\n";
    for (int i = 0; i < kContacts; ++i) {
        const std::string sNum = std::to_string(i);
        sHead += "\t<c" + sNum + " id=\"" + sNum + "\">\n\t\t<phone>" + sNum + "</phone>\n\t</c" + sNum + ">\n";
    }
    const std::string sLast = "\t<last id=\"7\">\n\t\t<phone>12-34</phone>\n\t</last>\n</contacts>\n";
    constexpr int kN = kContacts;

    const struct {
        std::string sKept;  // what is left of sLast
        bool bOk;
        int iChildren;          // children of the root a walk finds
        std::string sLastTree;  // DescribeTree of the last of them, "null" when there is none
        std::string sLastPhone;
        int iLive;
    } aCases[] = {
        {"\t<la", false, kN + 1, "la", "", kN + 2},
        {"\t<last id=\"7", false, kN + 1, "last", "", kN + 2},
        {"\t<last id=\"7\">", false, kN + 1, "last", "", kN + 2},
        {"\t<last id=\"7\">\n", false, kN + 1, "last", "", kN + 2},
        {"\t<last id=\"7\">\n\t", false, 0, "null", "", 1},
        {"\t<last id=\"7\">\n\t\t<pho", false, kN + 1, "last(pho)", "", kN + 3},
        {"\t<last id=\"7\">\n\t\t<phone>12-", false, kN + 1, "last(phone)", "", kN + 3},
        {"\t<last id=\"7\">\n\t\t<phone>12-34</ph", false, kN + 1, "last", "12-34", kN + 2},
        {"\t<last id=\"7\">\n\t\t<phone>12-34</phone>\n", false, kN + 1, "last", "12-34", kN + 2},
        {"\t<last id=\"7\">\n\t\t<phone>12-34</phone>\n\t</la", false, kN + 1, "last", "12-34", kN + 2},
        {"\t<last id=\"7\">\n\t\t<phone>12-34</phone>\n\t</last>\n", false, kN + 1, "last", "12-34", kN + 2},
        {"\t<last id=\"7\">\n\t\t<phone>12-34</phone>\n\t</last>\n<", false, kN + 2, "", "", kN + 3},
        {"\t<last id=\"7\">\n\t\t<phone>12-34</phone>\n\t</last>\n</cont", true, kN + 1, "last", "12-34", kN + 2},
    };
    for (const auto& oCase : aCases) {
        SCOPED_TRACE("cut after \"" + oCase.sKept + "\"");
        ASSERT_EQ(sLast.compare(0, oCase.sKept.size(), oCase.sKept), 0) << "not a cut of the last contact";
        xmltest::TempDir oDir;
        xmltest::WriteFile(oDir.File("doc.xml"), sHead + oCase.sKept);
        const int iBefore = XMLNode::GetObjectCnt();
        CapturedRead oRead(oDir.File("doc.xml"));
        EXPECT_EQ(oRead.Message(), oCase.bOk ? kOk : kFail);
        EXPECT_EQ(XMLNode::GetObjectCnt() - iBefore, oCase.iLive);
        ASSERT_NE(oRead.Root(), nullptr);
        EXPECT_EQ(oRead.Root()->GetNodeName(), "contacts");

        int iChildren = 0;
        XMLNode* pLast = nullptr;
        for (XMLNode* pChild = oRead.Root()->GetFirstChild(); pChild != nullptr;
             pChild = oRead.Root()->GetNextChild()) {
            if (iChildren < kN) {
                const std::string sNum = std::to_string(iChildren);
                ASSERT_EQ(pChild->GetNodeName(), "c" + sNum);
                ASSERT_EQ(pChild->GetElementValue("phone"), sNum);
            }
            ++iChildren;
            pLast = pChild;
        }
        EXPECT_EQ(iChildren, oCase.iChildren);
        EXPECT_EQ(DescribeTree(pLast), oCase.sLastTree);
        if (pLast != nullptr) {
            EXPECT_EQ(pLast->GetElementValue("phone"), oCase.sLastPhone);
        }
    }
}

}  // namespace
