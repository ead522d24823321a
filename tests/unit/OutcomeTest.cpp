// SPDX-License-Identifier: MIT
// Why and where a read failed: status, line and text, alike from a file and from text; quiet
// reading; the copies of a node's values and children.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "XMLreader.h"

namespace {

using Status = XMLRdr::Status;
using xmltest::DescribeTree;

// One input and the outcome both ways of reading must give. The text is a std::string because
// several rows hold zero bytes, which need an explicit length to get past the literal's first one.
struct OutcomeCase {
    const char* sWhat;
    std::string sText;
    Status eStatus;
    // Counted from 1. It stays 0 for Ok, where no line is to blame.
    int iLine;
    std::string sWords;  // GetErrorText()
};

std::string Big(std::size_t iBytes) { return std::string(iBytes, 'x'); }

const std::vector<OutcomeCase>& Cases() {
    static const std::vector<OutcomeCase> vCases = {
        {"empty input", "", Status::Ok, 0, ""},
        {"closed root", "<r>\n<a>v</a>\n</r>\n", Status::Ok, 0, ""},
        {"no final line feed", "<r>\n</r>", Status::Ok, 0, ""},
        {"declarations and comments only", "<?xml?>\n<!-- c -->\n", Status::Ok, 0, ""},
        {"comment after the root", "<r>\n</r>\n<!-- end -->\n", Status::Ok, 0, ""},
        {"root left open", "<r>\n<a>\n</a>\n", Status::LeftOpen, 1, "element 'r' is not closed"},
        {"innermost left open", "<r>\n<a>\n</a>\n<b x='1'>\n<c>v</c>\n", Status::LeftOpen, 4,
         "element 'b' is not closed"},
        {"left open on the last line, no line feed", "<r>\n<a>", Status::LeftOpen, 2, "element 'a' is not closed"},
        {"open name escaped", "<r>\n<a\\b\x01\x7f\r\n", Status::LeftOpen, 2,
         R"(element 'a\\b\x01\x7F\r' is not closed)"},
        {"long open name cut", "<" + Big(100) + ">\n", Status::LeftOpen, 1,
         "element '" + Big(64) + "...' is not closed"},
        {"empty line", "<r>\n\n</r>\n", Status::BlankLine, 2, "blank line"},
        {"blanks and tabs", "<r>\n<a>\n \t \n", Status::BlankLine, 3, "blank line"},
        {"blank first line", "\n<r>\n", Status::BlankLine, 1, "blank line"},
        {"carriage return alone is text", "<r>\r\n\r\n</r>\r\n", Status::Text, 2, "text outside a tag"},
        {"plain text", "<r>\nhello\n</r>\n", Status::Text, 2, "text outside a tag"},
        {"text after the root", "<r>\n</r>\nhello\n", Status::Text, 3, "text outside a tag"},
        {"closing tag first", "</r>\n", Status::NothingOpen, 1, "tag with no element open"},
        {"element first", "<?xml?>\n<k>v</k>\n", Status::NothingOpen, 2, "tag with no element open"},
        {"opening tag after the root", "<r>\n</r>\n<t>\n", Status::AfterRoot, 3,
         "tag after the root element was closed"},
        {"closing tag after the root", "<r>\n</r>\n</r>\n", Status::AfterRoot, 3,
         "tag after the root element was closed"},
        {"element after the root", "<r>\n</r>\n<k>v</k>\n", Status::AfterRoot, 3,
         "tag after the root element was closed"},
        {"zero byte", std::string("<r>\n<a\0b>\n</r>\n", 14), Status::ZeroByte, 2, "zero byte in line"},
        {"zero byte alone", std::string("\0", 1), Status::ZeroByte, 1, "zero byte in line"},
        {"zero byte before a blank line", std::string("<r>\n\0\n\n", 7), Status::ZeroByte, 2, "zero byte in line"},
        // The reader takes files in blocks of 64 KiB: these lines run across block edges.
        {"blank line after a long line", "<r>\n<v>" + Big(100000) + "</v>\n\n", Status::BlankLine, 3, "blank line"},
        {"zero byte far into a long line", "<r>\n<v>" + Big(70000) + std::string("\0", 1) + "</v>\n", Status::ZeroByte,
         2, "zero byte in line"},
        {"line count past a block edge", "<r>\n" + std::string(70000, '\n'), Status::BlankLine, 2, "blank line"},
        {"left open after long lines", "<r>\n<v>" + Big(200000) + "</v>\n<a>\n", Status::LeftOpen, 3,
         "element 'a' is not closed"},
    };
    return vCases;
}

// Uses EXPECT rather than ASSERT, so one wrong case reports all its mismatches and the loop goes
// on to the next; the caller's trace says which case it was.
void ExpectOutcome(const XMLRdr& rReader, const OutcomeCase& rCase) {
    EXPECT_EQ(rReader.GetStatus(), rCase.eStatus);
    // LeftOpen must count as not Ok too, although its tree is kept.
    EXPECT_EQ(rReader.IsOk(), rCase.eStatus == Status::Ok);
    EXPECT_EQ(rReader.GetErrorLine(), rCase.iLine);
    EXPECT_EQ(rReader.GetErrorText(), rCase.sWords);
}

// Runs each case twice, from a file and from memory, against the same expected row, so a
// difference between the two inputs shows up as a failure of one of them.
TEST(ReadOutcome, FromFileAndFromTextAlike) {
    for (const OutcomeCase& rCase : Cases()) {
        SCOPED_TRACE(rCase.sWhat);
        xmltest::TempDir oDir;
        xmltest::WriteFile(oDir.File("doc.xml"), rCase.sText);
        XMLRdr oFromFile(oDir.File("doc.xml"), XMLRdr::Options{false});
        ExpectOutcome(oFromFile, rCase);
        XMLRdr oFromText = XMLRdr::FromText(rCase.sText, XMLRdr::Options{false});
        ExpectOutcome(oFromText, rCase);
        EXPECT_EQ(oFromText.GetDocName(), "");
        // The table holds no expected trees, so here the two trees are only compared with each
        // other; TreeAfterEachKindOfFailure checks actual shapes.
        EXPECT_EQ(DescribeTree(oFromText.GetRootNode()), DescribeTree(oFromFile.GetRootNode()));
    }
}

TEST(ReadOutcome, StatusNamesSpelledAsTheEnumerators) {
    // The loop sees only what is listed here, so a new enumerator needs its own row to be tested.
    const std::pair<Status, const char*> aNames[] = {
        {Status::Ok, "Ok"},
        {Status::OpenFailed, "OpenFailed"},
        {Status::ReadFailed, "ReadFailed"},
        {Status::ZeroByte, "ZeroByte"},
        {Status::BlankLine, "BlankLine"},
        {Status::Text, "Text"},
        {Status::NothingOpen, "NothingOpen"},
        {Status::AfterRoot, "AfterRoot"},
        {Status::LeftOpen, "LeftOpen"},
    };
    for (const auto& [eStatus, sName] : aNames) EXPECT_EQ(XMLRdr::GetStatusName(eStatus), sName);
    // A value outside the enumerators gives an empty name.
    EXPECT_EQ(XMLRdr::GetStatusName(static_cast<Status>(99)), "");
}

TEST(ReadOutcome, TreeAfterEachKindOfFailure) {
    // Left open keeps the tree as built; a rejected line keeps the root alone.
    XMLRdr oOpen = XMLRdr::FromText("<r>\n<a>\n<p>1</p>\n</a>\n<b>\n", XMLRdr::Options{false});
    // The value p is not a node, so it does not appear under a; b is listed although it was never
    // closed.
    EXPECT_EQ(DescribeTree(oOpen.GetRootNode()), "r(a,b)");
    XMLRdr oRejected = XMLRdr::FromText("<r>\n<a>\n</a>\nhello\n", XMLRdr::Options{false});
    EXPECT_EQ(DescribeTree(oRejected.GetRootNode()), "r");
}

TEST(ReadOutcome, OpenAndReadFailuresCarryTheSystemsReason) {
    xmltest::TempDir oDir;
    // The directory is new and nothing was written to it, so opening fails.
    XMLRdr oMissing(oDir.File("missing.xml"), XMLRdr::Options{false});
    EXPECT_EQ(oMissing.GetStatus(), Status::OpenFailed);
    EXPECT_EQ(oMissing.GetErrorLine(), 0);
    EXPECT_EQ(oMissing.GetErrorText(), "cannot open file: No such file or directory");
    // With nothing read there is no root at all, unlike a rejected line, which can leave one.
    EXPECT_EQ(oMissing.GetRootNode(), nullptr);

    // A directory can be opened for reading, but reading from it fails, which gets past OpenFailed
    // to ReadFailed.
    XMLRdr oDirectory(oDir.Path(), XMLRdr::Options{false});
    EXPECT_EQ(oDirectory.GetStatus(), Status::ReadFailed);
    EXPECT_EQ(oDirectory.GetErrorLine(), 0);
    EXPECT_EQ(oDirectory.GetErrorText(), "cannot read file: Is a directory");
}

// Everything written to file descriptor 1 while fAction runs, whatever stream it went through.
template <typename Action>
std::string CaptureDescriptor1(Action fAction) {
    xmltest::TempDir oDir;
    const std::string sPath = oDir.File("fd1");
    // Text already buffered must go to the real output now, or it would land in the file and be
    // taken for the action's.
    std::fflush(stdout);
    // Keeps the original output reachable, since dup2 below closes what descriptor 1 referred to.
    const int iSaved = dup(1);
    const int iFile = open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(iFile, 1);
    // Descriptor 1 now holds the file open by itself.
    close(iFile);
    fAction();
    // Must come before descriptor 1 is restored: text still in the buffer would otherwise go to
    // the real output and be missing from the result.
    std::fflush(stdout);
    dup2(iSaved, 1);
    close(iSaved);
    return xmltest::ReadFileBytes(sPath);
}

TEST(ReadOutcome, QuietReadersWriteNothing) {
    xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("doc.xml"), "<r>\n</r>\n");
    // Each reader has a block of its own, so its destructor also runs inside the capture. The
    // three cover a good file, a failed open and a root left open.
    EXPECT_EQ(CaptureDescriptor1([&] {
                  { XMLRdr oReader(oDir.File("doc.xml"), XMLRdr::Options{false}); }
                  { XMLRdr oReader(oDir.File("missing.xml"), XMLRdr::Options{false}); }
                  { XMLRdr oReader = XMLRdr::FromText("<r>\n", XMLRdr::Options{false}); }
              }),
              "");
    // The default options write what the one-argument constructor writes.
    const std::string sMessages = std::string(xmltest::kOk) + xmltest::kAllDeleted;
    EXPECT_EQ(CaptureDescriptor1([&] { XMLRdr oReader(oDir.File("doc.xml")); }), sMessages);
    EXPECT_EQ(CaptureDescriptor1([&] { XMLRdr oReader(oDir.File("doc.xml"), XMLRdr::Options{}); }), sMessages);
    EXPECT_EQ(CaptureDescriptor1([&] { XMLRdr oReader = XMLRdr::FromText("<r>\n"); }),
              std::string(xmltest::kFail) + xmltest::kAllDeleted);
    // The same holds for a reader held on the heap: the messages appear once, whatever the route
    // from FromText to the pointer.
    EXPECT_EQ(CaptureDescriptor1([&] { std::unique_ptr<XMLRdr> pReader(new XMLRdr(XMLRdr::FromText("<r>\n</r>\n"))); }),
              sMessages);
}

// Bytes compare as unsigned: 'A' (0x41) comes before 'a' (0x61), and 0xC3 after 'z' (0x7A). Of the
// two alpha lines the later value, 5, is kept, and e is listed because an empty value is still a
// stored one.
TEST(NodeCopies, ValuesSortedBytewiseAndOnlyStoredOnes) {
    XMLRdr oReader = XMLRdr::FromText(
        "<r>\n<zeta>1</zeta>\n<\xC3\xA9t\xC3\xA9>2</\xC3\xA9t\xC3\xA9>\n<Alpha>3</Alpha>\n"
        "<alpha>4</alpha>\n<alpha>5</alpha>\n<e></e>\n</r>\n",
        XMLRdr::Options{false});
    XMLNode* pRoot = oReader.GetRootNode();
    ASSERT_NE(pRoot, nullptr);
    EXPECT_EQ(pRoot->GetElementValue("missing"), "");  // looked up, not stored
    pRoot->AddElementVal("added", "6");
    const std::vector<std::pair<std::string, std::string>> vExpected = {
        {"Alpha", "3"}, {"added", "6"}, {"alpha", "5"}, {"e", ""}, {"zeta", "1"}, {"\xC3\xA9t\xC3\xA9", "2"}};
    EXPECT_EQ(pRoot->GetElementVals(), vExpected);
}

TEST(NodeCopies, ValuesOfATableOfEveryForm) {
    // From a few short entries to more than fit a packed table.
    for (const std::size_t iNames : {1U, 20U, 300U}) {
        SCOPED_TRACE(iNames);
        XMLNode oNode("n", nullptr);
        std::map<std::string, std::string> mapExpected;
        for (std::size_t i = 0; i < iNames; ++i) {
            // 7919 shares no factor with 1000, so the names are distinct but arrive out of order:
            // 0, 919, 838, 757. Their order is by text, not number: name271, name28, name352.
            const std::string sName = "name" + std::to_string(i * 7919 % 1000);
            // Lengths run from 0 to 39 and start over, so empty values occur at i = 0, 40, 80 and
            // so on.
            const std::string sValue(i % 40, static_cast<char>('a' + i % 26));
            oNode.AddElementVal(sName, sValue);
            // std::map sorts std::string keys bytewise, the order GetElementVals must give.
            mapExpected[sName] = sValue;
        }
        const std::vector<std::pair<std::string, std::string>> vExpected(mapExpected.begin(), mapExpected.end());
        EXPECT_EQ(oNode.GetElementVals(), vExpected);
    }
}

TEST(NodeCopies, ChildrenInKeyOrderWithoutNullsOrMovedCounters) {
    XMLRdr oReader =
        XMLRdr::FromText("<r>\n<a>\n</a>\n<b>\n<c>\n</c>\n</b>\n<a>\n</a>\n</r>\n", XMLRdr::Options{false});
    XMLNode* pRoot = oReader.GetRootNode();
    ASSERT_NE(pRoot, nullptr);
    // Starts the walk, so that the copy below is taken in the middle of it.
    ASSERT_NE(pRoot->GetFirstChild(), nullptr);
    const std::vector<const XMLNode*> vChildren = pRoot->GetChildNodes();
    // Both elements named a count, while c belongs to b and is not among the root's children.
    ASSERT_EQ(vChildren.size(), 3U);
    EXPECT_EQ(vChildren[0]->GetNodeName(), "a");
    EXPECT_EQ(vChildren[1]->GetNodeName(), "b");
    EXPECT_EQ(vChildren[2]->GetNodeName(), "a");
    EXPECT_EQ(vChildren[1]->GetChildNodes().size(), 1U);
    // The walk goes on where it was, and past its end the null entry is skipped.
    EXPECT_EQ(pRoot->GetNextChild(), vChildren[1]);
    EXPECT_EQ(pRoot->GetNextChild(), vChildren[2]);
    EXPECT_EQ(pRoot->GetNextChild(), nullptr);
    // Three children and the null entry that walking past the end left behind.
    EXPECT_EQ(pRoot->GetChildNodeCnt(), 4);
    EXPECT_EQ(pRoot->GetChildNodes(), vChildren);
    // Copying the children neither removes that entry nor adds another.
    EXPECT_EQ(pRoot->GetChildNodeCnt(), 4);
}

}  // namespace
