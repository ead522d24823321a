// SPDX-License-Identifier: MIT
// XMLreaderTest's listing record by record, for compare.py: reads plim.xml from the working
// directory with XMLStream, reads each child of the root as a tree of its own (ReadSubtree right
// after its Open), prints "name<TAB>Phone<TAB>:phone" from it and releases it at once, so that
// one record is in memory at a time. A failed read ends with status 2 and the error on standard
// error.
#include <cstdio>
#include <string>

#include "BenchOutput.h"
#include "XMLreader.h"

int main() {
    XMLStream oStream("plim.xml");
    benchout::Listing oListing;
    for (XMLStream::Event eEvent = oStream.Next(); eEvent != XMLStream::Event::End; eEvent = oStream.Next()) {
        if (eEvent != XMLStream::Event::Open || oStream.GetDepth() != 1) continue;
        const XMLTree pRecord = oStream.ReadSubtree();
        if (!pRecord) break;  // a rejected line: the stream has ended
        oListing.Add(pRecord->GetNodeName(), pRecord->GetElementValue("phone"));
    }
    if (!oStream.IsOk()) {
        benchout::ReportFailure("stream_records", oStream.GetErrorLine(), oStream.GetErrorText());
        return 2;
    }
    return 0;
}
