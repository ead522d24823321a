// SPDX-License-Identifier: MIT
// XMLRdr on files: which lines are accepted, the tree they build, and how a read fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "XMLreader.h"

namespace {

using xmltest::CapturedRead;
using xmltest::DescribeTree;
using xmltest::kAllDeleted;
using xmltest::kFail;
using xmltest::kOk;
using xmltest::Lines;

// A row gives a whole file and what reading it must yield: the message (kOk when bOk, else kFail),
// the shape of the tree and chosen values of the root. Since sTree holds node names only, values
// have to be listed in vRootValues to be checked; a value the root holds but the row leaves out
// goes unnoticed.
struct ReadCase {
    const char* sWhat;
    std::string sContent;
    bool bOk;
    std::string sTree;  // as DescribeTree writes it
    std::vector<std::pair<std::string, std::string>> vRootValues;
};

// Reads each case from its own file and checks the message, the live count, the values on the
// root and the shape of the tree.
void CheckCases(const std::vector<ReadCase>& vCases) {
    for (const ReadCase& oCase : vCases) {
        SCOPED_TRACE(oCase.sWhat);
        xmltest::TempDir oDir;
        xmltest::WriteFile(oDir.File("doc.xml"), oCase.sContent);
        // The live count is compared as a difference, so these cases hold even when nodes from
        // elsewhere are alive. It has to be taken before oRead builds its tree.
        const int iBefore = XMLNode::GetObjectCnt();
        CapturedRead oRead(oDir.File("doc.xml"));
        EXPECT_EQ(oRead.Message(), oCase.bOk ? kOk : kFail);
        for (const auto& [sName, sValue] : oCase.vRootValues) {
            // A fatal assertion returns from CheckCases, not just from this case, so a missing
            // root also skips the remaining rows. SCOPED_TRACE names the row that stopped it.
            ASSERT_NE(oRead.Root(), nullptr);
            // An expected "" matches an empty value and also a name the root does not hold; the
            // rows where a value went to another node or was dropped rely on this.
            EXPECT_EQ(oRead.Root()->GetElementValue(sName), sValue) << "element " << sName;
        }
        const int iLive = XMLNode::GetObjectCnt() - iBefore;
        const std::string sTree = DescribeTree(oRead.Root());
        EXPECT_EQ(sTree, oCase.sTree);
        // Every node in the description is alive, and no other.
        const std::string sNames = sTree == "null" ? "" : sTree;
        // Counts nodes from the text: one for the root, then one for each '(' (a first child) and
        // each ',' (a further sibling). "r(a(b),c)" gives 1 + 2 + 1 = 4, and "r()" gives 2, a root
        // and a child with an empty name. A node name in a case must therefore contain neither
        // character.
        int iNodes = sTree == "null" ? 0 : 1;
        for (char c : sNames) iNodes += (c == '(' || c == ',') ? 1 : 0;
        EXPECT_EQ(iLive, iNodes);
    }
}

// A name ends at a blank, a tab or '>', and at nothing else, so '/' and a carriage return become
// part of it. That is why "<k/>" fails: it opens a node named "k/", the following "</r>" closes
// that node, and the root is still open at the end of the file. The tree is kept all the same, as
// r(k/).
TEST(ReaderLines, OpeningTags) {
    CheckCases({
        {"attributes", Lines({"<r>", "<k m='1'>", "</k>", "</r>"}), true, "r(k)", {}},
        {"no closing bracket", Lines({"<r>", "<k", "</k>", "</r>"}), true, "r(k)", {}},
        {"tab ends the name", Lines({"<r>", "<k\t>", "</k>", "</r>"}), true, "r(k)", {}},
        {"text after the tag is ignored", Lines({"<r>", "<k>v", "</k>", "</r>"}), true, "r(k)", {}},
        {"empty name", Lines({"<r>", "<>", "</>", "</r>"}), true, "r()", {}},
        {"blank right after <", Lines({"<r>", "< k>", "</k>", "</r>"}), true, "r()", {}},
        {"carriage return before > ends nothing", Lines({"<r>", "<k\r", "</k>", "</r>"}), true, "r(k\r)", {}},
        {"carriage return after > is not in the name", Lines({"<r>", "<k>\r", "</k>", "</r>"}), true, "r(k)", {}},
        {"self-closing tag opens k/ and leaves it open", Lines({"<r>", "<k/>", "</r>"}), false, "r(k/)", {}},
        {"nested and siblings",
         Lines({"<r>", "<a>", "<b>", "</b>", "</a>", "<c>", "</c>", "</r>"}),
         true,
         "r(a(b),c)",
         {}},
        {"equal names", Lines({"<r>", "<k>", "</k>", "<k>", "</k>", "</r>"}), true, "r(k,k)", {}},
        {"lone < opens a root with an empty name", Lines({"<", "<k>", "</k>", "</"}), true, "(k)", {}},
    });
}

// The name in a closing tag is never compared with the open node: "</m>" closes k. What matters is
// that some node is open. A second "</r>" finds none and is rejected, and the rejection also drops
// k, which had been read and closed correctly, so the expected tree is "r" and not "r(k)".
TEST(ReaderLines, ClosingTags) {
    CheckCases({
        {"any name closes the current node", Lines({"<r>", "<k>", "</m>", "</r>"}), true, "r(k)", {}},
        {"</ alone closes", Lines({"<r>", "<k>", "</", "</"}), true, "r(k)", {}},
        {"closing tag before the root", Lines({"</k>", "<r>", "</r>"}), false, "null", {}},
        {"closing tag after the root", Lines({"<r>", "<k>", "</k>", "</r>", "</r>"}), false, "r", {}},
    });
}

// A second '<' on the line makes it a value of the current node instead of a new node, so these
// trees stay "r" and the live count stays at 1. "<k><m>" is such a line too: it opens nothing, and
// the next "</r>" closes the root. In "<k<m" nothing ends the name, which runs to the end of the
// line as "k<m", while the value is the text between the two '<', "k".
TEST(ReaderLines, WholeElements) {
    CheckCases({
        {"value", Lines({"<r>", "<k>v</k>", "</r>"}), true, "r", {{"k", "v"}}},
        {"attributes", Lines({"<r>", "<k x>v</k>", "</r>"}), true, "r", {{"k", "v"}}},
        {"empty value", Lines({"<r>", "<k></k>", "</r>"}), true, "r", {{"k", ""}}},
        {"blanks inside the value", Lines({"<r>", "<k>  v  </k>", "</r>"}), true, "r", {{"k", "  v  "}}},
        {"tabs inside the value", Lines({"<r>", "<k>\tv\t</k>", "</r>"}), true, "r", {{"k", "\tv\t"}}},
        {"> inside the value", Lines({"<r>", "<k>m>n</k>", "</r>"}), true, "r", {{"k", "m>n"}}},
        {"value ends at the next <", Lines({"<r>", "<k>v<m>w</m></k>", "</r>"}), true, "r", {{"k", "v"}}},
        {"two opening tags open nothing", Lines({"<r>", "<k><m>", "</r>"}), true, "r", {}},
        {"no > at all", Lines({"<r>", "<k<m", "</r>"}), true, "r", {{"k<m", "k"}}},
        {"carriage return after the element", Lines({"<r>", "<k>v</k>\r", "</r>"}), true, "r", {{"k", "v"}}},
        {"case counts", Lines({"<r>", "<n>1</n>", "<N>2</N>", "</r>"}), true, "r", {{"n", "1"}, {"N", "2"}}},
        {"later value replaces", Lines({"<r>", "<n>1</n>", "<n>2</n>", "</r>"}), true, "r", {{"n", "2"}}},
        {"element goes to the current node",
         Lines({"<r>", "<k>", "<p>1</p>", "</k>", "<q>2</q>", "</r>"}),
         true,
         "r(k)",
         {{"p", ""}, {"q", "2"}}},
        {"element before the root", Lines({"<k>v</k>", "<r>", "</r>"}), false, "null", {}},
        {"element after the root", Lines({"<r>", "</r>", "<k>v</k>"}), false, "r", {}},
    });
}

// The first two characters, "<!" or "<?", decide that a line is skipped, whatever follows and
// wherever it stands, even outside the root where a tag would be rejected. No state is carried to
// the next line, so a comment that goes on over a line break fails there: "end -->" does not begin
// with '<'.
TEST(ReaderLines, DeclarationsAndComments) {
    CheckCases({
        {"before the root",
         Lines({"<?xml version='1.0'?>", "<!-- c -->", "<!DOCTYPE r>", "<r>", "</r>"}),
         true,
         "r",
         {}},
        {"inside the root", Lines({"<r>", "<!-- <k>v</k> -->", "<!", "<?", "<?pi x?>", "</r>"}), true, "r", {}},
        {"after the root", Lines({"<r>", "</r>", "<!-- c -->", "<?x?>"}), true, "r", {}},
        {"second line of a comment is text", Lines({"<r>", "<!-- start", "end -->", "</r>"}), false, "r", {}},
    });
}

// A line must begin with '<' once blanks and tabs are trimmed, and an empty line is no exception,
// even after the root is closed. The tree left behind tells where the read stopped: "null" when
// the root had not been opened yet, "r" afterwards.
TEST(ReaderLines, RejectedLines) {
    CheckCases({
        {"empty line", Lines({"<r>", "", "</r>"}), false, "r", {}},
        {"blanks and tabs only", Lines({"<r>", " \t ", "</r>"}), false, "r", {}},
        {"text", Lines({"<r>", "hello", "</r>"}), false, "r", {}},
        {"carriage return alone", Lines({"<r>", "\r", "</r>"}), false, "r", {}},
        {"vertical tab is not trimmed", Lines({"<r>", "\v<k>v</k>", "</r>"}), false, "r", {}},
        {"opening tag after the root", Lines({"<r>", "</r>", "<t>"}), false, "r", {}},
        {"text after the root", Lines({"<r>", "</r>", "hello"}), false, "r", {}},
        {"blank line after the root", Lines({"<r>", "</r>", ""}), false, "r", {}},
        {"blank first line", Lines({"", "<r>", "</r>"}), false, "null", {}},
        {"text first line", Lines({"hello", "<r>", "</r>"}), false, "null", {}},
    });
}

// Only blanks, tabs and the carriage return of a CRLF are forgiven around a tag. A CRLF blank line
// is still a blank line and fails. The last row fails for another reason, a root left open, and so
// keeps the value k that was read; a rejected line would have dropped it.
TEST(ReaderLines, Trimming) {
    CheckCases({
        {"blanks and tabs around a tag", Lines({"<r>", "\t  <k>  ", "\t</k>\t", "</r>"}), true, "r(k)", {}},
        {"blanks and tabs around an element", Lines({"<r>", "  <k>v</k>\t", "</r>"}), true, "r", {{"k", "v"}}},
        {"form feed at the end stays", Lines({"<r>", "<k>v</k>\f", "</r>"}), true, "r", {{"k", "v"}}},
        {"CRLF line ends", "<r>\r\n<k>v</k>\r\n<c>\r\n</c>\r\n</r>\r\n", true, "r(c)", {{"k", "v"}}},
        {"CRLF blank line", "<r>\r\n\r\n</r>\r\n", false, "r", {}},
        {"no final line break", "<r>\n<k>v</k>\n</r>", true, "r", {{"k", "v"}}},
        {"last element without line break", "<r>\n<k>v</k>", false, "r", {{"k", "v"}}},
    });
}

// Reading a file that never opens a root succeeds. A caller must therefore test the root for null
// even after the kOk message.
TEST(ReaderFiles, WithoutRoot) {
    CheckCases({
        {"empty file", "", true, "null", {}},
        {"declaration and comments only",
         Lines({"<?xml version='1.0'?>", "<!-- c -->", "<!-- d -->"}),
         true,
         "null",
         {}},
    });
}

// A read that fails on a line keeps the root alone; the rest of the file is never interpreted.
TEST(ReaderFiles, RejectedLineAfterElementsLeavesTheBareRoot) {
    xmltest::TempDir oDir;
    // When "hello" is reached, r holds a value and the nodes a and b are alive below it. The
    // failure must take away the value as well as both nodes, and the later "<c>" must not add
    // one, which leaves exactly one node more than before the read.
    xmltest::WriteFile(oDir.File("doc.xml"), Lines({"<r>", "<phone>0</phone>", "<a>", "<phone>1</phone>", "<b>", "</b>",
                                                    "</a>", "hello", "<c>", "</c>", "</r>"}));
    const int iBefore = XMLNode::GetObjectCnt();
    CapturedRead oRead(oDir.File("doc.xml"));
    EXPECT_EQ(oRead.Message(), kFail);
    ASSERT_NE(oRead.Root(), nullptr);
    EXPECT_EQ(oRead.Root()->GetNodeName(), "r");
    EXPECT_EQ(oRead.Root()->GetChildNodeCnt(), 0);
    EXPECT_EQ(oRead.Root()->GetElementValue("phone"), "");
    EXPECT_EQ(XMLNode::GetObjectCnt(), iBefore + 1);
}

// Unlike a rejected line, reaching the end of the file with nodes open (here r, b and c) reports
// the failure but removes nothing, so the caller can still use what was read.
TEST(ReaderFiles, ElementLeftOpenKeepsTheWholeTree) {
    xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("doc.xml"),
                       Lines({"<r>", "<a>", "<phone>1</phone>", "</a>", "<b>", "<c>", "<phone>2</phone>"}));
    CapturedRead oRead(oDir.File("doc.xml"));
    EXPECT_EQ(oRead.Message(), kFail);
    ASSERT_NE(oRead.Root(), nullptr);
    // The walks start with GetFirstChild because r and b were never closed, and it is closing a
    // node that rewinds its counter. GetNextChild then continues from there to the second child.
    XMLNode* pA = oRead.Root()->GetFirstChild();
    ASSERT_NE(pA, nullptr);
    EXPECT_EQ(pA->GetElementValue("phone"), "1");
    XMLNode* pB = oRead.Root()->GetNextChild();
    ASSERT_NE(pB, nullptr);
    XMLNode* pC = pB->GetFirstChild();
    ASSERT_NE(pC, nullptr);
    EXPECT_EQ(pC->GetElementValue("phone"), "2");
    EXPECT_EQ(DescribeTree(oRead.Root()), "r(a,b(c))");
}

// Closing a node rewinds its counter: walks can start with GetNextChild.
TEST(ReaderFiles, ClosedNodesHaveTheirCountersAtZero) {
    xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("doc.xml"), Lines({"<r>", "<x>", "<z>", "</z>", "</x>", "<y>", "</y>", "</r>"}));
    CapturedRead oRead(oDir.File("doc.xml"));
    ASSERT_EQ(oRead.Message(), kOk);
    // No GetFirstChild comes before this call. If "</r>" had not rewound the counter, which moved
    // as x and y were added, the first call would not return x. The same goes for x and its child
    // z below.
    XMLNode* pX = oRead.Root()->GetNextChild();
    ASSERT_NE(pX, nullptr);
    EXPECT_EQ(pX->GetNodeName(), "x");
    EXPECT_EQ(oRead.Root()->GetNextChild()->GetNodeName(), "y");
    ASSERT_NE(pX->GetNextChild(), nullptr);
    EXPECT_EQ(pX->GetParentNode(), oRead.Root());
    EXPECT_EQ(oRead.Root()->GetParentNode(), nullptr);
}

// Lines are read whole whatever their length, also when the padding crosses any buffer size.
TEST(ReaderFiles, LongLinesAreReadWhole) {
    for (std::size_t iLen : {991U, 992U, 993U, 1990U, 4993U, 1U << 20}) {
        SCOPED_TRACE("value of " + std::to_string(iLen) + " bytes");
        const std::string sValue(iLen, 'v');
        // The padding rows put iLen bytes on each side of the tag: at 991 the line "<k>" is 991 +
        // 3 + 991 = 1985 bytes long. Trimming has to work over the whole line, however it was
        // split while being read.
        CheckCases(
            {{"element", Lines({"<r>", "<k>" + sValue + "</k>", "</r>"}), true, "r", {{"k", sValue}}},
             {"padded tag",
              Lines({"<r>", std::string(iLen, ' ') + "<k>" + std::string(iLen, '\t'), "</k>", "</r>"}),
              true,
              "r(k)",
              {}},
             {"padded element", Lines({"<r>", "<k>v</k>" + std::string(iLen, ' '), "</r>"}), true, "r", {{"k", "v"}}}});
    }
    CheckCases({{"long name",
                 Lines({"<r>", "<" + std::string(5000, 'n') + ">", "</n>", "</r>"}),
                 true,
                 "r(" + std::string(5000, 'n') + ")",
                 {}}});
}

// Line ends, '<', '>', name ends and indentation are found a word at a time, with a byte loop
// for a short tail: each must be found at every offset within and past the first words.
TEST(ReaderFiles, DelimitersAtEveryOffset) {
    // Offsets from 0 to 19 cover two words of 8 bytes and part of a third, so both the word steps
    // and the byte loop for the tail get to find each delimiter.
    constexpr std::size_t kMax = 19;
    std::string sDoc = "<r>\n";
    std::string sExpectedTree = "r(";
    for (std::size_t iIndent = 0; iIndent <= kMax; ++iIndent) {
        // Every third indentation, from 1 on, ends in a tab, so blanks and tabs are mixed in one
        // run. The trailing run below is 0 to 3 bytes long, of blanks or of tabs: indentation 6
        // gets two blanks, 7 gets three tabs.
        const std::string sIndent = std::string(iIndent, ' ') + (iIndent % 3 == 1 ? "\t" : "");
        const std::string sTrail(iIndent % 4, iIndent % 2 == 0 ? ' ' : '\t');
        // Each child's name has a length of its own, 1 to 20, so the expected tree shows a missing
        // or swapped child. The tag then ends its name with '>' for even indentations and with a
        // blank for odd ones.
        const std::string sChild(iIndent + 1, 'c');
        sDoc += sIndent + "<" + sChild + (iIndent % 2 == 0 ? ">" : " x='1'>") + sTrail + "\n";
        for (std::size_t iName = 1; iName <= kMax; ++iName)
            for (std::size_t iValue = 0; iValue <= kMax; ++iValue) {
                // The letter stands for the value's length and the name's length varies on its
                // own, so the 19 * 20 = 380 names in a child are all different. This matters
                // because a repeated name would replace the earlier value. For example, iName 3
                // with iValue 2 writes "ccc" with the value "vv".
                const std::string sName(iName, static_cast<char>('a' + iValue));
                // A lone '<' ends some values, so that it is also the last byte searched.
                const std::string sClose = iValue % 3 == 0 ? "<" : "</" + sName + ">";
                sDoc += sIndent + "<" + sName + ">" + std::string(iValue, 'v') + sClose + sTrail + "\n";
            }
        sDoc += sIndent + "</" + sChild + ">" + sTrail + "\n";
        sExpectedTree += (iIndent == 0 ? "" : ",") + sChild;
    }
    sDoc += "</r>\n";

    xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("doc.xml"), sDoc);
    CapturedRead oRead(oDir.File("doc.xml"));
    ASSERT_EQ(oRead.Message(), kOk);
    EXPECT_EQ(DescribeTree(oRead.Root()), sExpectedTree + ")");
    // Children come back in the order written, so the position in this walk is also the
    // indentation the child was written with. DescribeTree has just moved the counters, hence the
    // start with GetFirstChild.
    std::size_t iIndent = 0;
    for (XMLNode* pChild = oRead.Root()->GetFirstChild(); pChild != nullptr;
         pChild = oRead.Root()->GetNextChild(), ++iIndent)
        for (std::size_t iName = 1; iName <= kMax; ++iName)
            for (std::size_t iValue = 0; iValue <= kMax; ++iValue)
                ASSERT_EQ(pChild->GetElementValue(std::string(iName, static_cast<char>('a' + iValue))),
                          std::string(iValue, 'v'))
                    << "indentation " << iIndent << ", name " << iName << ", value " << iValue;
    // The loop ends at the first null, so a walk that stopped early would pass every comparison it
    // made. This makes sure all 20 children were visited.
    EXPECT_EQ(iIndent, kMax + 1);
}

// A zero byte anywhere in a line rejects the line.
TEST(ReaderFiles, ZeroByteFailsTheRead) {
    using namespace std::string_literals;
    // The s suffix keeps the length of each literal; a plain literal converted to std::string
    // would end at its first zero byte and the case would test nothing. A zero byte rejects a line
    // even where other text is ignored, as after "<k>", and even in a last line with no line
    // break.
    CheckCases({
        {"in the first line", "<r>\0\n<k>\n</k>\n</r>\n"s, false, "null", {}},
        {"a zero byte first", "\0<r>\n</r>\n"s, false, "null", {}},
        {"after an opening tag", "<r>\n<a>\n</a>\n<k>\0x\n</k>\n</r>\n"s, false, "r", {}},
        {"after an element", "<r>\n<k>v</k>\0\n</r>\n"s, false, "r", {{"k", ""}}},
        {"line of a zero byte alone", "<r>\n<a>\n\0\n</a>\n</r>\n"s, false, "r", {}},
        {"last line without line break", "<r>\n</r>\n\0"s, false, "r", {}},
    });
}

TEST(ReaderFiles, FilesThatCannotBeRead) {
    xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("plim.xml"), Lines({"<r>", "</r>"}));
    ASSERT_EQ(mkdir(oDir.File("dir.xml").c_str(), 0755), 0);
    // The length 10 covers the 8 characters of "plim.xml", the zero byte and the x. A C call given
    // this name would stop at the zero byte and open plim.xml, which exists and is well formed, so
    // the reader has to refuse the name itself for the read to fail.
    const std::string sEmbeddedZero = oDir.File(std::string("plim.xml\0x", 10));
    for (const std::string& sName : {oDir.File("missing.xml"), oDir.File("dir.xml"), sEmbeddedZero, std::string()}) {
        SCOPED_TRACE("file name \"" + sName + "\"");
        CapturedRead oRead(sName);
        EXPECT_EQ(oRead.Message(), kFail);
        EXPECT_EQ(oRead.Root(), nullptr);
        // The name is kept as given even when nothing could be read, including what follows the
        // zero byte.
        EXPECT_EQ(oRead.Reader().GetDocName(), sName);
        oRead.Reader().ResetReading();  // nothing to do without a root
        oRead.Reader().DeleteAll();
    }
}

TEST(ReaderFiles, NamesOfTheDocumentAndTheRoot) {
    xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("doc.xml"), Lines({"<contacts>", "</contacts>"}));
    CapturedRead oRead(oDir.File("doc.xml"));
    EXPECT_EQ(oRead.Reader().GetDocName(), oDir.File("doc.xml"));
    // The reader's GetRootName stays empty after a good read; the name of the root comes from the
    // node.
    EXPECT_EQ(oRead.Reader().GetRootName(), "");
    EXPECT_EQ(oRead.Root()->GetNodeName(), "contacts");
}

// The object count covers the whole process and the final message depends on it reaching zero, so
// a node leaked by an earlier test would fail this one. The assertion says so at the start.
TEST(ReaderLifetime, ResetReadingAndDeleteAllThroughTheReader) {
    ASSERT_EQ(XMLNode::GetObjectCnt(), 0) << "needs no node alive before it";
    xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("doc.xml"), Lines({"<r>", "<a>", "<b>", "</b>", "</a>", "<c>", "</c>", "</r>"}));
    CapturedRead oRead(oDir.File("doc.xml"));
    XMLNode* pRoot = oRead.Root();
    ASSERT_NE(pRoot, nullptr);
    XMLNode* pA = pRoot->GetFirstChild();
    ASSERT_EQ(DescribeTree(pRoot), "r(a(b),c)");  // leaves every counter past the end

    oRead.Reader().ResetReading();
    EXPECT_EQ(pRoot->GetNextChild(), pA);
    ASSERT_NE(pA->GetNextChild(), nullptr);

    // DeleteAll frees everything below the root but keeps the root itself, at the same address,
    // and a second call finds nothing more to do. pA is dangling from here on. The root goes with
    // Release, which can then report that nothing is left.
    oRead.Reader().DeleteAll();
    EXPECT_EQ(XMLNode::GetObjectCnt(), 1);
    EXPECT_EQ(oRead.Root(), pRoot);
    oRead.Reader().DeleteAll();
    EXPECT_EQ(XMLNode::GetObjectCnt(), 1);
    EXPECT_EQ(oRead.Release(), kAllDeleted);
}

// A read tree is known to have every counter at 0, so resetting it costs nothing; a walk deep
// inside it, or a child added there, must still be found and reset.
TEST(ReaderLifetime, ResetReadingFindsWalksDeepInsideAReadTree) {
    xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("doc.xml"), Lines({"<r>", "<a>", "<b>", "<c>", "<d>", "</d>", "<e>", "</e>", "</c>",
                                                    "</b>", "</a>", "<f>", "</f>", "</r>"}));
    CapturedRead oRead(oDir.File("doc.xml"));
    XMLNode* pRoot = oRead.Root();
    ASSERT_NE(pRoot, nullptr);
    XMLNode* pA = pRoot->GetFirstChild();
    ASSERT_NE(pA, nullptr);
    XMLNode* pB = pA->GetFirstChild();
    ASSERT_NE(pB, nullptr);
    XMLNode* pC = pB->GetFirstChild();
    ASSERT_NE(pC, nullptr);
    XMLNode* pD = pC->GetFirstChild();
    ASSERT_NE(pD, nullptr);
    // The four walks above left r, a, b and c each past their first child. The calls that follow
    // both check the reset and move the same counters again for the next one.
    pRoot->ResetReading();  // a to c were walked: each back at 0
    EXPECT_EQ(pRoot->GetNextChild(), pA);
    EXPECT_EQ(pA->GetNextChild(), pB);
    EXPECT_EQ(pB->GetNextChild(), pC);
    EXPECT_EQ(pC->GetNextChild(), pD);

    pRoot->ResetReading();
    // r, a and b stand at 0 here while c does not, so a reset that stopped at the first node whose
    // own counter is 0 would miss c. The second call returns e, which leaves c past its last
    // child.
    EXPECT_EQ(pC->GetNextChild(), pD);  // a walk of c alone, below three nodes left at 0
    EXPECT_NE(pC->GetNextChild(), nullptr);
    pRoot->ResetReading();
    EXPECT_EQ(pC->GetNextChild(), pD);

    pRoot->ResetReading();
    // Adding a child moves the counter without any walk. If the reset overlooked d, GetNextChild
    // would start past g and return null instead of g.
    XMLNode* pG = pD->AddChildNode("g");  // d had no child: its counter is 1 now
    pRoot->ResetReading();
    EXPECT_EQ(pD->GetNextChild(), pG);
    EXPECT_EQ(DescribeTree(pRoot), "r(a(b(c(d(g),e))),f)");
}

TEST(ReaderLifetime, DestructionReportsOnlyWhenNoNodeIsLeft) {
    ASSERT_EQ(XMLNode::GetObjectCnt(), 0) << "needs no node alive before it";
    xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("doc.xml"), Lines({"<r>", "<a>", "</a>", "</r>"}));
    auto pFirst = std::make_unique<CapturedRead>(oDir.File("doc.xml"));
    auto pSecond = std::make_unique<CapturedRead>(oDir.File("doc.xml"));
    auto pEmpty = std::make_unique<CapturedRead>(oDir.File("missing.xml"));
    // Two nodes from each good read and none from the missing file. Releasing pEmpty and then
    // pFirst reports nothing, since 4 and then 2 nodes are still alive; only the release that
    // brings the count to 0 returns the message.
    EXPECT_EQ(XMLNode::GetObjectCnt(), 4);
    EXPECT_EQ(pEmpty->Release(), "");
    EXPECT_EQ(pFirst->Release(), "");
    EXPECT_EQ(XMLNode::GetObjectCnt(), 2);
    EXPECT_EQ(pSecond->Release(), kAllDeleted);
    EXPECT_EQ(XMLNode::GetObjectCnt(), 0);
    // A reader that never held a node reports as well once nothing is alive.
    CapturedRead oMissing(oDir.File("missing.xml"));
    EXPECT_EQ(oMissing.Release(), kAllDeleted);
}

}  // namespace
