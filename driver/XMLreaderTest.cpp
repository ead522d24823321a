// SPDX-License-Identifier: MIT
// Reads plim.xml from the working directory and lists the root's children with their phone.
#include <cstdio>
#include <string>

#include "XMLreader.h"

int main() {
    std::fputs("Starting....\n", stdout);
    XMLRdr oReader("plim.xml");
    const int iCount = XMLNode::GetObjectCnt();
    std::printf("\nNumber of Node objects %d\n", iCount);

    XMLNode* pRoot = oReader.GetRootNode();
    if (pRoot != nullptr) {
        // The listing is gathered in large pieces: one write call per line costs more than
        // building the line.
        constexpr std::size_t kFlushBytes = 64 * 1024;
        std::string sOut;
        sOut.reserve(kFlushBytes + 256);
        for (XMLNode* pChild = pRoot->GetFirstChild(); pChild != nullptr;
             pChild = pRoot->GetNextChild()) {
            sOut += pChild->GetNodeName();
            sOut += "\tPhone\t:";
            sOut += pChild->GetElementValue("phone");
            sOut += '\n';
            if (sOut.size() >= kFlushBytes) {
                std::fwrite(sOut.data(), 1, sOut.size(), stdout);
                sOut.clear();
            }
        }
        std::fwrite(sOut.data(), 1, sOut.size(), stdout);
    }
    oReader.ResetReading();
    oReader.DeleteAll();
    return 0;
}
