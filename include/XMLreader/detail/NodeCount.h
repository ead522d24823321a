// SPDX-License-Identifier: MIT
// The count of live nodes behind XMLNode::GetObjectCnt. Not part of the API: include
// XMLreader.h instead.
#ifndef XMLREADER_NODE_COUNT_H
#define XMLREADER_NODE_COUNT_H

#include "XMLreader/Export.h"

namespace XMLreaderStorage {

// The number of nodes alive in the whole process. Each thread keeps a count of its own, so that
// creating or releasing a node costs no locked instruction and writes no memory that another
// thread writes; reading the total adds up every thread's count under the node pool's lock
// (storage/Pool.cpp). The total is exact whenever no other thread is creating or releasing
// nodes at that moment.
class NodeCount {
public:
    constexpr NodeCount() = default;

    NodeCount(const NodeCount&) = delete;
    NodeCount& operator=(const NodeCount&) = delete;

    void operator++() noexcept;
    // Exported, with the total: the node's destructor and GetObjectCnt run inline in users.
    XMLREADER_EXPORT void operator--() noexcept;
    // The total, in all threads together.
    XMLREADER_EXPORT operator int() const;
};

}  // namespace XMLreaderStorage

#endif  // XMLREADER_NODE_COUNT_H
