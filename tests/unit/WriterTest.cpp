// SPDX-License-Identifier: MIT
// XMLNode::WriteTree and SaveTree: the form of the text, what is refused and why, that what is
// written reads back as the same tree, and that a save replaces a file whole or not at all.
#include <gtest/gtest.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): kill() is POSIX, not <csignal>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SandboxSupport.h"
#include "TestSupport.h"
#include "XMLreader.h"
#include "common/Escape.h"

namespace {

using xmltest::Lines;
using Options = XMLNode::WriteOptions;

struct TreeDeleter {
    void operator()(XMLNode* pRoot) const {
        pRoot->DeleteAll();
        delete pRoot;
    }
};
using Tree = std::unique_ptr<XMLNode, TreeDeleter>;

Tree NewTree(const std::string& sName) { return Tree(new XMLNode(sName, nullptr)); }

std::string Written(const XMLNode& rNode, Options oOptions = {}) {
    std::string sText;
    std::string sWhy;
    EXPECT_TRUE(rNode.WriteTree(sText, oOptions, sWhy)) << sWhy;
    return sText;
}

// The first difference between two trees, "" when there is none. Children are compared in key
// order with null entries skipped; iterative, since trees may be deep.
std::string TreeDifference(const XMLNode& rLeft, const XMLNode& rRight) {
    std::vector<std::pair<const XMLNode*, const XMLNode*>> vPending{{&rLeft, &rRight}};
    while (!vPending.empty()) {
        const auto [pLeft, pRight] = vPending.back();
        vPending.pop_back();
        const std::string sWhere = "under <" + xmlreader::detail::Escaped(pLeft->GetNodeName(), false) + ">";
        if (pLeft->GetNodeName() != pRight->GetNodeName())
            return "names " + pLeft->GetNodeName() + " and " + pRight->GetNodeName();
        if (pLeft->GetElementVals() != pRight->GetElementVals()) return "values " + sWhere;
        const std::vector<const XMLNode*> vLeft = pLeft->GetChildNodes();
        const std::vector<const XMLNode*> vRight = pRight->GetChildNodes();
        if (vLeft.size() != vRight.size()) return "number of children " + sWhere;
        for (std::size_t i = 0; i < vLeft.size(); ++i) vPending.emplace_back(vLeft[i], vRight[i]);
    }
    return "";
}

// Reads sText back and checks that it gives the tree rNode holds, and the same text again.
void ExpectRoundTrip(const XMLNode& rNode, const std::string& sText, Options oOptions = {}) {
    const XMLRdr oReader = XMLRdr::FromText(sText, XMLRdr::Options{false});
    ASSERT_TRUE(oReader.IsOk()) << oReader.GetErrorLine() << ": " << oReader.GetErrorText() << "\n" << sText;
    ASSERT_NE(oReader.GetRootNode(), nullptr);
    EXPECT_EQ(TreeDifference(rNode, *oReader.GetRootNode()), "") << sText;
    EXPECT_EQ(Written(*oReader.GetRootNode(), oOptions), sText) << "not a fixed point";
}

// ---- the form -------------------------------------------------------------------------------

// r holds b and a, a child x with a value and a child y, a null entry (a walk past the end
// left it) and a child z after it.
Tree SmallTree() {
    Tree pRoot = NewTree("r");
    pRoot->AddElementVal("b", "2");
    pRoot->AddElementVal("a", "1");
    XMLNode* pX = pRoot->AddChildNode("x");
    pX->AddElementVal("phone", "12 34");
    pX->AddChildNode("y");
    while (pRoot->GetNextChild() != nullptr) {}
    pRoot->AddChildNode("z");
    return pRoot;
}

TEST(Writer, Form) {
    const Tree pRoot = SmallTree();
    const std::vector<std::string> vLines = {
        "<r>", "<a>1</a>", "<b>2</b>", "<x>", "<phone>12 34</phone>", "<y>", "</y>", "</x>", "<z>", "</z>", "</r>"};
    const int aLevels[] = {0, 1, 1, 1, 2, 2, 2, 1, 1, 1, 0};
    for (const Options& oOptions : {Options{}, Options{0, false}, Options{8, true}}) {
        SCOPED_TRACE("indent " + std::to_string(oOptions.iIndent));
        std::string sExpected = oOptions.bDeclaration ? "<?xml version=\"1.0\"?>\n" : "";
        for (std::size_t i = 0; i < vLines.size(); ++i)
            sExpected += std::string(static_cast<std::size_t>(aLevels[i] * oOptions.iIndent), ' ') + vLines[i] + "\n";
        std::string sText = "kept ";
        std::string sWhy;
        ASSERT_TRUE(pRoot->WriteTree(sText, oOptions, sWhy)) << sWhy;
        EXPECT_EQ(sText, "kept " + sExpected);
        std::ostringstream oOut;
        ASSERT_TRUE(pRoot->WriteTree(oOut, oOptions, sWhy)) << sWhy;
        EXPECT_EQ(oOut.str(), sExpected);
        ExpectRoundTrip(*pRoot, sExpected, oOptions);
    }
    EXPECT_EQ(Written(*pRoot->GetChildNodes()[0]), Lines({"<x>", "  <phone>12 34</phone>", "  <y>", "  </y>", "</x>"}));
}

TEST(Writer, MovesNoCounterAndCreatesNoEntry) {
    const Tree pRoot = SmallTree();
    constexpr int kEntries = 3;  // x, the null entry, z
    ASSERT_EQ(pRoot->GetChildNodeCnt(), kEntries);
    ASSERT_NE(pRoot->GetFirstChild(), nullptr);
    Written(*pRoot);
    EXPECT_EQ(pRoot->GetChildNodeCnt(), kEntries);
    EXPECT_EQ(pRoot->GetNextChild(), nullptr) << "the walk goes on where it was: the null entry";
    ASSERT_NE(pRoot->GetNextChild(), nullptr);
    EXPECT_EQ(pRoot->GetChildNodeCnt(), kEntries);
}

// Values come out sorted bytewise by name, as GetElementVals gives them: names that share their
// first eight bytes or more, bytes above 0x7F, few values and many.
TEST(Writer, ValuesInNameOrder) {
    std::vector<std::string> vNames = {"",  "a",    "ab",   "abcdefgh", "abcdefgh1", "abcdefgh2", "abcdefgh10", "B",
                                       "b", "\x7F", "\x80", "\xFF",     "\xFF\xFF",  "Z9",        "z"};
    for (int i = 0; i < 30; ++i) vNames.push_back("name" + std::to_string(i * 7919 % 1000));
    std::mt19937 oRng(7);
    for (const std::size_t iCount : {std::size_t{5}, std::size_t{32}, vNames.size()}) {
        std::vector<std::string> vSome(vNames.begin(), vNames.begin() + static_cast<std::ptrdiff_t>(iCount));
        std::shuffle(vSome.begin(), vSome.end(), oRng);
        const Tree pRoot = NewTree("r");
        for (const std::string& sName : vSome) pRoot->AddElementVal(sName, "v");
        std::string sExpected = "<r>\n";
        for (const auto& [sName, sValue] : pRoot->GetElementVals())
            sExpected += "  <" + sName + ">" + sValue + "</" + sName + ">\n";
        EXPECT_EQ(Written(*pRoot), sExpected + "</r>\n") << iCount << " values";
    }
}

// Past 32 levels every line keeps 32 levels of indentation, so the text grows with the number of
// lines alone.
TEST(Writer, IndentationStopsAt32Levels) {
    constexpr int kDepth = 40;
    const Tree pRoot = NewTree("n");
    XMLNode* pNode = pRoot.get();
    for (int i = 1; i < kDepth; ++i) pNode = pNode->AddChildNode("n");
    pNode->AddElementVal("v", "1");
    const std::string sText = Written(*pRoot, Options{3, false});
    std::istringstream oLines(sText);
    std::string sLine;
    for (int i = 0; i < kDepth; ++i) {
        std::getline(oLines, sLine);
        EXPECT_EQ(sLine, std::string(static_cast<std::size_t>(std::min(i, 32) * 3), ' ') + "<n>") << "line " << i;
    }
    std::getline(oLines, sLine);
    EXPECT_EQ(sLine, std::string(32 * 3, ' ') + "<v>1</v>");
    ExpectRoundTrip(*pRoot, sText, Options{3, false});
}

TEST(Writer, IndentationOutOfRange) {
    const Tree pRoot = SmallTree();
    for (const int iIndent : {-1, 9}) {
        std::string sText = "kept";
        std::string sWhy;
        EXPECT_FALSE(pRoot->WriteTree(sText, Options{iIndent, false}, sWhy));
        EXPECT_EQ(sText, "kept");
        EXPECT_EQ(sWhy, "an indentation of " + std::to_string(iIndent) + " is not between 0 and 8");
    }
}

// ---- what is refused ------------------------------------------------------------------------

enum class Place { Node, ElementName, Value };

struct Refusal {
    Place ePlace;
    std::string sText;
    std::string sWhy;  // after the path
};

// r holds a child c; the text goes into the name of a child of c, or into an element of c.
Tree TreeWith(Place ePlace, const std::string& sText) {
    Tree pRoot = NewTree("r");
    pRoot->AddChildNode("before");
    XMLNode* pC = pRoot->AddChildNode("c");
    pC->AddElementVal("a", "fine");
    if (ePlace == Place::Node) pC->AddChildNode(sText);
    if (ePlace == Place::ElementName) pC->AddElementVal(sText, "v");
    if (ePlace == Place::Value) pC->AddElementVal("k", sText);
    return pRoot;
}

std::string ExpectedPath(Place ePlace, const std::string& sText) {
    return ePlace == Place::Node ? "r[0]/c[1]/" + xmlreader::detail::Escaped(sText, false) + "[0]: " : "r[0]/c[1]: ";
}

TEST(Writer, Refusals) {
    using namespace std::string_literals;
    const std::string sNode = "the node <";
    const std::vector<Refusal> vCases = {
        {Place::Node, "a b", sNode + "a b> has a name holding a blank at byte 1, which ends a name"},
        {Place::Node, "a\tb", sNode + R"(a\tb> has a name holding a tab at byte 1, which ends a name)"},
        {Place::Node, "a>", sNode + "a>> has a name holding '>' at byte 1, which ends a name"},
        {Place::Node, "k<m", sNode + "k<m> has a name holding '<' at byte 1, which makes the line a whole element"},
        {Place::Node, "a\nb", sNode + R"(a\x0Ab> has a name holding a line feed at byte 1, which ends the line)"},
        {Place::Node, "a\0b"s, sNode + R"(a\x00b> has a name holding a zero byte at byte 1, which fails the read)"},
        {Place::Node, "/a", sNode + "/a> has a name beginning with '/', which makes the line a closing tag"},
        {Place::Node, "!a", sNode + "!a> has a name beginning with '!', which makes the line a comment or declaration"},
        {Place::Node, "?a", sNode + "?a> has a name beginning with '?', which makes the line a comment or declaration"},
        {Place::ElementName, "p q", R"(the element p q = "v" has a name holding a blank at byte 1, which ends a name)"},
        {Place::ElementName, "p\tq", R"(the element p\tq = "v" has a name holding a tab at byte 1, which ends a name)"},
        {Place::ElementName, "p>", R"(the element p> = "v" has a name holding '>' at byte 1, which ends a name)"},
        {Place::ElementName, "p\n",
         R"(the element p\x0A = "v" has a name holding a line feed at byte 1, which ends the line)"},
        {Place::ElementName, "\0"s,
         R"(the element \x00 = "v" has a name holding a zero byte at byte 0, which fails the read)"},
        {Place::ElementName, "/p",
         R"(the element /p = "v" has a name beginning with '/', which makes the line a closing tag)"},
        {Place::ElementName, "?p",
         R"(the element ?p = "v" has a name beginning with '?', which makes the line a comment or declaration)"},
        {Place::Value, "1<2", R"(the element k = "1<2" has a value holding '<' at byte 1, which ends a value)"},
        {Place::Value, "1\n2",
         R"(the element k = "1\x0A2" has a value holding a line feed at byte 1, which ends the line)"},
        {Place::Value, "\"\0"s,
         R"(the element k = "\"\x00" has a value holding a zero byte at byte 1, which fails the read)"},
        {Place::Value, std::string(100, 'x') + "<",
         "the element k = \"" + std::string(64, 'x') + "...\" has a value holding '<' at byte 100, which ends a value"},
    };
    xmltest::TempDir oDir;
    const std::string sFile = oDir.File("kept.xml");
    for (const Refusal& oCase : vCases) {
        SCOPED_TRACE(xmlreader::detail::Escaped(oCase.sText, true));
        const Tree pRoot = TreeWith(oCase.ePlace, oCase.sText);
        const std::string sExpected = ExpectedPath(oCase.ePlace, oCase.sText) + oCase.sWhy;
        std::string sText = "kept";
        std::string sWhy;
        EXPECT_FALSE(pRoot->WriteTree(sText, Options{}, sWhy));
        EXPECT_EQ(sWhy, sExpected);
        EXPECT_EQ(sText, "kept");
        std::ostringstream oOut;
        sWhy.clear();
        EXPECT_FALSE(pRoot->WriteTree(oOut, Options{}, sWhy));
        EXPECT_EQ(sWhy, sExpected);
        EXPECT_EQ(oOut.str(), "") << "a refused tree writes nothing";
        xmltest::WriteFile(sFile, "old");
        sWhy.clear();
        EXPECT_FALSE(pRoot->SaveTree(sFile, Options{}, sWhy));
        EXPECT_EQ(sWhy, sExpected);
        EXPECT_EQ(xmltest::ReadFileBytes(sFile), "old");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(oDir.Path()), {}), 1) << "a file left behind";
    }
}

// What looks odd but reads back the same: a '<' in an element's name is read as part of it,
// since the name ends only at a blank, a tab or '>'.
TEST(Writer, OddButAccepted) {
    using namespace std::string_literals;
    const std::vector<std::pair<Place, std::string>> vCases = {
        {Place::Node, ""},
        {Place::Node, "a/"},
        {Place::Node, "a!?"},
        {Place::Node, "a\r"},
        {Place::Node, "\x7F\xFF\x01"},
        {Place::Node, "x=\"1\""},
        {Place::ElementName, ""},
        {Place::ElementName, "k<m"},
        {Place::ElementName, "<"},
        {Place::ElementName, "p/"},
        {Place::Value, ""},
        {Place::Value, "  a > b  "},
        {Place::Value, "\t\r"},
        {Place::Value, "/>!?\"&"},
        {Place::Value, std::string(70000, 'v')},
    };
    for (const auto& [ePlace, sText] : vCases) {
        SCOPED_TRACE(xmlreader::detail::Escaped(sText.substr(0, 20), true));
        const Tree pRoot = TreeWith(ePlace, sText);
        ExpectRoundTrip(*pRoot, Written(*pRoot));
    }
}

TEST(Writer, PathOfASubtree) {
    const Tree pRoot = NewTree("r");
    pRoot->AddChildNode("x");
    while (pRoot->GetNextChild() != nullptr) {}
    XMLNode* pZ = pRoot->AddChildNode("z");
    pZ->AddChildNode("ok")->AddChildNode("bad name");
    std::string sText;
    std::string sWhy;
    EXPECT_FALSE(pZ->WriteTree(sText, Options{}, sWhy));
    EXPECT_EQ(sWhy.substr(0, sWhy.find(':')), "z[1]/ok[0]/bad name[0]") << "z is the second child, past a null entry";
}

// A stream that takes iBytes bytes and then fails.
class FailingBuf final : public std::streambuf {
public:
    explicit FailingBuf(std::size_t iBytes) : iRoom(iBytes) {}
    std::string sTaken;

protected:
    int_type overflow(int_type c) override {
        if (sTaken.size() >= iRoom) return traits_type::eof();
        sTaken += traits_type::to_char_type(c);
        return c;
    }

private:
    std::size_t iRoom;
};

TEST(Writer, StreamThatFails) {
    const Tree pRoot = SmallTree();
    std::string sWhy;
    FailingBuf oBuf(10);
    std::ostream oOut(&oBuf);
    EXPECT_FALSE(pRoot->WriteTree(oOut, Options{}, sWhy));
    EXPECT_EQ(sWhy, "writing to the stream failed");

    std::ostringstream oFailed;
    oFailed.setstate(std::ios::badbit);
    EXPECT_FALSE(pRoot->WriteTree(oFailed, Options{}, sWhy));
    EXPECT_EQ(sWhy, "the stream has already failed");
    EXPECT_EQ(oFailed.str(), "");
}

// ---- round trips ----------------------------------------------------------------------------

// Names and values from a few letters and every byte that means something to the reader.
std::string RandomText(std::mt19937& rRng, int iRiskPercent) {
    static const std::string kLetters = "abcxyz";
    static const std::string kRisky("<>/!? \t\n\r\"\0", 11);
    const auto iLength = std::uniform_int_distribution<int>(0, 5)(rRng);
    std::string sText;
    for (int i = 0; i < iLength; ++i) {
        const bool bRisky = std::uniform_int_distribution<int>(0, 99)(rRng) < iRiskPercent;
        const std::string& rFrom = bRisky ? kRisky : kLetters;
        sText += rFrom[std::uniform_int_distribution<std::size_t>(0, rFrom.size() - 1)(rRng)];
    }
    return sText;
}

// A random tree built through the API, with null entries (walks past the end), children added
// after DeleteAll (keys that do not start at 0) and values looked up but never stored.
Tree RandomTree(std::mt19937& rRng, int iOperations, int iRiskPercent) {
    Tree pRoot = NewTree(RandomText(rRng, iRiskPercent));
    std::vector<XMLNode*> vPath{pRoot.get()};
    for (int i = 0; i < iOperations; ++i) {
        XMLNode* pNode = vPath.back();
        switch (std::uniform_int_distribution<int>(0, 9)(rRng)) {
            case 0:
            case 1:
            case 2: vPath.push_back(pNode->AddChildNode(RandomText(rRng, iRiskPercent))); break;
            case 3:
            case 4: pNode->AddElementVal(RandomText(rRng, iRiskPercent), RandomText(rRng, iRiskPercent)); break;
            case 5:
            case 6:
                if (vPath.size() > 1) vPath.pop_back();
                break;
            case 7:
                while (pNode->GetNextChild() != nullptr) {}
                break;
            case 8:
                if (std::uniform_int_distribution<int>(0, 3)(rRng) == 0) pNode->DeleteAll();
                break;
            default: pNode->GetElementValue(RandomText(rRng, 0)); break;
        }
    }
    return pRoot;
}

// Whether a node name, or an element, reads back as itself when it is alone in a document.
bool NodeNameReadsBack(const std::string& sName) {
    const XMLRdr oReader = XMLRdr::FromText("<" + sName + ">\n</" + sName + ">\n", XMLRdr::Options{false});
    return oReader.IsOk() && oReader.GetRootNode() != nullptr && oReader.GetRootNode()->GetNodeName() == sName;
}

bool ElementReadsBack(const std::string& sName, const std::string& sValue) {
    const XMLRdr oReader =
        XMLRdr::FromText("<r>\n<" + sName + ">" + sValue + "</" + sName + ">\n</r>\n", XMLRdr::Options{false});
    const std::vector<std::pair<std::string, std::string>> vExpected{{sName, sValue}};
    return oReader.IsOk() && oReader.GetRootNode() != nullptr && oReader.GetRootNode()->GetElementVals() == vExpected;
}

// The path of the first name or value, in the order of the text, that does not read back as
// itself; "" when there is none.
std::string FirstObstacle(const XMLNode& rTop) {
    std::vector<std::pair<const XMLNode*, std::string>> vPending{
        {&rTop, xmlreader::detail::Escaped(rTop.GetNodeName(), false) + "[0]"}};
    while (!vPending.empty()) {
        const auto [pNode, sPath] = vPending.back();
        vPending.pop_back();
        if (!NodeNameReadsBack(pNode->GetNodeName())) return sPath + ": the node";
        for (const auto& [sName, sValue] : pNode->GetElementVals())
            if (!ElementReadsBack(sName, sValue)) return sPath + ": the element";
        const std::vector<const XMLNode*> vChildren = pNode->GetChildNodes();
        for (std::size_t i = vChildren.size(); i-- > 0;)
            vPending.emplace_back(vChildren[i], sPath + "/" +
                                                    xmlreader::detail::Escaped(vChildren[i]->GetNodeName(), false) +
                                                    "[" + std::to_string(i) + "]");
    }
    return "";
}

// Write then read gives the same tree, or the writer refuses at a name or value that would not
// read back.
TEST(Writer, RandomTreesRoundTripOrNameAnObstacle) {
    std::mt19937 oRng(20240611);
    int iAccepted = 0;
    int iRefused = 0;
    for (int iTree = 0; iTree < 400; ++iTree) {
        const int iRisk = iTree % 2 == 0 ? 0 : 3;
        const Tree pRoot = RandomTree(oRng, 60, iRisk);
        SCOPED_TRACE("tree " + std::to_string(iTree));
        const Options oOptions{iTree % 9, iTree % 3 == 0};
        std::string sText;
        std::string sWhy;
        const std::string sObstacle = FirstObstacle(*pRoot);
        if (pRoot->WriteTree(sText, oOptions, sWhy)) {
            EXPECT_EQ(sObstacle, "") << "accepted";
            ExpectRoundTrip(*pRoot, sText, oOptions);
            ++iAccepted;
        } else {
            EXPECT_EQ(sWhy.substr(0, sObstacle.size()), sObstacle);
            EXPECT_NE(sObstacle, "") << "refused without an obstacle: " << sWhy;
            ++iRefused;
        }
    }
    EXPECT_GT(iAccepted, 200);
    EXPECT_GT(iRefused, 20);
}

// What the reader built from a file is always accepted, and its canonical form is a fixed point:
// the test data, the sample, and a file with everything the canonical form drops.
TEST(Writer, ReadTreesAreAccepted) {
    using namespace std::string_literals;
    const std::vector<std::string> vTexts = {
        xmltest::ReadFileBytes(XMLREADER_TEST_DATA "/contacts.xml"),
        Lines({"<?xml version='1.0'?>", "<!-- a comment -->", "  <r a='1'>", "\t<k x='y'>v</k> tail", "<k<m>w", "<k<m",
               "<e></e>", "<s/>", "</s>", "<>", "< k>", "</", "</x>", "<n>\r", "</n>", "<n\t>v>w</n>", "</r>",
               "<!-- after -->"}),
        "<r>\r\n<a>1</a>\r\n<b\r\n</b>\r\n</r>\r\n",
        "<r>\n<v>\x01\x7F\xFF\"\\</v>\n</r>",
    };
    for (const std::string& sInput : vTexts) {
        const XMLRdr oReader = XMLRdr::FromText(sInput, XMLRdr::Options{false});
        ASSERT_TRUE(oReader.IsOk()) << oReader.GetErrorText();
        ExpectRoundTrip(*oReader.GetRootNode(), Written(*oReader.GetRootNode()));
    }
    // A read that left elements open keeps its tree, and that is written too.
    const XMLRdr oOpen = XMLRdr::FromText(Lines({"<r>", "<a>", "<v>1</v>"}), XMLRdr::Options{false});
    ASSERT_EQ(oOpen.GetStatus(), XMLRdr::Status::LeftOpen);
    EXPECT_EQ(Written(*oOpen.GetRootNode()), Lines({"<r>", "  <a>", "    <v>1</v>", "  </a>", "</r>"}));
}

// ---- SaveTree -------------------------------------------------------------------------------

// The text's capacity stays within twice the text, whatever the shape: here the first children
// of a root hold all of it, which a guess from them would take for a text fourteen times as long.
TEST(Writer, CapacityStaysNearTheText) {
    const Tree pRoot = NewTree("r");
    const std::string sLarge(16384, 'v');
    for (int i = 0; i < 49152; ++i) {
        XMLNode* pChild = pRoot->AddChildNode("c");
        if (i < 4096) pChild->AddElementVal("v", sLarge);
    }
    const std::string sText = Written(*pRoot);
    EXPECT_GT(sText.size(), std::size_t{64} << 20);
    EXPECT_LE(sText.capacity(), 2 * sText.size() + (std::size_t{4} << 20));
}

struct stat StatOf(const std::string& sPath) {
    struct stat oStat {};
    EXPECT_EQ(stat(sPath.c_str(), &oStat), 0) << sPath;
    return oStat;
}

std::size_t EntriesIn(const std::string& sDir) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(sDir), {}));
}

TEST(SaveTree, NewAndExistingFiles) {
    const Tree pRoot = SmallTree();
    const std::string sText = Written(*pRoot);
    xmltest::TempDir oDir;
    std::string sWhy;

    const mode_t iOldMask = umask(027);
    const bool bSaved = pRoot->SaveTree(oDir.File("new.xml"), Options{}, sWhy);
    umask(iOldMask);
    ASSERT_TRUE(bSaved) << sWhy;
    EXPECT_EQ(xmltest::ReadFileBytes(oDir.File("new.xml")), sText);
    EXPECT_EQ(StatOf(oDir.File("new.xml")).st_mode & 07777, 0640U) << "0666 less the umask";

    const std::string sOld = oDir.File("old.xml");
    xmltest::WriteFile(sOld, "old content");
    ASSERT_EQ(chmod(sOld.c_str(), 0604), 0);
    const bool bRoot = geteuid() == 0;
    if (bRoot) {
        ASSERT_EQ(chown(sOld.c_str(), xmltest::NobodyUid(), xmltest::NobodyGid()), 0);
    }
    ASSERT_TRUE(pRoot->SaveTree(sOld, Options{}, sWhy)) << sWhy;
    EXPECT_EQ(xmltest::ReadFileBytes(sOld), sText);
    const struct stat oStat = StatOf(sOld);
    EXPECT_EQ(oStat.st_mode & 07777, 0604U);
    if (bRoot) {
        EXPECT_EQ(oStat.st_uid, xmltest::NobodyUid()) << "the owner is kept";
        EXPECT_EQ(oStat.st_gid, xmltest::NobodyGid()) << "the group is kept";
    }
    EXPECT_EQ(EntriesIn(oDir.Path()), 2U);
}

TEST(SaveTree, LinksAndLongNames) {
    const Tree pRoot = SmallTree();
    const std::string sText = Written(*pRoot);
    xmltest::TempDir oDir;
    ASSERT_EQ(mkdir(oDir.File("data").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(oDir.File("links").c_str(), 0755), 0);
    std::string sWhy;

    {
        SCOPED_TRACE("a relative link, through a second one");
        xmltest::WriteFile(oDir.File("data/doc.xml"), "old");
        ASSERT_EQ(symlink("../data/doc.xml", oDir.File("links/first").c_str()), 0);
        ASSERT_EQ(symlink("first", oDir.File("links/second").c_str()), 0);
        ASSERT_TRUE(pRoot->SaveTree(oDir.File("links/second"), Options{}, sWhy)) << sWhy;
        EXPECT_EQ(xmltest::ReadFileBytes(oDir.File("data/doc.xml")), sText);
        struct stat oLink {};
        ASSERT_EQ(lstat(oDir.File("links/second").c_str(), &oLink), 0);
        EXPECT_TRUE(S_ISLNK(oLink.st_mode)) << "the link stays a link";
        EXPECT_EQ(EntriesIn(oDir.File("links")), 2U);
        EXPECT_EQ(EntriesIn(oDir.File("data")), 1U) << "the new file was made beside the target";
    }
    {
        SCOPED_TRACE("a link to a name not yet taken");
        ASSERT_EQ(symlink(oDir.File("data/new.xml").c_str(), oDir.File("links/dangling").c_str()), 0);
        ASSERT_TRUE(pRoot->SaveTree(oDir.File("links/dangling"), Options{}, sWhy)) << sWhy;
        EXPECT_EQ(xmltest::ReadFileBytes(oDir.File("data/new.xml")), sText);
    }
    {
        SCOPED_TRACE("a hard link keeps the old content");
        xmltest::WriteFile(oDir.File("data/a.xml"), "old");
        ASSERT_EQ(link(oDir.File("data/a.xml").c_str(), oDir.File("data/b.xml").c_str()), 0);
        ASSERT_TRUE(pRoot->SaveTree(oDir.File("data/a.xml"), Options{}, sWhy)) << sWhy;
        EXPECT_EQ(xmltest::ReadFileBytes(oDir.File("data/a.xml")), sText);
        EXPECT_EQ(xmltest::ReadFileBytes(oDir.File("data/b.xml")), "old");
    }
    {
        SCOPED_TRACE("a name as long as a name may be: the new file's name is cut to fit");
        const std::string sLong = oDir.File(std::string(255, 'n'));
        xmltest::WriteFile(sLong, "old");
        ASSERT_TRUE(pRoot->SaveTree(sLong, Options{}, sWhy)) << sWhy;
        EXPECT_EQ(xmltest::ReadFileBytes(sLong), sText);
    }
    {
        SCOPED_TRACE("a loop of links");
        ASSERT_EQ(symlink("loop", oDir.File("loop").c_str()), 0);
        EXPECT_FALSE(pRoot->SaveTree(oDir.File("loop"), Options{}, sWhy));
        EXPECT_NE(sWhy.find("too many levels of symbolic links"), std::string::npos) << sWhy;
    }
}

TEST(SaveTree, ReplacesOnlyRegularFiles) {
    const Tree pRoot = SmallTree();
    xmltest::TempDir oDir;
    ASSERT_EQ(mkfifo(oDir.File("fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(oDir.File("dir").c_str(), 0755), 0);
    const std::vector<std::pair<std::string, std::string>> vCases = {
        {oDir.File("fifo"), "'" + oDir.File("fifo") + "' is not a regular file"},
        {oDir.File("dir"), "'" + oDir.File("dir") + "' is not a regular file"},
        {oDir.File("missing/doc.xml"),
         "cannot create a file in '" + oDir.File("missing") + "': No such file or directory"},
        {oDir.File("dir/"), "'" + oDir.File("dir/") + "' is not a regular file"},
        {"", "no file name"},
    };
    for (const auto& [sPath, sExpected] : vCases) {
        std::string sWhy;
        EXPECT_FALSE(pRoot->SaveTree(sPath, Options{}, sWhy)) << sPath;
        EXPECT_EQ(sWhy, sExpected);
    }
    struct stat oFifo {};
    ASSERT_EQ(lstat(oDir.File("fifo").c_str(), &oFifo), 0);
    EXPECT_TRUE(S_ISFIFO(oFifo.st_mode));
    EXPECT_EQ(EntriesIn(oDir.Path()), 2U);
}

// Root may write anywhere: the save runs as nobody, in a directory that nobody may not write
// although the file itself is writable.
TEST(SaveTree, ReadOnlyDirectory) {
    const Tree pRoot = SmallTree();
    xmltest::TempDir oDir;
    const std::string sFile = oDir.File("doc.xml");
    xmltest::WriteFile(sFile, "old");
    ASSERT_EQ(chmod(sFile.c_str(), 0666), 0);
    ASSERT_EQ(chmod(oDir.Path().c_str(), 0555), 0);
    const std::string sMessage = xmltest::AsNobody([&]() -> std::string {
        std::string sWhy;
        if (pRoot->SaveTree(sFile, Options{}, sWhy)) return "saved";
        const std::string sExpected = "cannot create a file in '" + oDir.Path() + "': Permission denied";
        return sWhy == sExpected ? "" : "reason: " + sWhy;
    });
    chmod(oDir.Path().c_str(), 0755);
    if (xmltest::IsSkip(sMessage)) GTEST_SKIP() << sMessage;
    EXPECT_EQ(sMessage, "");
    EXPECT_EQ(xmltest::ReadFileBytes(sFile), "old");
    EXPECT_EQ(EntriesIn(oDir.Path()), 1U);
}

// A tree of about iBytes of text: records of a few values under one root.
Tree LargeTree(std::size_t iBytes) {
    Tree pRoot = NewTree("contacts");
    const std::string sFiller(40, 'f');
    for (std::size_t iWritten = 0; iWritten < iBytes; iWritten += 120) {
        XMLNode* pPerson = pRoot->AddChildNode("person");
        pPerson->AddElementVal("name", "N" + std::to_string(iWritten));
        pPerson->AddElementVal("note", sFiller);
    }
    return pRoot;
}

// A small tmpfs of the child's own, filled by the save: the old file stays and nothing else.
TEST(SaveTree, FullDisk) {
    const Tree pRoot = LargeTree(1 << 20);
    xmltest::TempDir oDir;
    const std::string sMessage = xmltest::WithTmpfs(oDir.Path(), 256 * 1024, [&]() -> std::string {
        const std::string sFile = oDir.File("doc.xml");
        xmltest::WriteFile(sFile, "old");
        struct statvfs oBefore {};
        statvfs(oDir.Path().c_str(), &oBefore);
        std::string sWhy;
        if (pRoot->SaveTree(sFile, Options{}, sWhy)) return "saved on a full disk";
        if (sWhy.find("No space left on device") == std::string::npos) return "reason: " + sWhy;
        if (xmltest::ReadFileBytes(sFile) != "old") return "the old file changed";
        if (EntriesIn(oDir.Path()) != 1) return "a file was left behind";
        struct statvfs oAfter {};
        statvfs(oDir.Path().c_str(), &oAfter);
        if (oAfter.f_bfree != oBefore.f_bfree) return "the space was not given back";
        return "";
    });
    if (xmltest::IsSkip(sMessage)) GTEST_SKIP() << sMessage;
    EXPECT_EQ(sMessage, "");
}

// A child saves a large tree and is killed at moments from the start of its new file to past the
// rename: the file always holds the old text or the new one, whole.
TEST(SaveTree, KilledMidSave) {
    const Tree pRoot = LargeTree(32 << 20);
    const std::string sNew = Written(*pRoot);
    const std::string sOld = Lines({"<old>", "</old>"});
    xmltest::TempDir oDir;
    const std::string sFile = oDir.File("doc.xml");
    const std::string sTempStart = ".doc.xml.";
    int iKilledWhileWriting = 0;
    // The last round is not killed: the save finishes.
    for (const int iDelayMs : {0, 1, 3, 10, 30, 100, 300, -1}) {
        SCOPED_TRACE("killed " + std::to_string(iDelayMs) + " ms after the new file appeared");
        xmltest::WriteFile(sFile, sOld);
        std::fflush(nullptr);
        const pid_t iPid = fork();
        ASSERT_GE(iPid, 0);
        if (iPid == 0) {
            std::string sWhy;
            _exit(pRoot->SaveTree(sFile, Options{}, sWhy) ? 0 : 1);
        }
        auto TempExists = [&]() {
            for (const auto& rEntry : std::filesystem::directory_iterator(oDir.Path()))
                if (rEntry.path().filename().string().rfind(sTempStart, 0) == 0) return true;
            return false;
        };
        bool bWriting = false;
        if (iDelayMs >= 0) {
            const auto tGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!TempExists() && xmltest::ReadFileBytes(sFile) == sOld && std::chrono::steady_clock::now() < tGiveUp)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            std::this_thread::sleep_for(std::chrono::milliseconds(iDelayMs));
            bWriting = TempExists();
            kill(iPid, SIGKILL);
        }
        int iStatus = 0;
        ASSERT_EQ(waitpid(iPid, &iStatus, 0), iPid);
        const std::string sContent = xmltest::ReadFileBytes(sFile);
        EXPECT_TRUE(sContent == sOld || sContent == sNew) << "a part: " << sContent.size() << " bytes";
        if (WIFSIGNALED(iStatus) && bWriting && sContent == sOld) ++iKilledWhileWriting;
        if (iDelayMs < 0) {
            EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0);
            EXPECT_EQ(sContent, sNew);
            EXPECT_FALSE(TempExists());
        }
        // A killed save cannot remove its new file.
        for (const auto& rEntry : std::filesystem::directory_iterator(oDir.Path()))
            if (rEntry.path().filename().string().rfind(sTempStart, 0) == 0) std::filesystem::remove(rEntry.path());
    }
    EXPECT_GT(iKilledWhileWriting, 0) << "no kill came while the new file was written";
}

}  // namespace
