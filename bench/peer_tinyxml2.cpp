// SPDX-License-Identifier: MIT
// XMLreaderTest's job done with tinyxml2, for compare.py: loads plim.xml from the working
// directory, lists the root's element children as "name<TAB>Phone<TAB>:value", where value is
// the text of the child's own phone element ("" when there is none), and frees the tree.
// Writes only the listing; a document tinyxml2 rejects ends with status 2 and a message.
#include <cstdio>
#include <string>

#include <tinyxml2.h>

int main() {
    tinyxml2::XMLDocument oDoc;
    if (oDoc.LoadFile("plim.xml") != tinyxml2::XML_SUCCESS) {
        std::fprintf(stderr, "peer_tinyxml2: %s\n", oDoc.ErrorStr());
        return 2;
    }
    const tinyxml2::XMLElement* pRoot = oDoc.RootElement();
    if (pRoot == nullptr) return 0;
    std::string sLine;
    for (const tinyxml2::XMLElement* pChild = pRoot->FirstChildElement(); pChild != nullptr;
         pChild = pChild->NextSiblingElement()) {
        const tinyxml2::XMLElement* pPhone = pChild->FirstChildElement("phone");
        const char* pValue = pPhone != nullptr ? pPhone->GetText() : nullptr;
        sLine = pChild->Name();
        sLine += "\tPhone\t:";
        if (pValue != nullptr) sLine += pValue;
        sLine += '\n';
        std::fwrite(sLine.data(), 1, sLine.size(), stdout);
    }
    return 0;
}
