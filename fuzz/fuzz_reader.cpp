// SPDX-License-Identifier: MIT
// libFuzzer target: the input is the content of a file that XMLRdr reads.
//
// Besides what the sanitizers catch, every input is checked against a model of the line format
// written from README.md, not from the reader: the message, the live count, the root's children
// with their "phone" values and, on the second read, every node with its counter, after the read
// and after ResetReading. Each read ends with ResetReading, DeleteAll and destruction, after which
// the live count must be back where it started, and the second read must give what the first gave.
//
// Built with XMLREADER_FUZZ_BOUNDARY (target fuzz_reader_boundary), the input is preceded by one
// comment line, so that the end of the reader's first block falls inside the input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "XMLreader.h"

namespace {

constexpr std::string_view kOk = "Fle opened successfuly";
constexpr std::string_view kFail = "Unable to open file";
constexpr std::string_view kAllDeleted = "\nAll Node Objects deleted";

std::string sInputPath;  // removed on a failed check, as the process ends without cleanup

[[noreturn]] void Fail(const char* sWhat, const std::string& sDetail = "") {
    std::fprintf(stderr, "fuzz_reader: %s %s\n", sWhat, sDetail.c_str());
    if (!sInputPath.empty()) unlink(sInputPath.c_str());
    std::abort();
}

// ---- The model ------------------------------------------------------------------------------

struct ModelNode {
    std::string sName;
    ModelNode* pParent = nullptr;
    std::vector<std::unique_ptr<ModelNode>> vChildren;
    std::map<std::string, std::string> mapValues;
    std::size_t iCntr = 0;  // children added while open; closing the node sets it to 0
};

// Without recursion: a document may be a million elements deep.
void ReleaseModel(std::vector<std::unique_ptr<ModelNode>> vNodes) {
    while (!vNodes.empty()) {
        std::unique_ptr<ModelNode> pNode = std::move(vNodes.back());
        vNodes.pop_back();
        for (auto& pChild : pNode->vChildren) vNodes.push_back(std::move(pChild));
    }
}

struct ModelDoc {
    ModelDoc() = default;
    ~ModelDoc() {
        std::vector<std::unique_ptr<ModelNode>> vNodes;
        if (pRoot) vNodes.push_back(std::move(pRoot));
        ReleaseModel(std::move(vNodes));
    }
    ModelDoc(const ModelDoc&) = delete;
    ModelDoc& operator=(const ModelDoc&) = delete;

    std::unique_ptr<ModelNode> pRoot;
    ModelNode* pCur = nullptr;
    bool bOk = false;
    int iNodes = 0;  // alive after the read
    XMLRdr::Status eStatus = XMLRdr::Status::Ok;
    int iLine = 0;                // of the failure: the rejected line, or the innermost open one
    std::vector<int> vOpenLines;  // of the elements still open
};

std::string_view Trim(std::string_view sLine) {
    const std::size_t iBegin = sLine.find_first_not_of(" \t\n");
    if (iBegin == std::string_view::npos) return {};
    return sLine.substr(iBegin, sLine.find_last_not_of(" \t\n") - iBegin + 1);
}

// Interprets one trimmed line, numbered iLine; Ok when it is accepted.
XMLRdr::Status ModelLine(ModelDoc& oDoc, std::string_view sLine, int iLine) {
    using Status = XMLRdr::Status;
    if (sLine.empty()) return Status::BlankLine;
    if (sLine[0] != '<') return Status::Text;
    const Status eNoneOpen = oDoc.pRoot ? Status::AfterRoot : Status::NothingOpen;
    const char cSecond = sLine.size() > 1 ? sLine[1] : ' ';
    if (cSecond == '/') {
        if (oDoc.pCur == nullptr) return eNoneOpen;
        oDoc.pCur->iCntr = 0;
        oDoc.pCur = oDoc.pCur->pParent;
        oDoc.vOpenLines.pop_back();
        return Status::Ok;
    }
    if (cSecond == '!' || cSecond == '?') return Status::Ok;
    const std::string_view sText = sLine.substr(1);
    const std::string sName(sText.substr(0, sText.find_first_of(" \t>")));
    // A second '<' makes the line a whole element.
    if (sText.find('<') == std::string_view::npos) {
        auto pNode = std::make_unique<ModelNode>();
        pNode->sName = sName;
        ModelNode* pNew = pNode.get();
        if (!oDoc.pRoot) {
            oDoc.pRoot = std::move(pNode);
        } else if (oDoc.pCur != nullptr) {
            pNode->pParent = oDoc.pCur;
            oDoc.pCur->vChildren.push_back(std::move(pNode));
            ++oDoc.pCur->iCntr;
        } else {
            return Status::AfterRoot;
        }
        oDoc.pCur = pNew;
        ++oDoc.iNodes;
        oDoc.vOpenLines.push_back(iLine);
        return Status::Ok;
    }
    if (oDoc.pCur == nullptr) return eNoneOpen;
    const std::size_t iClose = sText.find('>');
    const std::string_view sRest = iClose == std::string_view::npos ? sText : sText.substr(iClose + 1);
    oDoc.pCur->mapValues[sName] = std::string(sRest.substr(0, sRest.find('<')));
    return Status::Ok;
}

void ModelRead(ModelDoc& oDoc, std::string_view sFile) {
    bool bRejected = false;
    int iLine = 0;
    for (std::size_t iPos = 0; iPos < sFile.size() && !bRejected;) {
        std::size_t iFeed = sFile.find('\n', iPos);
        if (iFeed == std::string_view::npos) iFeed = sFile.size();
        const std::string_view sLine = sFile.substr(iPos, iFeed - iPos);
        iPos = iFeed + 1;
        ++iLine;
        oDoc.eStatus =
            sLine.find('\0') != std::string_view::npos ? XMLRdr::Status::ZeroByte : ModelLine(oDoc, Trim(sLine), iLine);
        bRejected = oDoc.eStatus != XMLRdr::Status::Ok;
        if (bRejected) oDoc.iLine = iLine;
    }
    if (!bRejected && oDoc.pCur != nullptr) {
        oDoc.eStatus = XMLRdr::Status::LeftOpen;
        oDoc.iLine = oDoc.vOpenLines.back();
    }
    if (bRejected) {
        if (oDoc.pRoot) {
            ReleaseModel(std::move(oDoc.pRoot->vChildren));
            oDoc.pRoot->vChildren.clear();
            oDoc.pRoot->mapValues.clear();
        }
        oDoc.pCur = nullptr;
        oDoc.iNodes = oDoc.pRoot ? 1 : 0;
    }
    oDoc.bOk = !bRejected && oDoc.pCur == nullptr;
}

// ---- Files ----------------------------------------------------------------------------------

// The file the reader is given, and standard output sent to an unlinked file so that the
// reader's messages can be checked and do not flood the log.
class Files {
public:
    Files() {
        const char* pTmp = std::getenv("TMPDIR");
        std::string sDir = pTmp != nullptr && *pTmp != '\0' ? pTmp : "";
        if (sDir.empty()) sDir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string sInput = sDir + "/xmlreader-fuzz-XXXXXX";
        iInput = mkstemp(sInput.data());
        if (iInput >= 0) sInputPath = sInput;
        std::string sOutput = sDir + "/xmlreader-fuzz-out-XXXXXX";
        const int iOutput = mkstemp(sOutput.data());
        if (iInput < 0 || iOutput < 0) Fail("cannot create files in", sDir);
        unlink(sOutput.c_str());
        std::fflush(stdout);
        if (dup2(iOutput, 1) < 0) Fail("dup2");
        close(iOutput);
    }
    ~Files() {
        close(iInput);
        unlink(sInputPath.c_str());
        sInputPath.clear();
    }
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    static const std::string& InputPath() { return sInputPath; }

    void WriteInput(std::string_view sContent) const {
        if (ftruncate(iInput, 0) != 0) Fail("ftruncate");
        std::size_t iDone = 0;
        while (iDone < sContent.size()) {
            const ssize_t iWritten =
                pwrite(iInput, sContent.data() + iDone, sContent.size() - iDone, static_cast<off_t>(iDone));
            if (iWritten <= 0) Fail("pwrite");
            iDone += static_cast<std::size_t>(iWritten);
        }
    }

    static void ClearOutput() {
        std::fflush(stdout);
        if (ftruncate(1, 0) != 0 || lseek(1, 0, SEEK_SET) != 0) Fail("cannot clear standard output");
    }

    static std::string Output() {
        std::fflush(stdout);
        struct stat oStat {};
        if (fstat(1, &oStat) != 0) Fail("fstat");
        std::string sText(static_cast<std::size_t>(oStat.st_size), '\0');
        if (!sText.empty() && pread(1, sText.data(), sText.size(), 0) != static_cast<ssize_t>(sText.size()))
            Fail("pread");
        return sText;
    }

private:
    int iInput = -1;
};

Files* pFiles = nullptr;

// ---- Checks ---------------------------------------------------------------------------------

using Listing = std::vector<std::pair<std::string, std::string>>;

// What the driver lists: every child of the root with its "phone" value.
Listing ListChildren(XMLNode* pRoot, const ModelDoc& oDoc) {
    Listing vList;
    if (pRoot == nullptr) return vList;
    const std::size_t iMax = oDoc.pRoot ? oDoc.pRoot->vChildren.size() : 0;
    for (XMLNode* pChild = pRoot->GetFirstChild(); pChild != nullptr; pChild = pRoot->GetNextChild()) {
        if (vList.size() > iMax) Fail("walk of the root does not end");
        vList.emplace_back(pChild->GetNodeName(), pChild->GetElementValue("phone"));
    }
    return vList;
}

Listing ModelListing(const ModelDoc& oDoc) {
    Listing vList;
    if (!oDoc.pRoot) return vList;
    for (const auto& pChild : oDoc.pRoot->vChildren) {
        auto it = pChild->mapValues.find("phone");
        vList.emplace_back(pChild->sName, it == pChild->mapValues.end() ? "" : it->second);
    }
    return vList;
}

// Walks every node. Before that, one GetNextChild on each node shows its counter: at 0 once the
// node was closed, past its children while it is open. A rejected read leaves the root's as it was.
void CompareTree(XMLNode* pRoot, const ModelDoc& oDoc) {
    if ((pRoot == nullptr) != !oDoc.pRoot) Fail("root present in one only");
    if (pRoot == nullptr) return;
    if (pRoot->GetParentNode() != nullptr) Fail("root has a parent");
    std::vector<std::pair<XMLNode*, const ModelNode*>> vStack{{pRoot, oDoc.pRoot.get()}};
    while (!vStack.empty()) {
        auto [pNode, pModel] = vStack.back();
        vStack.pop_back();
        const std::size_t iChildren = pModel->vChildren.size();
        if (pNode->GetNodeName() != pModel->sName) Fail("name", pModel->sName);
        for (const auto& [sName, sValue] : pModel->mapValues)
            if (pNode->GetElementValue(sName) != sValue) Fail("value of", sName);
        if (pModel->mapValues.count("phone") == 0 && !pNode->GetElementValue("phone").empty())
            Fail("phone value that was never read", pModel->sName);
        if (pNode->GetChildNodeCnt() != static_cast<int>(iChildren)) Fail("entries after the read");
        XMLNode* pAtCounter = pNode->GetNextChild();
        std::vector<XMLNode*> vFound;
        for (XMLNode* pChild = pNode->GetFirstChild(); pChild != nullptr; pChild = pNode->GetNextChild()) {
            if (vFound.size() >= iChildren) Fail("more children than read");
            if (pChild->GetParentNode() != pNode) Fail("parent pointer");
            vStack.emplace_back(pChild, pModel->vChildren[vFound.size()].get());
            vFound.push_back(pChild);
        }
        if (vFound.size() != iChildren) Fail("fewer children than read");
        if (pAtCounter != (pModel->iCntr < iChildren ? vFound[pModel->iCntr] : nullptr))
            Fail("counter after the read", pModel->sName);
        // Both lookups past the end left a null entry, in one place unless the counter was further.
        const std::size_t iEntries = iChildren + 1 + (pModel->iCntr > iChildren ? 1 : 0);
        if (pNode->GetChildNodeCnt() != static_cast<int>(iEntries)) Fail("entries after the walk");
    }
}

// After ResetReading, which follows CompareTree's walk: every node with a child is back at it.
void CheckRewound(XMLNode* pRoot, const ModelDoc& oDoc) {
    if (pRoot == nullptr) return;
    std::vector<std::pair<XMLNode*, const ModelNode*>> vStack{{pRoot, oDoc.pRoot.get()}};
    while (!vStack.empty()) {
        auto [pNode, pModel] = vStack.back();
        vStack.pop_back();
        if (pModel->vChildren.empty()) continue;
        XMLNode* pChild = pNode->GetNextChild();
        if (pChild == nullptr || pNode->GetFirstChild() != pChild) Fail("counter after ResetReading", pModel->sName);
        for (const auto& pChildModel : pModel->vChildren) {
            if (pChild == nullptr) Fail("fewer children after ResetReading", pModel->sName);
            vStack.emplace_back(pChild, pChildModel.get());
            pChild = pNode->GetNextChild();
        }
    }
}

struct ReadResult {
    std::string sMessage;
    int iNodes = 0;
    Listing vList;

    bool operator==(const ReadResult& o) const {
        return sMessage == o.sMessage && iNodes == o.iNodes && vList == o.vList;
    }
};

ReadResult ReadOnce(const ModelDoc& oDoc, bool bWholeTree) {
    ReadResult oResult;
    const int iBefore = XMLNode::GetObjectCnt();
    Files::ClearOutput();
    {
        XMLRdr oReader(Files::InputPath());
        oResult.sMessage = Files::Output();
        oResult.iNodes = XMLNode::GetObjectCnt() - iBefore;
        if (oResult.sMessage != (oDoc.bOk ? kOk : kFail)) Fail("message", oResult.sMessage);
        if (oResult.iNodes != oDoc.iNodes)
            Fail("live count", std::to_string(oResult.iNodes) + " instead of " + std::to_string(oDoc.iNodes));
        if (oReader.GetDocName() != Files::InputPath()) Fail("document name");
        if (oReader.GetStatus() != oDoc.eStatus) Fail("status", oReader.GetErrorText());
        if (oReader.GetErrorLine() != oDoc.iLine)
            Fail("line", std::to_string(oReader.GetErrorLine()) + " instead of " + std::to_string(oDoc.iLine));
        if (oReader.GetErrorText().empty() != oReader.IsOk()) Fail("error text", oReader.GetErrorText());
        if (!oReader.GetRootName().empty()) Fail("root name");

        XMLNode* pRoot = oReader.GetRootNode();
        if (bWholeTree) CompareTree(pRoot, oDoc);
        oResult.vList = ListChildren(pRoot, oDoc);
        if (oResult.vList != ModelListing(oDoc)) Fail("listing of the root's children");
        oReader.ResetReading();
        if (bWholeTree) {
            CheckRewound(pRoot, oDoc);
        } else if (oDoc.pRoot && !oDoc.pRoot->vChildren.empty()) {
            XMLNode* pFirst = pRoot->GetNextChild();
            if (pFirst == nullptr || pFirst->GetNodeName() != oDoc.pRoot->vChildren[0]->sName)
                Fail("ResetReading did not rewind the root");
        }
        oReader.DeleteAll();
        if (XMLNode::GetObjectCnt() != iBefore + (pRoot != nullptr ? 1 : 0)) Fail("DeleteAll left nodes");
        if (pRoot != nullptr && (pRoot->GetChildNodeCnt() != 0 || !pRoot->GetElementValue("phone").empty()))
            Fail("DeleteAll left entries");
        Files::ClearOutput();
    }
    if (XMLNode::GetObjectCnt() != iBefore) Fail("live count not back after destruction");
    if (Files::Output() != (iBefore == 0 ? kAllDeleted : "")) Fail("message on destruction");
    return oResult;
}

// Text in memory reads exactly as a file with its bytes, and a quiet reader writes nothing.
void CompareFromText(std::string_view sFile, const ModelDoc& oDoc) {
    Files::ClearOutput();
    {
        XMLRdr oReader = XMLRdr::FromText(sFile, XMLRdr::Options{false});
        if (oReader.GetStatus() != oDoc.eStatus || oReader.GetErrorLine() != oDoc.iLine)
            Fail("outcome from text", oReader.GetErrorText());
        if (ListChildren(oReader.GetRootNode(), oDoc) != ModelListing(oDoc)) Fail("listing from text");
    }
    if (!Files::Output().empty()) Fail("a quiet reader wrote", Files::Output());
}

#ifdef XMLREADER_FUZZ_BOUNDARY
// Must match kBlockBytes in src/lines/Lines.h.
constexpr std::size_t kBlockBytes = 64 * 1024;

// One comment line before the input puts the block boundary at an offset taken from a hash of
// the input. When the first byte is odd the comment has no line feed, so the input's first line
// continues it, and with it a line that starts in the first block.
std::string_view WithBoundary(std::string_view sInput, std::string& sBuffer) {
    if (sInput.size() + 3 > kBlockBytes) return sInput;
    std::uint32_t iHash = 2166136261U;
    for (char c : sInput) iHash = (iHash ^ static_cast<unsigned char>(c)) * 16777619U;
    const std::size_t iAt = iHash % (sInput.size() + 1);
    const bool bJoined = !sInput.empty() && (static_cast<unsigned char>(sInput[0]) & 1U) != 0;
    sBuffer.assign("<!");
    sBuffer.append(kBlockBytes - iAt - 2 - (bJoined ? 0 : 1), 'x');
    if (!bJoined) sBuffer += '\n';
    sBuffer.append(sInput);
    return sBuffer;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*pArgc*/, char*** /*pArgv*/) {
    static Files oFiles;
    pFiles = &oFiles;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t iSize) {
    std::string_view sFile(reinterpret_cast<const char*>(pData), iSize);
#ifdef XMLREADER_FUZZ_BOUNDARY
    static std::string sBuffer;
    sFile = WithBoundary(sFile, sBuffer);
#endif
    pFiles->WriteInput(sFile);
    ModelDoc oDoc;
    ModelRead(oDoc, sFile);
    const ReadResult oFirst = ReadOnce(oDoc, false);
    const ReadResult oSecond = ReadOnce(oDoc, true);
    if (!(oFirst == oSecond)) Fail("the second read differs from the first");
    CompareFromText(sFile, oDoc);
    return 0;
}
