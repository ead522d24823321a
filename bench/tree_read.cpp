// SPDX-License-Identifier: MIT
// Reads FILE into a tree on THREADS threads (XMLRdr::ReadOptions, no messages) and prints the
// number of nodes alive and the status, for parallel_compare.py: the tree read alone, without
// the driver's listing. A failed read ends with status 2.
//
//   tree_read FILE [THREADS]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "XMLreader.h"

int main(int iArgc, char** ppArgv) {
    if (iArgc < 2) {
        std::fputs("usage: tree_read FILE [THREADS]\n", stderr);
        return 2;
    }
    const int iThreads = iArgc > 2 ? std::atoi(ppArgv[2]) : 1;
    const XMLRdr oReader(ppArgv[1], XMLRdr::ReadOptions{false, iThreads});
    std::printf("%d nodes, %s\n", XMLNode::GetObjectCnt(),
                std::string(XMLRdr::GetStatusName(oReader.GetStatus())).c_str());
    return oReader.IsOk() ? 0 : 2;
}
