// SPDX-License-Identifier: MIT
// The lines of a regular file in chunks that threads read at once: chunk k holds the lines that
// start in bytes [k * C, (k + 1) * C) after a base offset, whole, read with pread. Not
// installed.
#ifndef XMLREADER_LINES_CHUNK_FILE_H
#define XMLREADER_LINES_CHUNK_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace xmlreader::detail {

// How chunks are read: pread, unless a test sets another function.
using ReadAtFunction = ssize_t (*)(int iFd, void* pBuffer, std::size_t iBytes, off_t iOffset);

// What one chunk holds.
struct FileChunk {
    std::string_view sLines;     // its whole lines, each with its line feed but maybe the last
    bool bEnd = false;           // the file ends in it: no chunk after it holds a line
    bool bNoLineStarts = false;  // the line before it runs through it: sLines is empty
    // A read failed after sLines (iErrno says why); bZeroInCutLine: the bytes read of the line
    // that the failure cut hold a zero byte.
    bool bReadFailed = false;
    int iErrno = 0;
    bool bZeroInCutLine = false;
    std::string_view sCutLine;  // the bytes read of that line, valid as sLines is
};

// Reads chunks of one file, one at a time, into a buffer of its own that it keeps from one
// chunk to the next and that grows to the chunk and its longest line. A reader a thread.
class ChunkFile {
public:
    ChunkFile(int iFd, off_t iBase, std::size_t iChunkBytes, ReadAtFunction pReadAt);
    ChunkFile(const ChunkFile&) = delete;
    ChunkFile& operator=(const ChunkFile&) = delete;

    // Chunk iIndex; its lines stay valid until the next Read. It reads one byte before the
    // chunk, to tell whether a line starts at its first byte, and past its end, in reads that
    // double from 4 KiB, up to the line feed that ends its last line. Out of memory (ENOMEM
    // from a read too) throws std::bad_alloc.
    FileChunk Read(std::uint64_t iIndex);

private:
    std::size_t LastLineEnd(std::size_t iStart, std::size_t iHave) const;
    void Reserve(std::size_t iBytes, std::size_t iKeep);
    bool Fill(std::uint64_t iAt, std::size_t iInto, std::size_t iBytes, std::size_t& rGot,
              int& rErrno);

    const int iFd;
    const off_t iBase;
    const std::size_t iChunkBytes;
    const ReadAtFunction pReadAt;
    std::unique_ptr<char[]> pBuffer;
    std::size_t iRoom = 0;
};

}  // namespace xmlreader::detail

#endif  // XMLREADER_LINES_CHUNK_FILE_H
