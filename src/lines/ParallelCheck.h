// SPDX-License-Identifier: MIT
// Checking one regular file on several threads, with the outcome of the one-thread reading:
// the same status, error line, error code, innermost element left open and number of lines,
// for every input. The file is cut at line feeds into chunks that threads read with pread and
// classify by the one grammar from an unknown starting depth; the chunks are then joined in file
// order by a prefix sum of their depths. Not installed.
#ifndef XMLREADER_LINES_PARALLEL_CHECK_H
#define XMLREADER_LINES_PARALLEL_CHECK_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "lines/ChunkFile.h"
#include "lines/Lines.h"

namespace xmlreader::detail {

// How a check ended, as XMLStream's reading of the same bytes ends.
struct CheckOutcome {
    XMLreaderLines::Status eStatus = XMLreaderLines::Status::Ok;
    // A rejected line: its number; LeftOpen: the opening line of the innermost element left
    // open; otherwise 0.
    std::uint64_t iErrorLine = 0;
    int iErrno = 0;         // ReadFailed: the system's error code
    std::string sOpenName;  // LeftOpen: the innermost element left open
    // The lines read: all of them for Ok and LeftOpen, up to the rejected one included, or
    // those whole before a read failure.
    std::uint64_t iLines = 0;
    unsigned iThreads = 1;  // the threads that read (1: the file was read on the calling thread)
};

// Checks what the descriptor gives from its current offset. A regular file is read with pread
// on up to iThreads threads (0: the CPUs this process may run on, at most 16), the calling
// thread among them, and the descriptor's offset is left where it was; a file smaller than two
// chunks is read on the calling thread alone. Anything else (a pipe, a socket, a terminal) is
// read with read() on the calling thread, as XMLStream reads it. Out of memory throws
// std::bad_alloc once every thread has stopped.
CheckOutcome CheckDescriptor(int iFd, unsigned iThreads);

// The threads a count of 0 means: the CPUs this process may run on, at most 16.
unsigned UsableThreads();

// The bytes a chunk covers (the line starts it owns), 4 MiB unless a test set another size
// (0 restores it). Set before a check, never during one.
constexpr std::size_t kChunkBytes = 4 * 1024 * 1024;
void SetChunkBytesForTests(std::size_t iBytes);

// How chunks are read: pread unless a test set another function (null restores it), so that a
// test can make a read fail or a file end early. Set before a check, never during one.
void SetReadAtForTests(ReadAtFunction pReadAt);

}  // namespace xmlreader::detail

#endif  // XMLREADER_LINES_PARALLEL_CHECK_H
