// SPDX-License-Identifier: MIT
// A file descriptor owned by one object, closed when it goes; -1 owns nothing. Not installed.
#ifndef XMLREADER_COMMON_DESCRIPTOR_H
#define XMLREADER_COMMON_DESCRIPTOR_H

#include <unistd.h>

namespace xmlreader::detail {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int iOwnedFd) : iFd(iOwnedFd) {}
    ~Descriptor() {
        if (iFd >= 0) ::close(iFd);
    }
    Descriptor(Descriptor&& rOther) noexcept : iFd(rOther.iFd) { rOther.iFd = -1; }
    Descriptor& operator=(Descriptor&& rOther) noexcept {
        if (this != &rOther) {
            if (iFd >= 0) ::close(iFd);
            iFd = rOther.iFd;
            rOther.iFd = -1;
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return iFd; }

private:
    int iFd = -1;
};

}  // namespace xmlreader::detail

#endif  // XMLREADER_COMMON_DESCRIPTOR_H
