// SPDX-License-Identifier: MIT
// XMLreaderTest's listing from XMLStream's events alone, for compare.py: reads plim.xml from the
// working directory, remembers the phone value of each child of the root while it is open and
// prints "name<TAB>Phone<TAB>:phone" at its Close. Every name and value of every event goes into
// a checksum, written to standard error at the end. No tree is built: the memory is the
// stream's. A failed read ends with status 2 and the error on standard error.
#include <cstdio>
#include <string>
#include <string_view>

#include "BenchOutput.h"
#include "XMLreader.h"

int main() {
    XMLStream oStream("plim.xml");
    benchout::Listing oListing;
    benchout::Checksum oChecksum;
    std::string sPhone;  // of the child of the root that is open
    for (XMLStream::Event eEvent = oStream.Next(); eEvent != XMLStream::Event::End; eEvent = oStream.Next()) {
        const std::string_view sName = oStream.GetName();
        oChecksum.Add(sName);
        oChecksum.Add(oStream.GetValue());
        if (oStream.GetDepth() != 1) continue;
        switch (eEvent) {
            case XMLStream::Event::Open: sPhone.clear(); break;
            case XMLStream::Event::Value:
                if (sName == "phone") sPhone = oStream.GetValue();
                break;
            case XMLStream::Event::Close: oListing.Add(sName, sPhone); break;
            case XMLStream::Event::End:
            case XMLStream::Event::Note: break;
        }
    }
    if (!oStream.IsOk()) {
        benchout::ReportFailure("stream_events", oStream.GetErrorLine(), oStream.GetErrorText());
        return 2;
    }
    oChecksum.Report();
    return 0;
}
