// SPDX-License-Identifier: MIT
// XMLreaderTest's job done with libxml2, for compare.py: loads plim.xml from the working
// directory into a tree (xmlReadFile), lists the root's element children as
// "name<TAB>Phone<TAB>:value", where value is the text of the child's first phone element (""
// when there is none), and frees the tree. Writes only the listing; a document libxml2 rejects
// ends with status 2 and a message.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* Name(const xmlNode* pNode) { return reinterpret_cast<const char*>(pNode->name); }

// The text of the element's first text or CDATA child, as pugixml's text() gives it.
const char* Text(const xmlNode* pElement) {
    for (const xmlNode* pChild = pElement->children; pChild != nullptr; pChild = pChild->next)
        if ((pChild->type == XML_TEXT_NODE || pChild->type == XML_CDATA_SECTION_NODE) && pChild->content != nullptr)
            return reinterpret_cast<const char*>(pChild->content);
    return "";
}

}  // namespace

int main() {
    // Blank text between elements is left out, as pugixml leaves it out by default; no network.
    xmlDoc* pDoc = xmlReadFile("plim.xml", nullptr, XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_COMPACT);
    if (pDoc == nullptr) {
        const xmlError* pError = xmlGetLastError();
        std::fprintf(stderr, "peer_libxml2: %s",
                     pError != nullptr && pError->message != nullptr ? pError->message : "the document was not read\n");
        return 2;
    }
    std::string sLine;
    const xmlNode* pRoot = xmlDocGetRootElement(pDoc);
    for (const xmlNode* pChild = pRoot != nullptr ? pRoot->children : nullptr; pChild != nullptr;
         pChild = pChild->next) {
        if (pChild->type != XML_ELEMENT_NODE) continue;
        const char* pPhone = "";
        for (const xmlNode* pValue = pChild->children; pValue != nullptr; pValue = pValue->next)
            if (pValue->type == XML_ELEMENT_NODE && std::strcmp(Name(pValue), "phone") == 0) {
                pPhone = Text(pValue);
                break;
            }
        sLine = Name(pChild);
        sLine += "\tPhone\t:";
        sLine += pPhone;
        sLine += '\n';
        std::fwrite(sLine.data(), 1, sLine.size(), stdout);
    }
    xmlFreeDoc(pDoc);
    xmlCleanupParser();
    return 0;
}
