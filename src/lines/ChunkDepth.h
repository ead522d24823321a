// SPDX-License-Identifier: MIT
// What the tag lines of a chunk say whatever depth the chunk starts at, and where the chunk
// fails once that depth is known: for the readings that classify chunks of a file on several
// threads and join them in file order. Not installed.
#ifndef XMLREADER_LINES_CHUNK_DEPTH_H
#define XMLREADER_LINES_CHUNK_DEPTH_H

#include <cstdint>
#include <vector>

#include "lines/Lines.h"

namespace xmlreader::detail {

// A tag line (an opening or closing tag, a whole element) is the only kind of line whose fate
// depends on the depth, and it fails exactly when it comes at depth 0 and is not the root's
// opening tag. Lines are counted from 1 in the chunk; 0 is none.
class ChunkDepth {
public:
    // A tag line of the chunk; bInside: an element the chunk opened is open before it.
    void Tag(std::uint32_t iLine, bool bOpens, bool bInside) {
        if (bInside) return;  // fine at any depth
        if (iBelow == vLevelLines.size()) {
            if (vLevelLines.empty()) bFirstTagOpens = bOpens;
            vLevelLines.push_back(iLine);
        } else if (iBelow == 0 && iSecondAtZero == 0) {
            iSecondAtZero = iLine;
        }
    }
    // A closing tag with no element of the chunk open: it closes one opened before the chunk.
    void CloseBelow() { ++iBelow; }

    // The line at which the chunk fails when it starts at depth iDepth after a root was seen
    // or not, with the status in rWhy; 0 when none of its tag lines fails.
    std::uint32_t FailingLine(std::uint64_t iDepth, bool bRootSeen,
                              XMLreaderLines::Status& rWhy) const {
        rWhy = XMLreaderLines::Status::AfterRoot;
        if (iDepth != 0) return iDepth < vLevelLines.size() ? vLevelLines[iDepth] : 0;
        if (vLevelLines.empty()) return 0;
        if (bRootSeen) return vLevelLines[0];
        if (!bFirstTagOpens) {
            rWhy = XMLreaderLines::Status::NothingOpen;
            return vLevelLines[0];
        }
        return iSecondAtZero;
    }
    // The elements open at the chunk's start that it closes.
    std::uint64_t Below() const { return iBelow; }

    void Clear() {
        vLevelLines.clear();
        bFirstTagOpens = false;
        iSecondAtZero = 0;
        iBelow = 0;
    }

private:
    // [k]: the first tag line at relative depth -k. Depth moves by one a tag, so these are found
    // in order, each at the first line that reaches a new minimum.
    std::vector<std::uint32_t> vLevelLines;
    bool bFirstTagOpens = false;
    std::uint32_t iSecondAtZero = 0;  // the second tag line at relative depth 0
    std::uint64_t iBelow = 0;
};

}  // namespace xmlreader::detail

#endif  // XMLREADER_LINES_CHUNK_DEPTH_H
