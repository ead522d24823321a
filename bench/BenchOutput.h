// SPDX-License-Identifier: MIT
// What the stream programs and the expat peer write: the driver's listing, gathered in large
// pieces as the driver gathers it, and a checksum over every byte of the names and text they
// were handed, so that no reader's output can go unread.
#ifndef XMLREADER_BENCH_OUTPUT_H
#define XMLREADER_BENCH_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace benchout {

// Lines "name<TAB>Phone<TAB>:phone" on standard output, written 64 KiB at a time and at the end.
class Listing {
public:
    Listing() { sOut.reserve(kFlushBytes + 256); }
    ~Listing() { Write(); }

    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    void Add(std::string_view sName, std::string_view sPhone) {
        sOut += sName;
        sOut += "\tPhone\t:";
        sOut += sPhone;
        sOut += '\n';
        if (sOut.size() >= kFlushBytes) Write();
    }

    void Write() noexcept {
        std::fwrite(sOut.data(), 1, sOut.size(), stdout);
        sOut.clear();
    }

private:
    static constexpr std::size_t kFlushBytes = 64 * 1024;
    std::string sOut;
};

// A 64-bit sum of byte strings, eight bytes an addition, with each string's length: it depends on
// every byte and costs a cycle a word, so that the events' time is the reader's (a multiplication
// a word, 4 cycles in a chain, measured the checksum as much as the reader).
class Checksum {
public:
    void Add(std::string_view sBytes) {
        iHash += sBytes.size() << 56;  // where strings end counts too
        if (sBytes.empty()) return;
        const char* p = sBytes.data();
        std::size_t iLeft = sBytes.size();
        for (; iLeft > 8; p += 8, iLeft -= 8) Mix(Load<std::uint64_t>(p));
        // The last 1 to 8 bytes, in loads that may overlap but leave none out.
        std::uint64_t iTail = 0;
        if (iLeft == 8) {
            iTail = Load<std::uint64_t>(p);
        } else if (iLeft >= 4) {
            iTail = Load<std::uint32_t>(p) | static_cast<std::uint64_t>(Load<std::uint32_t>(p + iLeft - 4)) << 32;
        } else {
            iTail = static_cast<std::uint64_t>(Byte(p[0])) << 16 | static_cast<std::uint64_t>(Byte(p[iLeft / 2])) << 8 |
                    Byte(p[iLeft - 1]);
        }
        Mix(iTail);
    }

    // "checksum HEX" on standard error.
    void Report() const { std::fprintf(stderr, "checksum %016llx\n", static_cast<unsigned long long>(iHash)); }

private:
    template <class Word>
    static Word Load(const char* p) {
        Word iWord = 0;
        std::memcpy(&iWord, p, sizeof iWord);
        return iWord;
    }
    static unsigned Byte(char c) { return static_cast<unsigned char>(c); }
    void Mix(std::uint64_t iWord) { iHash += iWord; }

    std::uint64_t iHash = 0x243F6A8885A308D3ULL;
};

// "PROGRAM: plim.xml:LINE: WHY" on standard error, without the line when it is 0.
inline void ReportFailure(const char* sProgram, std::uint64_t iLine, const std::string& sWhy) {
    if (iLine == 0) {
        std::fprintf(stderr, "%s: plim.xml: %s\n", sProgram, sWhy.c_str());
    } else {
        std::fprintf(stderr, "%s: plim.xml:%llu: %s\n", sProgram, static_cast<unsigned long long>(iLine), sWhy.c_str());
    }
}

}  // namespace benchout

#endif  // XMLREADER_BENCH_OUTPUT_H
