// SPDX-License-Identifier: MIT
// Lists the phone of every record, the children of the root, from a file of any size: XMLStream
// reads the file one line at a time, and ReadSubtree reads one record at a time into a tree of
// its own, released before the next one is read. Memory stays the same whatever the file's size.
//
//   $ list_phones contacts.xml
//   person	12-34-56
//   person
//   ...
// A file that does not read ends the listing with FILE:LINE: TEXT on standard error, status 1.
#include <iostream>
#include <string>

#include "XMLreader.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: list_phones FILE\n";
        return 2;
    }
    const std::string sFileName = argv[1];
    // [records]
    XMLStream oStream(sFileName);
    while (oStream.Next() != XMLStream::Event::End) {
        if (oStream.GetEvent() != XMLStream::Event::Open || oStream.GetDepth() != 1) continue;
        if (const XMLTree pRecord = oStream.ReadSubtree())  // null if a line in it is rejected
            std::cout << pRecord->GetNodeName() << '\t' << pRecord->GetElementValue("phone")
                      << '\n';
    }  // each record is released before the next one is read
    if (!oStream.IsOk())
        std::cerr << sFileName << ':' << oStream.GetErrorLine() << ": " << oStream.GetErrorText()
                  << '\n';
    return oStream.IsOk() ? 0 : 1;
    // [records]
}
