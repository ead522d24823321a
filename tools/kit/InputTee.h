// SPDX-License-Identifier: MIT
// An input of XMLreaderFormat, which must know after reading it whether it was exactly its
// canonical form (--check, -i) or began with the declaration (--declaration), and reads it once,
// through the descriptor it was opened on: a FIFO, a pipe given by name or standard input cannot
// be read twice, and a regular file may have changed by a second read. A thread of its own reads
// the descriptor and passes each block on through a pipe, from which the stream reads
// (XMLStream::FromDescriptor); it keeps the first block and, when asked to, the length and
// SHA-256 digest of all it passed on, never the input itself.
//
// So memory does not grow with the input: the input is read as far as the stream reads it, and
// the stream stops at its first rejected line (at once for /dev/zero, whose first line holds a
// zero byte, and for `yes`, whose first line is text); the thread is then a pipe's capacity and
// one block ahead at most, and is stopped. Afterwards the canonical form, written from the tree,
// is not kept either: its digest is taken as it is written and compared with the input's, with
// the lengths. Keeping the input instead until the tree is read would cost memory that grows
// with the input for any input that reads (comments, blanks and replaced values leave nothing in
// the tree), and comparing line by line as it is read would need the canonical form before the
// tree is complete.
#ifndef XMLREADER_TOOLS_INPUT_TEE_H
#define XMLREADER_TOOLS_INPUT_TEE_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "kit/Sha256.h"

namespace xmlreader::detail {

class InputTee {
public:
    // Reads iInput, which stays the caller's; bDigest: takes the input's length and digest.
    InputTee(int iInput, bool bDigest) : iInputFd(iInput), bDigesting(bDigest) {}
    ~InputTee() { Finish(); }
    InputTee(const InputTee&) = delete;
    InputTee& operator=(const InputTee&) = delete;

    // Reads the first block of the input here (up to its first line feed, its end or 64 KiB)
    // and starts passing the input on. False, with the system's error code, when the input
    // cannot be read or no pipe can be made; std::bad_alloc when there is no memory for the
    // buffers or the thread.
    bool Start(int& rError);
    // The pipe's reading end, from which the input comes; it stays this object's.
    int Descriptor() const { return iReadEnd; }
    // The start of the input: its first line, when it is no longer than a block.
    std::string_view FirstBlock() const { return {pFirst.get(), iFirstBytes}; }
    // Stops passing the input on, if the reader stopped before the end, and waits for the
    // thread; the pipe is closed. Then ReadError and Digest hold.
    void Finish();
    // After Finish: 0, or the system's error code of the read that ended the input.
    int ReadError() const { return iReadError; }
    // After Finish, when the reader read to the end, there was no read error and the digest
    // was asked for: the length and the digest of the input.
    std::uint64_t Length() const { return iLength; }
    const Sha256::Digest& InputDigest() const { return aDigest; }

private:
    static void* Run(void* pTee);
    void Pass();
    bool Forward(const char* pData, std::size_t iBytes);
    void CloseAll();

    static constexpr std::size_t kBlockBytes = 64 * 1024;
    const int iInputFd;
    const bool bDigesting;
    std::unique_ptr<char[]> pFirst;
    std::size_t iFirstBytes = 0;
    bool bFirstEnds = false;  // the first block ran to the end of the input
    std::unique_ptr<char[]> pBlock;
    int iReadEnd = -1;
    int iWriteEnd = -1;  // the thread's, which closes it at the end, so that the reader sees it
    int iStopRead = -1;  // readable, or hung up, when the thread is to stop
    int iStopWrite = -1;
    pthread_t oThread{};
    bool bRunning = false;
    int iReadError = 0;
    Sha256 oDigest;  // the thread's, until it is joined
    std::uint64_t iLength = 0;
    Sha256::Digest aDigest{};
};

}  // namespace xmlreader::detail

#endif  // XMLREADER_TOOLS_INPUT_TEE_H
