// SPDX-License-Identifier: MIT
#include "lines/ChunkFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace xmlreader::detail {

namespace {

// The first read past a chunk's end for its last line; each further one doubles.
constexpr std::size_t kFirstExtension = 4096;

}  // namespace

ChunkFile::ChunkFile(int iFdToRead, off_t iBaseOffset, std::size_t iChunk, ReadAtFunction pRead)
    : iFd(iFdToRead), iBase(iBaseOffset), iChunkBytes(iChunk), pReadAt(pRead) {}

FileChunk ChunkFile::Read(std::uint64_t iIndex) {
    FileChunk oChunk;
    const std::uint64_t iFrom = iIndex == 0 ? 0 : iIndex * iChunkBytes - 1;
    const auto iWant = static_cast<std::size_t>((iIndex + 1) * iChunkBytes - iFrom);  // C or C + 1
    Reserve(iWant + kFirstExtension, 0);  // room for the usual last line too
    std::size_t iHave = 0;
    int iErrno = 0;
    bool bRead = Fill(iFrom, 0, iWant, iHave, iErrno);
    std::size_t iStart = 0;
    if (iIndex != 0) {
        const void* pFeed = std::memchr(pBuffer.get(), '\n', iHave);
        if (pFeed == nullptr) {
            // No line starts here: the previous chunk's last line runs through all of it.
            oChunk.bNoLineStarts = true;
            oChunk.bReadFailed = !bRead;
            oChunk.iErrno = iErrno;
            oChunk.bEnd = bRead && iHave < iWant;
            return oChunk;
        }
        iStart = static_cast<std::size_t>(static_cast<const char*>(pFeed) - pBuffer.get()) + 1;
    }
    // The lines end at the first line feed at or after the chunk's last byte.
    std::size_t iEnd = iHave;
    if (!bRead) {
        iEnd = LastLineEnd(iStart, iHave);
    } else if (iHave < iWant) {
        oChunk.bEnd = true;
    } else if (pBuffer[iWant - 1] != '\n') {
        for (std::size_t iMore = kFirstExtension;; iMore *= 2) {
            Reserve(iHave + iMore, iHave);
            std::size_t iGot = 0;
            bRead = Fill(iFrom + iHave, iHave, iMore, iGot, iErrno);
            const void* pFeed = std::memchr(pBuffer.get() + iHave, '\n', iGot);
            iHave += iGot;
            if (pFeed != nullptr) {
                iEnd =
                    static_cast<std::size_t>(static_cast<const char*>(pFeed) - pBuffer.get()) + 1;
                bRead = true;  // what failed after the line feed is the next chunk's
                break;
            }
            if (!bRead) {
                iEnd = LastLineEnd(iStart, iHave);
                break;
            }
            if (iGot < iMore) {
                iEnd = iHave;
                oChunk.bEnd = true;
                break;
            }
        }
    }
    oChunk.sLines = std::string_view(pBuffer.get() + iStart, iEnd - iStart);
    if (!bRead) {
        oChunk.bReadFailed = true;
        oChunk.iErrno = iErrno;
        oChunk.bZeroInCutLine = std::memchr(pBuffer.get() + iEnd, '\0', iHave - iEnd) != nullptr;
        oChunk.sCutLine = std::string_view(pBuffer.get() + iEnd, iHave - iEnd);
    }
    return oChunk;
}

// The end of the last whole line in [iStart, iHave): after its line feed, or iStart.
std::size_t ChunkFile::LastLineEnd(std::size_t iStart, std::size_t iHave) const {
    for (std::size_t i = iHave; i > iStart; --i)
        if (pBuffer[i - 1] == '\n') return i;
    return iStart;
}

// Room for iBytes, keeping the first iKeep.
void ChunkFile::Reserve(std::size_t iBytes, std::size_t iKeep) {
    if (iBytes <= iRoom) return;
    const std::size_t iNewRoom = std::max(iBytes, iRoom + iRoom / 2);
    std::unique_ptr<char[]> pLarger(new char[iNewRoom]);
    if (iKeep != 0) std::memcpy(pLarger.get(), pBuffer.get(), iKeep);
    pBuffer = std::move(pLarger);
    iRoom = iNewRoom;
}

// Reads iBytes from iAt (after the base) into the buffer at iInto; rGot tells how many came
// (fewer at the end of the file). False on a read error, with rErrno.
bool ChunkFile::Fill(std::uint64_t iAt, std::size_t iInto, std::size_t iBytes, std::size_t& rGot,
                     int& rErrno) {
    rGot = 0;
    while (rGot < iBytes) {
        const ssize_t iRead = pReadAt(iFd, pBuffer.get() + iInto + rGot, iBytes - rGot,
                                      iBase + static_cast<off_t>(iAt + rGot));
        if (iRead > 0) {
            rGot += static_cast<std::size_t>(iRead);
            continue;
        }
        if (iRead == 0) return true;
        if (errno == EINTR) continue;
        if (errno == ENOMEM) throw std::bad_alloc();
        rErrno = errno;
        return false;
    }
    return true;
}

}  // namespace xmlreader::detail
