// SPDX-License-Identifier: MIT
// Helpers shared by the reader and driver tests: temporary directories, files, a reader whose
// messages are captured, and a printable form of a tree.
#ifndef XMLREADER_TEST_SUPPORT_H
#define XMLREADER_TEST_SUPPORT_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "XMLreader.h"

// Defined in a build with a sanitizer, which reserves far more address space than the tests'
// memory limits allow.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define XMLREADER_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define XMLREADER_TEST_SANITIZED 1
#endif
#endif

namespace xmltest {

// A fresh directory under /tmp, mode 0755 so that an unprivileged driver can enter it;
// removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return sPath; }
    std::string File(const std::string& sName) const { return sPath + "/" + sName; }

private:
    std::string sPath;
};

void WriteFile(const std::string& sPath, const std::string& sContent);
std::string ReadFileBytes(const std::string& sPath);

// Reads what a child process writes to the read ends iOutFd and iErrFd into rOut and rErr
// until it has closed both, then closes them. Answers false when tLimit (zero: no limit)
// passed first; the child may then still be running.
bool CollectOutput(int iOutFd, int iErrFd, std::string& rOut, std::string& rErr,
                   std::chrono::milliseconds tLimit = std::chrono::milliseconds::zero());

// The lines joined, each followed by a line feed.
std::string Lines(const std::vector<std::string>& vLines);

// The names of the tree in pre-order, children in parentheses: "r(a(b),c)". A child with an
// empty name shows as nothing: "r()" is r with one such child. Null shows as "null". Walks
// every node, so the reading counters move; iterative, since trees may be very deep.
std::string DescribeTree(XMLNode* pRoot);

// A reader built and destroyed with standard output captured, so that its messages can be
// checked and do not clutter the test log.
class CapturedRead {
public:
    explicit CapturedRead(const std::string& sFileName);
    ~CapturedRead() { Release(); }
    CapturedRead(const CapturedRead&) = delete;
    CapturedRead& operator=(const CapturedRead&) = delete;

    XMLRdr& Reader() { return *pReader; }
    XMLNode* Root() const { return pReader->GetRootNode(); }
    // What construction wrote.
    const std::string& Message() const { return sMessage; }
    // Destroys the reader and returns what its destruction wrote ("" when already released).
    std::string Release();

private:
    std::unique_ptr<XMLRdr> pReader;
    std::string sMessage;
};

inline const char* const kOk = "Fle opened successfuly";
inline const char* const kFail = "Unable to open file";
inline const char* const kAllDeleted = "\nAll Node Objects deleted";

}  // namespace xmltest

#endif  // XMLREADER_TEST_SUPPORT_H
