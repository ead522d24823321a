// SPDX-License-Identifier: MIT
// The descriptor a tool reads one FILE through, opened once: "-" is standard input, which stays
// open; any other name is opened here and closed when the object goes.
#ifndef XMLREADER_TOOLS_INPUT_FILE_H
#define XMLREADER_TOOLS_INPUT_FILE_H

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

namespace xmlreader::detail {

class InputFile {
public:
    InputFile() = default;
    ~InputFile() {
        if (iFd > STDIN_FILENO) close(iFd);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // False, with errno, when the file cannot be opened. bNonBlocking: a FIFO is not waited for
    // (for a tool that then refuses anything but a regular file).
    bool Open(const std::string& sFile, bool bNonBlocking = false) {
        if (sFile == "-") {
            iFd = STDIN_FILENO;
            return true;
        }
        const int iFlags = O_RDONLY | O_NOCTTY | O_CLOEXEC | (bNonBlocking ? O_NONBLOCK : 0);
        do iFd = open(sFile.c_str(), iFlags);
        while (iFd < 0 && errno == EINTR);
        // Out of memory is no property of the file: it goes where every other shortage goes.
        if (iFd < 0 && errno == ENOMEM) throw std::bad_alloc();
        return iFd >= 0;
    }
    int Get() const { return iFd; }

private:
    int iFd = -1;
};

}  // namespace xmlreader::detail

#endif  // XMLREADER_TOOLS_INPUT_FILE_H
