// SPDX-License-Identifier: MIT
#include "lines/Lines.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "common/Escape.h"
#include "common/SystemError.h"

namespace XMLreaderLines {

std::string ErrorText(Status eStatus, int iErrno, std::string_view sOpenName) {
    switch (eStatus) {
        case Status::Ok: return "";
        case Status::OpenFailed:
            return "cannot open file: " + xmlreader::detail::SystemReason(iErrno);
        case Status::ReadFailed:
            return "cannot read file: " + xmlreader::detail::SystemReason(iErrno);
        case Status::ZeroByte: return "zero byte in line";
        case Status::BlankLine: return "blank line";
        case Status::Text: return "text outside a tag";
        case Status::NothingOpen: return "tag with no element open";
        case Status::AfterRoot: return "tag after the root element was closed";
        case Status::LeftOpen:
            return "element '" + xmlreader::detail::Shown(sOpenName, false) + "' is not closed";
    }
    return "";
}

std::string_view ClosingTagName(std::string_view sLine) {
    const std::string_view sName = sLine.substr(2);
    return sName.substr(0, NameLength(sName, sName.data() + sName.size()));
}

bool HoldsText(std::string_view sRest) {
    for (const char c : sRest)
        if (c != ' ' && c != '\t' && c != '\r') return true;
    return false;
}

bool ClosesValue(std::string_view sRest, std::string_view sName) {
    while (!sRest.empty() && (sRest.back() == ' ' || sRest.back() == '\t' || sRest.back() == '\r'))
        sRest.remove_suffix(1);
    if (sRest.size() < sName.size() + 3 || sRest.substr(0, 2) != "</" ||
        sRest.substr(2, sName.size()) != sName || sRest.back() != '>')
        return false;
    for (std::size_t i = 2 + sName.size(); i + 1 < sRest.size(); ++i)
        if (sRest[i] != ' ' && sRest[i] != '\t') return false;
    return true;
}

bool OpensComment(std::string_view sLine) {
    return sLine.substr(0, 4) == "<!--" && sLine.find("-->", 4) == std::string_view::npos;
}

Descriptor OpenForReading(const std::string& sFileName, int& rErrno) {
    // A name with a zero byte in it would open a shorter name: no such file can be meant.
    if (sFileName.find('\0') != std::string::npos) {
        rErrno = EINVAL;
        return Descriptor();
    }
    int iFd;
    do iFd = ::open(sFileName.c_str(), O_RDONLY | O_CLOEXEC);
    while (iFd < 0 && errno == EINTR);
    // Out of memory is no property of the file: it goes where every other shortage goes.
    if (iFd < 0 && errno == ENOMEM) throw std::bad_alloc();
    if (iFd < 0) rErrno = errno;
    return Descriptor(iFd);
}

LineSource::LineSource(std::string_view sText)
    : p(sText.data()), pEnd(sText.data() + sText.size()), pReadableEnd(pEnd), bAtEnd(true) {
    const void* pFound = sText.empty() ? nullptr : std::memchr(p, '\0', sText.size());
    pZero = pFound != nullptr ? static_cast<const char*>(pFound) : pEnd;
    StartWindows();
}

LineSource::LineSource(int iFdToRead) : iFd(iFdToRead) {}

// Appends [pFrom, pTo) to the carry, which grows geometrically and keeps kVector bytes of
// padding, zeroed, after its room.
void LineSource::Carry(const char* pFrom, const char* pTo) {
    const auto iAdd = static_cast<std::size_t>(pTo - pFrom);
    if (iCarryRoom - iCarryBytes < iAdd) {
        std::size_t iRoom = iCarryRoom < kVector ? 4 * kVector : iCarryRoom;
        while (iRoom - iCarryBytes < iAdd) iRoom *= 2;
        auto pLarger = std::make_unique<char[]>(iRoom + kVector);  // zeroed: the padding is read
        if (iCarryBytes != 0) std::memcpy(pLarger.get(), pCarry.get(), iCarryBytes);
        pCarry = std::move(pLarger);
        iCarryRoom = iRoom;
    }
    std::memcpy(pCarry.get() + iCarryBytes, pFrom, iAdd);
    iCarryBytes += iAdd;
}

// The next block of the descriptor; false on a read error. A descriptor that would block is
// waited for, so that one opened with O_NONBLOCK reads as any other.
bool LineSource::Refill() {
    if (!pBlock) {
        pBlock = std::make_unique<char[]>(kBlockBytes + kPadding);  // zeroed: the padding is read
        pReadableEnd = pBlock.get() + kBlockBytes + kPadding;
    }
    for (;;) {
        const ssize_t iRead = ::read(iFd, pBlock.get(), kBlockBytes);
        if (iRead > 0) {
            p = pBlock.get();
            pEnd = p + iRead;
            const void* pFound = std::memchr(p, '\0', static_cast<std::size_t>(iRead));
            pZero = pFound != nullptr ? static_cast<const char*>(pFound) : pEnd;
            StartWindows();
            return true;
        }
        if (iRead == 0) {
            p = pEnd = pZero = pBlock.get();
            bAtEnd = true;
            return true;
        }
        if (errno == EINTR) continue;
        if (errno == ENOMEM) throw std::bad_alloc();
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd oWait{iFd, POLLIN, 0};
            if (::poll(&oWait, 1, -1) >= 0 || errno == EINTR) continue;
        }
        iErrno = errno;
        return false;
    }
}

}  // namespace XMLreaderLines
