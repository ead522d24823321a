// SPDX-License-Identifier: MIT
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace xmltest {

// Both descriptors are polled together, so a child that fills one pipe while the other is idle
// cannot block for good. Each pass waits, then does at most one read per ready descriptor; the
// loop ends when both have reached end of file.
bool CollectOutput(int iOutFd, int iErrFd, std::string& rOut, std::string& rErr, std::chrono::milliseconds tLimit) {
    const auto tDeadline = std::chrono::steady_clock::now() + tLimit;
    pollfd aFds[2] = {{iOutFd, POLLIN, 0}, {iErrFd, POLLIN, 0}};
    std::string* aSinks[2] = {&rOut, &rErr};
    bool bInTime = true;
    for (int iOpen = 2; iOpen > 0;) {
        int iWaitMs = -1;
        // The wait is worked out anew each pass from the fixed deadline, so steady output cannot
        // stretch the limit. With no limit, -1 makes poll wait indefinitely.
        if (tLimit != std::chrono::milliseconds::zero()) {
            const auto tLeft =
                std::chrono::duration_cast<std::chrono::milliseconds>(tDeadline - std::chrono::steady_clock::now());
            // The cast drops fractions, so less than a millisecond left counts as expired.
            if (tLeft.count() <= 0) {
                bInTime = false;
                break;
            }
            iWaitMs = static_cast<int>(tLeft.count());
        }
        if (poll(aFds, 2, iWaitMs) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a closed writer may show only as
            // POLLHUP, and read then returns 0.
            if (aFds[i].fd < 0 || aFds[i].revents == 0) continue;
            char aBuf[65536];
            const ssize_t iRead = read(aFds[i].fd, aBuf, sizeof aBuf);
            if (iRead > 0) {
                aSinks[i]->append(aBuf, static_cast<std::size_t>(iRead));
            } else {
                close(aFds[i].fd);
                // poll skips negative descriptors, and the final loop does not close this one
                // again.
                aFds[i].fd = -1;
                --iOpen;
            }
        }
    }
    for (const pollfd& rFd : aFds)
        if (rFd.fd >= 0) close(rFd.fd);
    return bInTime;
}

TempDir::TempDir() {
    char aTemplate[] = "/tmp/xmlreader-test-XXXXXX";
    if (mkdtemp(aTemplate) == nullptr) throw std::runtime_error("mkdtemp failed");
    sPath = aTemplate;
    // mkdtemp creates the directory with mode 0700.
    chmod(sPath.c_str(), 0755);
}

TempDir::~TempDir() {
    // With an error code, remove_all reports failure without a filesystem exception, which would
    // end the program if it left a destructor.
    std::error_code oError;
    std::filesystem::remove_all(sPath, oError);
}

void WriteFile(const std::string& sPath, const std::string& sContent) {
    std::ofstream oFile(sPath, std::ios::binary | std::ios::trunc);
    oFile.write(sContent.data(), static_cast<std::streamsize>(sContent.size()));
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

std::string DescribeTree(XMLNode* pRoot) {
    if (pRoot == nullptr) return "null";
    std::string sText = pRoot->GetNodeName();
    // Each entry: a node whose children are being walked, and whether its walk has begun.
    std::vector<std::pair<XMLNode*, bool>> vStack{{pRoot, false}};
    while (!vStack.empty()) {
        // These references point into vStack and dangle once push_back reallocates, so the push
        // must stay their last use.
        auto& [pNode, bStarted] = vStack.back();
        const bool bFirst = !bStarted;
        bStarted = true;
        XMLNode* pChild = bFirst ? pNode->GetFirstChild() : pNode->GetNextChild();
        if (pChild != nullptr) {
            sText += bFirst ? "(" : ",";
            sText += pChild->GetNodeName();
            vStack.push_back({pChild, false});
        } else {
            // Only a node that had a child opened a parenthesis. For "r(a(b),c)", b is popped
            // silently, then a adds ")".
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

std::string CapturedRead::Release() {
    // The destructor calls this again after an explicit release, and must not start another
    // capture.
    if (!pReader) return "";
    testing::internal::CaptureStdout();
    pReader.reset();
    return testing::internal::GetCapturedStdout();
}

}  // namespace xmltest
