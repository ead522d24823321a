// SPDX-License-Identifier: MIT
// libFuzzer target: XMLNode::WriteTree against the reader. The first byte picks the input's
// kind (bit 0), the indentation (bits 1 to 4, taken modulo 9) and the declaration (bit 5).
//
// Text (bit 0 clear): the rest is read with XMLRdr::FromText. Any tree it builds (after a read
// that left elements open too) must be accepted, read back as the same tree, and give the same
// text when written again: formatting is idempotent and keeps the tree.
//
// Operations (bit 0 set): the rest builds a tree through the API (children, values, walks past
// the end, DeleteAll, lookups), with names and values of raw bytes. The writer must either
// produce text that reads back as the same tree, or refuse at the first name or value, in the
// order of the text, that does not read back as itself when it stands alone in a document.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "XMLreader.h"
#include "common/Escape.h"

namespace {

[[noreturn]] void Fail(const std::string& sWhat) {
    std::fprintf(stderr, "fuzz_writer: %s\n", sWhat.c_str());
    std::abort();
}

const XMLRdr::Options kQuiet{false};

// The first difference between two trees, "" when there is none; iterative.
std::string TreeDifference(const XMLNode& rLeft, const XMLNode& rRight) {
    std::vector<std::pair<const XMLNode*, const XMLNode*>> vPending{{&rLeft, &rRight}};
    while (!vPending.empty()) {
        const auto [pLeft, pRight] = vPending.back();
        vPending.pop_back();
        if (pLeft->GetNodeName() != pRight->GetNodeName()) return "a name";
        if (pLeft->GetElementVals() != pRight->GetElementVals()) return "the values";
        const std::vector<const XMLNode*> vLeft = pLeft->GetChildNodes();
        const std::vector<const XMLNode*> vRight = pRight->GetChildNodes();
        if (vLeft.size() != vRight.size()) return "the number of children";
        for (std::size_t i = 0; i < vLeft.size(); ++i) vPending.emplace_back(vLeft[i], vRight[i]);
    }
    return "";
}

// Text that the writer accepted: it reads back as the same tree, and is a fixed point; the
// stream gets the same bytes.
void CheckAccepted(const XMLNode& rNode, const std::string& sText, XMLNode::WriteOptions oOptions) {
    const XMLRdr oReader = XMLRdr::FromText(sText, kQuiet);
    if (!oReader.IsOk() || oReader.GetRootNode() == nullptr)
        Fail("written text does not read: line " + std::to_string(oReader.GetErrorLine()) + ", " +
             oReader.GetErrorText());
    const std::string sDifference = TreeDifference(rNode, *oReader.GetRootNode());
    if (!sDifference.empty()) Fail("written text reads back with other " + sDifference);
    std::string sAgain;
    std::string sWhy;
    if (!oReader.GetRootNode()->WriteTree(sAgain, oOptions, sWhy)) Fail("a tree read back is refused: " + sWhy);
    if (sAgain != sText) Fail("writing is not idempotent");
    std::ostringstream oOut;
    if (!rNode.WriteTree(oOut, oOptions, sWhy) || oOut.str() != sText) Fail("the stream got other text");
}

void CheckReadTree(std::string_view sInput, XMLNode::WriteOptions oOptions) {
    const XMLRdr oReader = XMLRdr::FromText(sInput, kQuiet);
    const XMLNode* pRoot = oReader.GetRootNode();
    if (pRoot == nullptr) return;
    std::string sText;
    std::string sWhy;
    if (!pRoot->WriteTree(sText, oOptions, sWhy)) Fail("a tree that was read is refused: " + sWhy);
    CheckAccepted(*pRoot, sText, oOptions);
}

// ---- trees built through the API ------------------------------------------------------------

struct TreeDeleter {
    void operator()(XMLNode* pRoot) const {
        pRoot->DeleteAll();
        delete pRoot;
    }
};
using Tree = std::unique_ptr<XMLNode, TreeDeleter>;

class Input {
public:
    explicit Input(std::string_view sBytes) : sBytes(sBytes) {}
    bool Empty() const { return sBytes.empty(); }
    unsigned Byte() {
        if (sBytes.empty()) return 0;
        const auto iByte = static_cast<unsigned char>(sBytes[0]);
        sBytes.remove_prefix(1);
        return iByte;
    }
    // A length byte (modulo 6), then that many raw bytes.
    std::string Text() {
        const std::size_t iLength = std::min<std::size_t>(Byte() % 6, sBytes.size());
        std::string sText(sBytes.substr(0, iLength));
        sBytes.remove_prefix(iLength);
        return sText;
    }

private:
    std::string_view sBytes;
};

Tree BuildTree(Input& rInput, XMLNode*& rCurrent) {
    Tree pRoot(new XMLNode(rInput.Text(), nullptr));
    std::vector<XMLNode*> vPath{pRoot.get()};
    while (!rInput.Empty()) {
        XMLNode* pNode = vPath.back();
        switch (rInput.Byte() % 8) {
            case 0:
            case 1: vPath.push_back(pNode->AddChildNode(rInput.Text())); break;
            case 2: {
                std::string sName = rInput.Text();
                pNode->AddElementVal(sName, rInput.Text());
                break;
            }
            case 3:
                if (vPath.size() > 1) vPath.pop_back();
                break;
            case 4:
                while (pNode->GetNextChild() != nullptr) {}
                break;
            case 5: pNode->DeleteAll(); break;  // later children get keys that do not start at 0
            default: pNode->GetElementValue(rInput.Text()); break;
        }
    }
    rCurrent = vPath.back();
    return pRoot;
}

bool NodeNameReadsBack(const std::string& sName) {
    const XMLRdr oReader = XMLRdr::FromText("<" + sName + ">\n</" + sName + ">\n", kQuiet);
    return oReader.IsOk() && oReader.GetRootNode() != nullptr && oReader.GetRootNode()->GetNodeName() == sName;
}

bool ElementReadsBack(const std::string& sName, const std::string& sValue) {
    const XMLRdr oReader = XMLRdr::FromText("<r>\n<" + sName + ">" + sValue + "</" + sName + ">\n</r>\n", kQuiet);
    const std::vector<std::pair<std::string, std::string>> vExpected{{sName, sValue}};
    return oReader.IsOk() && oReader.GetRootNode() != nullptr && oReader.GetRootNode()->GetElementVals() == vExpected;
}

// The steps of the path from rTop to rTarget: names with their places among their parent's
// children (0 for a root).
std::vector<std::string> PathOf(const XMLNode& rTop, const XMLNode& rTarget) {
    std::vector<std::string> vPath;
    for (const XMLNode* pNode = &rTarget; pNode != nullptr && pNode != rTop.GetParentNode();
         pNode = pNode->GetParentNode()) {
        std::string sKey = "0";
        if (pNode->GetParentNode() != nullptr) {
            const std::vector<const XMLNode*> vSiblings = pNode->GetParentNode()->GetChildNodes();
            for (std::size_t i = 0; i < vSiblings.size(); ++i)
                if (vSiblings[i] == pNode) sKey = std::to_string(i);
        }
        vPath.insert(vPath.begin(), xmlreader::detail::Escaped(pNode->GetNodeName(), false) + "[" + sKey + "]");
    }
    return vPath;
}

// The first node, in the order of the text, holding a name or value that does not read back,
// and whether its own name is at fault; null when there is none.
const XMLNode* FirstObstacleNode(const XMLNode& rTop, bool& rNodeName) {
    std::vector<const XMLNode*> vPending{&rTop};
    while (!vPending.empty()) {
        const XMLNode* pNode = vPending.back();
        vPending.pop_back();
        rNodeName = !NodeNameReadsBack(pNode->GetNodeName());
        if (rNodeName) return pNode;
        for (const auto& [sName, sValue] : pNode->GetElementVals())
            if (!ElementReadsBack(sName, sValue)) return pNode;
        const std::vector<const XMLNode*> vChildren = pNode->GetChildNodes();
        for (std::size_t i = vChildren.size(); i-- > 0;) vPending.push_back(vChildren[i]);
    }
    return nullptr;
}

void CheckBuiltTree(const XMLNode& rTop, XMLNode::WriteOptions oOptions) {
    bool bNodeName = false;
    const XMLNode* pObstacle = FirstObstacleNode(rTop, bNodeName);
    std::string sText = "kept";
    std::string sWhy;
    if (rTop.WriteTree(sText, oOptions, sWhy)) {
        if (pObstacle != nullptr) Fail("accepted a name or value that does not read back");
        CheckAccepted(rTop, sText.substr(4), oOptions);
        return;
    }
    if (sText != "kept") Fail("a refused tree changed the text");
    if (pObstacle == nullptr) Fail("refused without an obstacle: " + sWhy);
    std::string sExpected;
    for (const std::string& sStep : PathOf(rTop, *pObstacle)) sExpected += (sExpected.empty() ? "" : "/") + sStep;
    sExpected += bNodeName ? ": the node <" : ": the element ";
    if (sWhy.compare(0, sExpected.size(), sExpected) != 0) Fail("refused with \"" + sWhy + "\", not at " + sExpected);
    std::ostringstream oOut;
    std::string sStreamWhy;
    if (rTop.WriteTree(oOut, oOptions, sStreamWhy) || !oOut.str().empty()) Fail("a refused tree reached the stream");
    if (sStreamWhy != sWhy) Fail("the stream was refused for another reason: " + sStreamWhy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t iSize) {
    if (iSize == 0) return 0;
    const unsigned iMode = pData[0];
    const XMLNode::WriteOptions oOptions{static_cast<int>((iMode >> 1 & 0xFU) % 9), (iMode & 0x20U) != 0};
    const std::string_view sRest(reinterpret_cast<const char*>(pData) + 1, iSize - 1);
    const int iLiveBefore = XMLNode::GetObjectCnt();
    if ((iMode & 1U) == 0) {
        CheckReadTree(sRest, oOptions);
    } else {
        Input oInput(sRest);
        XMLNode* pCurrent = nullptr;
        const Tree pRoot = BuildTree(oInput, pCurrent);
        CheckBuiltTree(*pRoot, oOptions);
        if (pCurrent != pRoot.get()) CheckBuiltTree(*pCurrent, oOptions);
    }
    if (XMLNode::GetObjectCnt() != iLiveBefore) Fail("nodes were left alive");
    return 0;
}
