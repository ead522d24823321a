// SPDX-License-Identifier: MIT
// Reads plim.xml from the working directory and lists the root's children with their phone.
// When memory runs out, what was written so far is kept, one line says so on standard error,
// and the exit status is 1.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "XMLreader.h"

namespace {

// The listing is gathered in large pieces: one write call per line costs more than building the
// line. What is gathered is written at the latest when the listing is destroyed, so that an
// exception loses no complete line; a line cut short by one is dropped.
class Listing {
public:
    Listing() { sOut.reserve(kFlushBytes + 256); }
    ~Listing() { Write(); }

    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    void Add(XMLNode* pChild) {
        sOut += pChild->GetNodeName();
        sOut += "\tPhone\t:";
        sOut += pChild->GetElementValue("phone");
        sOut += '\n';
        iComplete = sOut.size();
        if (iComplete >= kFlushBytes) Write();
    }

    void Write() noexcept {
        std::fwrite(sOut.data(), 1, iComplete, stdout);
        sOut.clear();
        iComplete = 0;
    }

private:
    static constexpr std::size_t kFlushBytes = 64 * 1024;
    std::string sOut;
    std::size_t iComplete = 0;  // the bytes of whole lines
};

void ListContacts() {
    std::fputs("Starting....\n", stdout);
    XMLRdr oReader("plim.xml");
    const int iCount = XMLNode::GetObjectCnt();
    std::printf("\nNumber of Node objects %d\n", iCount);

    XMLNode* pRoot = oReader.GetRootNode();
    if (pRoot != nullptr) {
        Listing oListing;
        for (XMLNode* pChild = pRoot->GetFirstChild(); pChild != nullptr;
             pChild = pRoot->GetNextChild())
            oListing.Add(pChild);
    }
    oReader.ResetReading();
    oReader.DeleteAll();
}

// Throwing std::bad_alloc takes memory too: the runtime allocates the exception, and falls back
// on a reserve of its own that it takes when the program starts. A process started with so little
// memory that even that reserve failed would end in std::terminate at its first shortage, so the
// driver makes sure first that a little memory is there, and otherwise says it is out of memory.
bool MemoryToStart() {
    constexpr std::size_t kStartBytes = 256 * 1024;
    void* pProbe = std::malloc(kStartBytes);
    std::free(pProbe);
    return pProbe != nullptr;
}

void OutOfMemory() {
    std::fflush(stdout);
    std::fputs("XMLreaderTest: out of memory\n", stderr);
}

}  // namespace

int main() {
    if (!MemoryToStart()) {
        OutOfMemory();
        return 1;
    }
    try {
        ListContacts();
    } catch (const std::bad_alloc&) {
        OutOfMemory();
        return 1;
    }
    return 0;
}
