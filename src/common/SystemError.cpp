// SPDX-License-Identifier: MIT
#include "common/SystemError.h"

#include <cstring>

#include "common/Escape.h"

namespace xmlreader::detail {

namespace {

// glibc's strerror_r returns the text, the POSIX one fills the buffer; strerror may share one
// buffer between threads.
[[maybe_unused]] const char* ErrorTextOf(int iResult, const char* pBuffer) {
    return iResult == 0 ? pBuffer : "unknown error";
}
[[maybe_unused]] const char* ErrorTextOf(const char* pText, const char* /*pBuffer*/) {
    return pText;
}

}  // namespace

std::string SystemReason(int iError) {
    char aBuffer[256] = {};
    return ErrorTextOf(strerror_r(iError, aBuffer, sizeof aBuffer), aBuffer);
}

std::string Quoted(const std::string& sPath) {
    return "'" + xmlreader::detail::EscapedFileName(sPath) + "'";
}

}  // namespace xmlreader::detail
