// SPDX-License-Identifier: MIT
// The program every consumer project builds: lists what XMLreader finds in the file it is given.
#include <cstdio>
#include <string>

#include "XMLreader.h"

static_assert(__cplusplus >= 201703L, "XMLreader::XMLreader should have raised the standard to C++17");

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: ListContacts FILE\n", stderr);
        return 2;
    }
    std::printf("version %s (%d.%d.%d)\n", XMLREADER_VERSION, XMLREADER_VERSION_MAJOR, XMLREADER_VERSION_MINOR,
                XMLREADER_VERSION_PATCH);
    {
        XMLRdr oReader(argv[1]);
        XMLNode* pRoot = oReader.GetRootNode();
        if (pRoot == nullptr) {
            std::puts("\nno root");
            return 1;
        }
        int iChildren = 0;
        std::string sList;
        for (XMLNode* pChild = pRoot->GetFirstChild(); pChild != nullptr; pChild = pRoot->GetNextChild()) {
            ++iChildren;
            sList += pChild->GetNodeName() + " phone " + pChild->GetElementValue("phone") + "\n";
        }
        std::printf("\nroot %s, %d children\n%s", pRoot->GetNodeName().c_str(), iChildren, sList.c_str());
    }
    std::putchar('\n');  // the reader's last message ends without one
    return 0;
}
