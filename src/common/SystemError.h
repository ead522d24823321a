// SPDX-License-Identifier: MIT
// What the library says of a failed system call: the system's text for its error code, and a
// path as messages quote it. Not installed.
#ifndef XMLREADER_COMMON_SYSTEM_ERROR_H
#define XMLREADER_COMMON_SYSTEM_ERROR_H

#include <string>

namespace xmlreader::detail {

// The system's text for an error code, taken in a thread-safe way.
std::string SystemReason(int iError);
// A path for a message: in single quotes, escaped as the tools show file names.
std::string Quoted(const std::string& sPath);

}  // namespace xmlreader::detail

#endif  // XMLREADER_COMMON_SYSTEM_ERROR_H
