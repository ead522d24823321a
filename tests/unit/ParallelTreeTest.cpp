// SPDX-License-Identifier: MIT
// XMLRdr's read of a regular file on several threads against its read on one: the tree (names,
// values, children in key order, every counter), the status, error line and error text, and the
// nodes alive, with chunks of a few bytes, so that every kind of rejected line, elements left
// open, long lines and values of elements that span chunks fall on every chunk's edge, at 2 to
// 8 threads; then generated documents. The tsan preset runs these under ThreadSanitizer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "XMLreader.h"
#include "common/Descriptor.h"
#include "tree/ParallelTree.h"

namespace {

using xmlreader::detail::Descriptor;

// The tree with its counters: each node as NAME{values}[count](children), then, once the whole
// tree is described, the child each node's counter stands at (GetNextChild moves it, so this
// comes last and goes the same way for both trees); with bResetFirst, where they stand after
// ResetReading instead, which relies on each node's record of whether counters below it moved.
std::string Described(XMLNode* pRoot, bool bResetFirst) {
    if (pRoot == nullptr) return "null";
    std::string sText;
    std::vector<XMLNode*> vOrder;
    std::vector<std::pair<const XMLNode*, std::size_t>> vStack{{pRoot, 0}};
    while (!vStack.empty()) {
        auto& [pNode, iNext] = vStack.back();
        if (iNext == 0) {
            sText += pNode->GetNodeName() + "{";
            for (const auto& [sName, sValue] : pNode->GetElementVals()) sText += sName + "=" + sValue + ";";
            sText += "}[" + std::to_string(pNode->GetChildNodeCnt()) + "](";
            vOrder.push_back(const_cast<XMLNode*>(pNode));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
        }
        const std::vector<const XMLNode*> vChildren = pNode->GetChildNodes();
        if (iNext < vChildren.size()) {
            const XMLNode* pChild = vChildren[iNext++];
            vStack.emplace_back(pChild, 0);
        } else {
            sText += ")";
            vStack.pop_back();
        }
    }
    if (bResetFirst) pRoot->ResetReading();
    sText += bResetFirst ? " after ResetReading:" : " counters:";
    for (XMLNode* pNode : vOrder) {
        const XMLNode* pAt = pNode->GetNextChild();
        sText += pAt == nullptr ? " -" : " " + pAt->GetNodeName();
    }
    return sText;
}

struct Outcome {
    std::string sTree;
    XMLRdr::Status eStatus;
    int iErrorLine;
    std::string sErrorText;
    int iNodes;

    bool operator==(const Outcome& rOther) const {
        return sTree == rOther.sTree && eStatus == rOther.eStatus && iErrorLine == rOther.iErrorLine &&
               sErrorText == rOther.sErrorText && iNodes == rOther.iNodes;
    }
};

[[maybe_unused]] void PrintTo(const Outcome& rOutcome, std::ostream* pOut) {
    *pOut << XMLRdr::GetStatusName(rOutcome.eStatus) << " line " << rOutcome.iErrorLine << " '" << rOutcome.sErrorText
          << "' nodes " << rOutcome.iNodes << " tree " << rOutcome.sTree;
}

// Read twice: once for the tree as read, once for the tree after ResetReading.
Outcome ReadOn(const std::string& sFile, int iThreads) {
    Outcome oOutcome{};
    for (const bool bResetFirst : {false, true}) {
        const Descriptor oFile(open(sFile.c_str(), O_RDONLY | O_CLOEXEC));
        const int iBefore = XMLNode::GetObjectCnt();
        const XMLRdr oReader = XMLRdr::FromDescriptor(oFile.Get(), XMLRdr::ReadOptions{false, iThreads});
        oOutcome.iNodes = XMLNode::GetObjectCnt() - iBefore;
        oOutcome.sTree += Described(oReader.GetRootNode(), bResetFirst);
        oOutcome.eStatus = oReader.GetStatus();
        oOutcome.iErrorLine = oReader.GetErrorLine();
        oOutcome.sErrorText = oReader.GetErrorText();
    }
    return oOutcome;
}

class ParallelTree : public testing::Test {
protected:
    void TearDown() override { xmlreader::detail::SetTreeChunkBytesForTests(0); }
    const xmltest::TempDir oDir;
};

// Each document at every chunk size from 1 byte to past its size, at 2, 3 and 8 threads.
TEST_F(ParallelTree, EveryChunkEdgeGivesTheOneThreadTree) {
    const std::string sLong(300, 'x');
    const std::vector<std::string> vDocuments = {
        "<r>\n<a>\n<p>1</p>\n</a>\n<b>\n<p>2</p>\n<q>3</q>\n</b>\n</r>\n",
        "<?xml version=\"1.0\"?>\n<!-- c -->\n<r>\n<v>1</v>\n<a>\n</a>\n<v>2</v>\n<w>3</w>\n</r>\n<!-- after -->\n",
        "<r>\n<a>\n<b>\n<c>\n<d>1</d>\n</c>\n<e>2</e>\n</b>\n<f>3</f>\n</a>\n<g>4</g>\n</r>",
        "<r>\n<a>\n<p>1</p>\n</a>\n\n<b>\n</b>\n</r>\n",        // a blank line
        "<r>\n<a>\n<p>1</p>\ntext\n</a>\n</r>\n",               // text
        std::string("<r>\n<a>\n<p>1\0</p>\n</a>\n</r>\n", 27),  // a zero byte
        "<r>\n<a>\n</a>\n</r>\n</r>\n",                         // a close after the root
        "<r>\n<a>\n</a>\n</r>\n<s>\n</s>\n",                    // a second root
        "<p>1</p>\n<r>\n</r>\n",                                // a value before the root
        "</r>\n<r>\n</r>\n",                                    // a close before the root
        "<r>\n<a>\n<p>1</p>\n<b>\n<q>2</q>\n",                  // left open
        "<r>\n<a>\n<" + sLong + ">" + sLong + "</" + sLong + ">\n</a>\n<" + sLong + ">\n",
        "<r>\r\n<a>\r\n<p>1</p>\r\n</a>\r\n</r>\r\n",
        "<r>\n<p>1</p>\n<p>2</p>\n<a>\n<p>3</p>\n<p>4</p>\n</a>\n<p>5</p>\n</r>\n",  // replaced values
        "\n<r>\n</r>\n",
        "",
    };
    for (std::size_t iDocument = 0; iDocument < vDocuments.size(); ++iDocument) {
        const std::string sFile = oDir.File("d" + std::to_string(iDocument) + ".xml");
        xmltest::WriteFile(sFile, vDocuments[iDocument]);
        const Outcome oOne = ReadOn(sFile, 1);
        for (std::size_t iChunk = 1; iChunk <= vDocuments[iDocument].size() + 1; ++iChunk) {
            xmlreader::detail::SetTreeChunkBytesForTests(iChunk);
            for (const int iThreads : {2, 3, 8})
                ASSERT_EQ(ReadOn(sFile, iThreads), oOne)
                    << "document " << iDocument << ", chunk " << iChunk << ", threads " << iThreads;
        }
    }
}

// Generated documents: records of values and nested children, values of the root between them,
// names and values of many sizes, and a tail that is whole, cut, rejected or left open.
TEST_F(ParallelTree, GeneratedDocumentsGiveTheOneThreadTree) {
    std::mt19937 oRandom(20270103);
    const auto Below = [&oRandom](unsigned iEnd) { return static_cast<unsigned>(oRandom() % iEnd); };
    const auto Name = [&] { return std::string(1 + Below(12), static_cast<char>('a' + Below(4))); };
    for (int iDocument = 0; iDocument < 120; ++iDocument) {
        std::vector<std::string> vLines = {"<root>"};
        int iDepth = 1;
        const unsigned iLines = 20 + Below(400);
        for (unsigned i = 0; i < iLines; ++i) {
            const unsigned iWhat = Below(10);
            if (iWhat < 4) {
                vLines.push_back("<" + Name() + ">" + std::string(Below(30), 'v') + "</x>");
            } else if (iWhat < 6 && iDepth < 12) {
                vLines.push_back("<" + Name() + ">");
                ++iDepth;
            } else if (iWhat < 8 && iDepth > 1) {
                vLines.emplace_back("</e>");
                --iDepth;
            } else if (iWhat == 8) {
                vLines.emplace_back("<!-- comment -->");
            }
        }
        switch (Below(4)) {
            case 0: break;  // left open
            case 1: vLines.emplace_back(Below(2) == 0 ? "" : "text"); break;
            default:
                while (iDepth-- > 0) vLines.emplace_back("</e>");
                break;
        }
        const std::string sText = xmltest::Lines(vLines);
        const std::string sFile = oDir.File("g.xml");
        xmltest::WriteFile(sFile, sText);
        const Outcome oOne = ReadOn(sFile, 1);
        for (int iTry = 0; iTry < 3; ++iTry) {
            const std::size_t iChunk = 1 + Below(static_cast<unsigned>(sText.size() / 2 + 1));
            const int iThreads = 2 + static_cast<int>(Below(7));
            xmlreader::detail::SetTreeChunkBytesForTests(iChunk);
            ASSERT_EQ(ReadOn(sFile, iThreads), oOne)
                << "document " << iDocument << ", chunk " << iChunk << ", threads " << iThreads;
        }
    }
}

// A pipe is read on one thread, as FromDescriptor reads it; so is a file of less than two chunks.
TEST_F(ParallelTree, WhatCannotBeCutIsReadOnOneThread) {
    const std::string sText = "<r>\n<a>\n<p>1</p>\n</a>\n</r>\n";
    int aPipe[2];
    ASSERT_EQ(pipe2(aPipe, O_CLOEXEC), 0);
    ASSERT_EQ(write(aPipe[1], sText.data(), sText.size()), static_cast<ssize_t>(sText.size()));
    close(aPipe[1]);
    {
        const XMLRdr oReader = XMLRdr::FromDescriptor(aPipe[0], XMLRdr::ReadOptions{false, 4});
        EXPECT_TRUE(oReader.IsOk());
        EXPECT_EQ(xmltest::DescribeTree(oReader.GetRootNode()), "r(a)");
    }
    close(aPipe[0]);
    const std::string sFile = oDir.File("small.xml");
    xmltest::WriteFile(sFile, sText);
    const XMLRdr oReader(sFile, XMLRdr::ReadOptions{false, 4});
    EXPECT_TRUE(oReader.IsOk());
    EXPECT_EQ(xmltest::DescribeTree(oReader.GetRootNode()), "r(a)");
}

}  // namespace
