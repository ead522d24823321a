// SPDX-License-Identifier: MIT
// A copy for the short names and values that the storage classes hold. Not part of the API.
#ifndef XMLREADER_BYTES_H
#define XMLREADER_BYTES_H

#include <cstddef>
#include <cstring>

namespace XMLreaderStorage {

// Copies iLength bytes. Names and values are mostly short: up to 16 bytes take at most two
// fixed-size moves, which the compiler keeps inline, instead of a call or a loop.
inline void CopyBytes(unsigned char* pOut, const char* pIn, std::size_t iLength) {
    if (iLength >= 8 && iLength <= 16) {
        std::memcpy(pOut, pIn, 8);
        std::memcpy(pOut + iLength - 8, pIn + iLength - 8, 8);
    } else if (iLength >= 4 && iLength < 8) {
        std::memcpy(pOut, pIn, 4);
        std::memcpy(pOut + iLength - 4, pIn + iLength - 4, 4);
    } else if (iLength != 0 && iLength < 4) {  // the first byte, then the last two
        pOut[0] = static_cast<unsigned char>(pIn[0]);
        if (iLength > 1) std::memcpy(pOut + iLength - 2, pIn + iLength - 2, 2);
    } else if (iLength != 0) {
        std::memcpy(pOut, pIn, iLength);
    }
}

}  // namespace XMLreaderStorage

#endif  // XMLREADER_BYTES_H
