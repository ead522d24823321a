// SPDX-License-Identifier: MIT
// XMLRdr's read of a regular file on several threads: each thread builds the elements of the
// chunks it reads (src/lines/ChunkFile.h) as detached subtrees, and the chunks are joined in file
// order, attaching each subtree where the one-thread read would have built it. Not installed.
#ifndef XMLREADER_TREE_PARALLEL_TREE_H
#define XMLREADER_TREE_PARALLEL_TREE_H

#include <sys/types.h>

#include <cstddef>

#include "XMLreader.h"

class XMLREADER_NO_EXPORT XMLRdr::ParallelTree {
public:
    // Reads what iFd gives from its offset into rReader's tree on up to iThreads threads, and
    // leaves rReader (its root, current node, open lines, line and error code) as ReadLines
    // leaves it for the same bytes; the status is what ReadLines would return. False, changing
    // nothing, when the input is not a regular file of at least two chunks.
    static bool Read(XMLRdr& rReader, int iFd, unsigned iThreads, Status& rStatus);
    // The same, or on this thread as ReadLines reads it when it is no such file.
    static Status ReadDescriptor(XMLRdr& rReader, int iFd, unsigned iThreads);

private:
    struct Item;
    struct Chunk;
    class ChunkLines;
    class Builder;
    class Run;
};

namespace xmlreader::detail {
// The bytes a chunk of the tree read covers: 4 MiB, unless a test set another size (0 restores
// it). Set before a read, never during one.
void SetTreeChunkBytesForTests(std::size_t iBytes);
}  // namespace xmlreader::detail

#endif  // XMLREADER_TREE_PARALLEL_TREE_H
