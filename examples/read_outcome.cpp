// SPDX-License-Identifier: MIT
// Reads each file named on the command line into a tree and says how the read ended:
//
//   $ read_outcome contacts.xml text.xml missing.xml
//   contacts.xml: read, root <contacts> with 4 children
//   text.xml:4: Text: text outside a tag
//   missing.xml: OpenFailed: cannot open file: No such file or directory
//
// The exit status is 0 when every file was read, 1 when any was not, 2 without a file.
#include <iostream>
#include <string>

#include "XMLreader.h"

namespace {

// Reads one file and reports the outcome; true when the file was read.
bool ReportOutcome(const std::string& sFileName) {
    // [outcome]
    // Options{false}: the reader writes nothing of its own, so the output is the program's.
    const XMLRdr oReader(sFileName, XMLRdr::Options{false});
    if (!oReader.IsOk()) {
        // A failure on a line has its line number; OpenFailed and ReadFailed have none (0).
        std::cout << sFileName;
        if (oReader.GetErrorLine() > 0) std::cout << ':' << oReader.GetErrorLine();
        std::cout << ": " << XMLRdr::GetStatusName(oReader.GetStatus()) << ": "
                  << oReader.GetErrorText() << '\n';
        return false;
    }
    // [outcome]
    // A file that was read may still be empty, or hold nothing but comments: then there is no root.
    const XMLNode* pRoot = oReader.GetRootNode();
    if (pRoot == nullptr) {
        std::cout << sFileName << ": read, no element\n";
        return true;
    }
    std::cout << sFileName << ": read, root <" << pRoot->GetNodeName() << "> with "
              << pRoot->GetChildNodes().size() << " children\n";
    return true;
}  // the reader, and with it the tree, is released here

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: read_outcome FILE...\n";
        return 2;
    }
    bool bAllRead = true;
    for (int i = 1; i < argc; ++i) bAllRead = ReportOutcome(argv[i]) && bAllRead;
    return bAllRead ? 0 : 1;
}
