// SPDX-License-Identifier: MIT
// XMLreaderTest's job done with pugixml, for compare.py: loads plim.xml from the working
// directory, lists the root's element children as "name<TAB>Phone<TAB>:value", where value is
// the text of the child's own phone element ("" when there is none), and frees the tree.
// Writes only the listing; a document pugixml rejects ends with status 2 and a message.
#include <cstdio>
#include <string>

#include <pugixml.hpp>

int main() {
    pugi::xml_document oDoc;
    const pugi::xml_parse_result oResult = oDoc.load_file("plim.xml");
    if (!oResult) {
        std::fprintf(stderr, "peer_pugixml: %s at byte %lld\n", oResult.description(),
                     static_cast<long long>(oResult.offset));
        return 2;
    }
    std::string sLine;
    for (pugi::xml_node oChild = oDoc.document_element().first_child(); !oChild.empty();
         oChild = oChild.next_sibling()) {
        if (oChild.type() != pugi::node_element) continue;
        sLine = oChild.name();
        sLine += "\tPhone\t:";
        sLine += oChild.child("phone").text().get();
        sLine += '\n';
        std::fwrite(sLine.data(), 1, sLine.size(), stdout);
    }
    return 0;
}
