// SPDX-License-Identifier: MIT
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace xmltest {

TempDir::TempDir() {
    char aTemplate[] = "/tmp/xmlreader-test-XXXXXX";
    if (mkdtemp(aTemplate) == nullptr) throw std::runtime_error("mkdtemp failed");
    sPath = aTemplate;
    // mkdtemp creates the directory with mode 0700; nobody must be able to enter it too.
    chmod(sPath.c_str(), 0755);
}

TempDir::~TempDir() {
    std::error_code oError;
    // The form with an error code does not throw on a failed removal, which a destructor must not
    // do.
    std::filesystem::remove_all(sPath, oError);
}

void WriteFile(const std::string& sPath, const std::string& sContent) {
    std::ofstream oFile(sPath, std::ios::binary | std::ios::trunc);
    oFile.write(sContent.data(), static_cast<std::streamsize>(sContent.size()));
    // A failed open leaves the stream in a failed state, so this test covers it as well.
    if (!oFile) throw std::runtime_error("cannot write " + sPath);
}

std::string ReadFileBytes(const std::string& sPath) {
    std::ifstream oFile(sPath, std::ios::binary);
    if (!oFile) throw std::runtime_error("cannot read " + sPath);
    return std::string(std::istreambuf_iterator<char>(oFile), std::istreambuf_iterator<char>());
}

std::string Lines(const std::vector<std::string>& vLines) {
    std::string sText;
    for (const std::string& sLine : vLines) sText += sLine + "\n";
    return sText;
}

// Writes a root r with children a and b, where a has a child c, as "r(a(c),b)". The position among
// the children is kept by the node itself, so a caller's own walk over the same nodes is
// disturbed.
std::string DescribeTree(XMLNode* pRoot) {
    if (pRoot == nullptr) return "null";
    std::string sText = pRoot->GetNodeName();
    // Each entry: a node whose children are being walked, and whether its walk has begun.
    std::vector<std::pair<XMLNode*, bool>> vStack{{pRoot, false}};
    while (!vStack.empty()) {
        auto& [pNode, bStarted] = vStack.back();
        const bool bFirst = !bStarted;
        // Set before push_back below, which may move the entries and leave pNode and bStarted
        // dangling.
        bStarted = true;
        XMLNode* pChild = bFirst ? pNode->GetFirstChild() : pNode->GetNextChild();
        if (pChild != nullptr) {
            sText += bFirst ? "(" : ",";
            sText += pChild->GetNodeName();
            vStack.push_back({pChild, false});
        } else {
            // A leaf never got an opening bracket, so it gets no closing one.
            if (!bFirst) sText += ")";
            vStack.pop_back();
        }
    }
    return sText;
}

CapturedRead::CapturedRead(const std::string& sFileName) {
    testing::internal::CaptureStdout();
    pReader = std::make_unique<XMLRdr>(sFileName);
    sMessage = testing::internal::GetCapturedStdout();
}

// Destroys the reader and answers what that printed; a second call answers "".
std::string CapturedRead::Release() {
    if (!pReader) return "";
    testing::internal::CaptureStdout();
    pReader.reset();
    return testing::internal::GetCapturedStdout();
}

}  // namespace xmltest
