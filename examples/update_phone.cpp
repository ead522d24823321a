// SPDX-License-Identifier: MIT
// Sets the phone of one record and saves the file, atomically: whoever reads the file meanwhile
// sees the old content or the new, never a part, and a save that fails leaves it as it was.
//
//   $ update_phone contacts.xml Grace 55-01-02
//   contacts.xml: the phone of Grace is 55-01-02
//
// A record is a child of the root; NAME is the value of its name element. The file is written
// in the canonical form (two spaces a level, values sorted by name), without its comments.
// Exit status: 0 when saved, 1 when the file could not be read or saved or holds no such
// record, 2 on a usage error.
#include <iostream>
#include <string>

#include "XMLreader.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: update_phone FILE NAME PHONE\n";
        return 2;
    }
    const std::string sFileName = argv[1];
    const std::string sRecord = argv[2];
    const std::string sPhone = argv[3];
    // [update]
    XMLRdr oReader(sFileName, XMLRdr::Options{false});
    XMLNode* pRoot = oReader.GetRootNode();
    if (!oReader.IsOk() || pRoot == nullptr) {
        std::cerr << sFileName << ": " << (oReader.IsOk() ? "no element" : oReader.GetErrorText())
                  << '\n';
        return 1;
    }
    // Changing a node needs it non-const: walk the children with the counter.
    XMLNode* pFound = nullptr;
    for (XMLNode* pChild = pRoot->GetFirstChild(); pChild != nullptr;
         pChild = pRoot->GetNextChild())
        if (pChild->FindElementVal("name") == sRecord) pFound = pChild;
    if (pFound == nullptr) {
        std::cerr << sFileName << ": no record named " << sRecord << '\n';
        return 1;
    }
    pFound->AddElementVal("phone", sPhone);  // replaces the phone it held, if any
    std::string sWhy;
    if (!pRoot->SaveTree(sFileName, XMLNode::WriteOptions{}, sWhy)) {
        std::cerr << sFileName << ": not saved: " << sWhy << '\n';  // the file is as it was
        return 1;
    }
    // [update]
    std::cout << sFileName << ": the phone of " << sRecord << " is " << sPhone << '\n';
    return 0;
}
