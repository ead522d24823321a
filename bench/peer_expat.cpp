// SPDX-License-Identifier: MIT
// XMLreaderTest's listing with expat's callbacks, for compare.py: parses plim.xml from the
// working directory in 64 KiB blocks and prints "name<TAB>Phone<TAB>:phone" at the end of each
// child of the root, the phone being the text of its last child element named phone (empty
// when there is none). Every element name and every piece of text goes into a checksum, written
// to standard error at the end. Builds nothing: the memory is expat's. A document expat rejects
// ends with status 2 and its message on standard error.
#include <expat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BenchOutput.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};
struct ParserFree {
    void operator()(XML_ParserStruct* pParser) const { XML_ParserFree(pParser); }
};

// What the callbacks share. Depth 0 is the root, 1 a child of it.
struct Listener {
    benchout::Listing oListing;
    benchout::Checksum oChecksum;
    int iDepth = -1;        // of the element open innermost
    bool bInPhone = false;  // that element is a phone of a child of the root
    std::string sChild;     // the name of the child of the root that is open
    std::string sPhone;
};

void XMLCALL StartElement(void* pData, const XML_Char* sName, const XML_Char** /*vAttributes*/) {
    Listener& rListener = *static_cast<Listener*>(pData);
    const std::string_view sElement(sName);
    rListener.oChecksum.Add(sElement);
    ++rListener.iDepth;
    if (rListener.iDepth == 1) {
        rListener.sChild = sElement;
        rListener.sPhone.clear();
    } else if (rListener.iDepth == 2 && sElement == "phone") {
        rListener.bInPhone = true;
        rListener.sPhone.clear();  // a later phone replaces an earlier one
    }
}

void XMLCALL EndElement(void* pData, const XML_Char* sName) {
    Listener& rListener = *static_cast<Listener*>(pData);
    rListener.oChecksum.Add(sName);
    if (rListener.iDepth == 2) rListener.bInPhone = false;
    if (rListener.iDepth == 1) rListener.oListing.Add(rListener.sChild, rListener.sPhone);
    --rListener.iDepth;
}

void XMLCALL Text(void* pData, const XML_Char* sText, int iLength) {
    Listener& rListener = *static_cast<Listener*>(pData);
    const std::string_view sPiece(sText, static_cast<std::size_t>(iLength));
    rListener.oChecksum.Add(sPiece);
    if (rListener.bInPhone && rListener.iDepth == 2) rListener.sPhone += sPiece;
}

}  // namespace

int main() {
    std::unique_ptr<std::FILE, FileCloser> pFile(std::fopen("plim.xml", "rb"));
    if (!pFile) {
        std::perror("peer_expat: plim.xml");
        return 1;
    }
    std::setvbuf(pFile.get(), nullptr, _IONBF, 0);  // blocks go straight into our buffer
    const std::unique_ptr<XML_ParserStruct, ParserFree> pParser(XML_ParserCreate(nullptr));
    if (!pParser) {
        std::fputs("peer_expat: cannot create a parser\n", stderr);
        return 1;
    }
    Listener oListener;
    XML_SetUserData(pParser.get(), &oListener);
    XML_SetElementHandler(pParser.get(), StartElement, EndElement);
    XML_SetCharacterDataHandler(pParser.get(), Text);

    std::vector<char> vBlock(64 * 1024);
    for (;;) {
        const std::size_t iRead = std::fread(vBlock.data(), 1, vBlock.size(), pFile.get());
        if (std::ferror(pFile.get()) != 0) {
            std::perror("peer_expat: plim.xml");
            return 1;
        }
        const int iFinal = std::feof(pFile.get()) != 0 ? 1 : 0;
        if (XML_Parse(pParser.get(), vBlock.data(), static_cast<int>(iRead), iFinal) == XML_STATUS_ERROR) {
            std::fprintf(stderr, "peer_expat: %s at line %lu\n", XML_ErrorString(XML_GetErrorCode(pParser.get())),
                         static_cast<unsigned long>(XML_GetCurrentLineNumber(pParser.get())));
            return 2;
        }
        if (iFinal != 0) break;
    }
    oListener.oChecksum.Report();
    return 0;
}
