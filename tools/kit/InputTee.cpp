// SPDX-License-Identifier: MIT
#include "kit/InputTee.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>

namespace xmlreader::detail {

namespace {

// The thread needs little: its buffer is this object's.
constexpr std::size_t kThreadStack = 256 * 1024;

// Until the input is readable or the stop descriptor is readable or hung up; false when the
// thread is to stop.
bool WaitForInput(int iInput, int iStop, int& rError) {
    for (;;) {
        pollfd aWaited[2] = {{iInput, POLLIN, 0}, {iStop, POLLIN, 0}};
        if (poll(aWaited, iStop >= 0 ? 2 : 1, -1) >= 0) return aWaited[1].revents == 0;
        if (errno != EINTR) {
            rError = errno;
            return false;
        }
    }
}

void CloseIfOpen(int& rFd) {
    if (rFd >= 0) close(rFd);
    rFd = -1;
}

}  // namespace

bool InputTee::Start(int& rError) {
    pFirst.reset(new char[kBlockBytes]);
    pBlock.reset(new char[kBlockBytes]);
    // The first line is read here, as far as a block goes, so that it is there for the
    // reader, which asks for it while the thread goes on. A descriptor opened O_NONBLOCK is
    // read as if it blocked, as XMLStream reads one.
    while (iFirstBytes < kBlockBytes) {
        const ssize_t iRead = read(iInputFd, pFirst.get() + iFirstBytes, kBlockBytes - iFirstBytes);
        if (iRead < 0 && errno == EINTR) continue;
        if (iRead < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitForInput(iInputFd, -1, rError)) return false;
            continue;
        }
        if (iRead < 0) {
            rError = errno;
            return false;
        }
        if (iRead == 0) {
            bFirstEnds = true;
            break;
        }
        const char* pNew = pFirst.get() + iFirstBytes;
        iFirstBytes += static_cast<std::size_t>(iRead);
        if (std::memchr(pNew, '\n', static_cast<std::size_t>(iRead)) != nullptr) break;
    }
    int aData[2];
    int aStop[2];
    if (pipe2(aData, O_CLOEXEC) != 0) {
        rError = errno;
        return false;
    }
    iReadEnd = aData[0];
    iWriteEnd = aData[1];
    if (pipe2(aStop, O_CLOEXEC) != 0) {
        rError = errno;
        CloseAll();
        return false;
    }
    iStopRead = aStop[0];
    iStopWrite = aStop[1];
    // SIGPIPE is blocked in the thread, which it inherits from here: a reader that stopped
    // early ends it with EPIPE, not the process.
    sigset_t oPipe;
    sigset_t oBefore;
    sigemptyset(&oPipe);
    sigaddset(&oPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &oPipe, &oBefore);
    pthread_attr_t oAttributes;
    int iStarted = pthread_attr_init(&oAttributes);
    if (iStarted == 0) {
        pthread_attr_setstacksize(&oAttributes, kThreadStack);
        iStarted = pthread_create(&oThread, &oAttributes, &InputTee::Run, this);
        pthread_attr_destroy(&oAttributes);
    }
    pthread_sigmask(SIG_SETMASK, &oBefore, nullptr);
    if (iStarted != 0) {
        CloseAll();
        throw std::bad_alloc();  // EAGAIN: no memory for its stack, or no thread left
    }
    bRunning = true;
    return true;
}

void InputTee::Finish() {
    if (bRunning) {
        CloseIfOpen(iStopWrite);  // wakes the thread if it waits for input
        CloseIfOpen(iReadEnd);    // ends a write it is blocked in, with EPIPE
        pthread_join(oThread, nullptr);
        bRunning = false;
        if (bDigesting) {
            iLength = oDigest.Length();
            aDigest = oDigest.Finish();
        }
    }
    CloseAll();
}

void InputTee::CloseAll() {
    for (int* pFd : {&iReadEnd, &iWriteEnd, &iStopRead, &iStopWrite}) CloseIfOpen(*pFd);
}

void* InputTee::Run(void* pTee) {
    static_cast<InputTee*>(pTee)->Pass();
    return nullptr;
}

// On the thread: the first block, then the rest of the input block by block, until its end,
// a read error or the reader stopping. Closing the pipe's writing end tells the reader the end.
void InputTee::Pass() {
    if (Forward(pFirst.get(), iFirstBytes) && !bFirstEnds) {
        while (WaitForInput(iInputFd, iStopRead, iReadError)) {
            const ssize_t iRead = read(iInputFd, pBlock.get(), kBlockBytes);
            if (iRead < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (iRead < 0) iReadError = errno;
            if (iRead <= 0 || !Forward(pBlock.get(), static_cast<std::size_t>(iRead))) break;
        }
    }
    CloseIfOpen(iWriteEnd);
}

// False when the reader has stopped.
bool InputTee::Forward(const char* pData, std::size_t iBytes) {
    if (bDigesting) oDigest.Update(pData, iBytes);
    while (iBytes > 0) {
        const ssize_t iWritten = write(iWriteEnd, pData, iBytes);
        if (iWritten < 0 && errno == EINTR) continue;
        if (iWritten <= 0) return false;
        pData += iWritten;
        iBytes -= static_cast<std::size_t>(iWritten);
    }
    return true;
}

}  // namespace xmlreader::detail
