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
        std::string sLine;
        for (XMLNode* pChild = pRoot->GetFirstChild(); pChild != nullptr;
             pChild = pRoot->GetNextChild()) {
            sLine = pChild->GetNodeName();
            sLine += "\tPhone\t:";
            sLine += pChild->GetElementValue("phone");
            sLine += '\n';
            std::fwrite(sLine.data(), 1, sLine.size(), stdout);
        }
    }
    oReader.ResetReading();
    oReader.DeleteAll();
    return 0;
}
