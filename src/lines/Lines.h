// SPDX-License-Identifier: MIT
// The line rules, in one place for every reader: how bytes become lines (LineSource) and what a
// line means (Interpret). The tree builder (XMLRdr) and the pull reader (XMLStream) are consumers
// of the same rules. The lowest layer but common/: it knows nothing of nodes, and names its
// outcomes and notes with enumerations of its own, which tree/LineOutcome.h ties to the public
// ones. Not installed.
#ifndef XMLREADER_LINES_H
#define XMLREADER_LINES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/Descriptor.h"

// The interpreter is inlined into each reading loop: a call a line costs as much as the
// classification itself.
#if defined(__GNUC__)
#define XMLREADER_HOT_PATH inline __attribute__((always_inline))
#else
#define XMLREADER_HOT_PATH inline
#endif

namespace XMLreaderLines {

// Why a reading stopped, in the order and with the values of XMLRdr::Status.
enum class Status {
    Ok,
    OpenFailed,
    ReadFailed,
    ZeroByte,
    BlankLine,
    Text,
    NothingOpen,
    AfterRoot,
    LeftOpen
};

// ---- byte scans -----------------------------------------------------------------------------

// Lines are short, so the scans below look at eight bytes at a time: a byte loop would pay a
// mispredicted exit on every line.
using Word = std::uint64_t;
constexpr Word kEveryByte = 0x0101010101010101U;
constexpr Word kHighBits = 0x8080808080808080U;

inline Word LoadWord(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The lowest flagged byte is exactly the first zero byte of w (flags above it may be false).
inline Word ZeroBytes(Word w) { return (w - kEveryByte) & ~w & kHighBits; }

// Whether iSize bytes at pA and pB are the same: names are short, and a call to memcmp costs
// more than comparing them.
XMLREADER_HOT_PATH bool SameBytes(const char* pA, const char* pB, std::size_t iSize) {
    if (iSize >= sizeof(Word)) {
        std::size_t i = 0;
        for (; i + sizeof(Word) < iSize; i += sizeof(Word))
            if (LoadWord(pA + i) != LoadWord(pB + i)) return false;
        const std::size_t iLast = iSize - sizeof(Word);  // overlaps what was compared
        return LoadWord(pA + iLast) == LoadWord(pB + iLast);
    }
    if (iSize >= 4) {
        std::uint32_t aA[2];
        std::uint32_t aB[2];
        std::memcpy(&aA[0], pA, 4);
        std::memcpy(&aA[1], pA + iSize - 4, 4);
        std::memcpy(&aB[0], pB, 4);
        std::memcpy(&aB[1], pB + iSize - 4, 4);
        return aA[0] == aB[0] && aA[1] == aB[1];
    }
    for (std::size_t i = 0; i < iSize; ++i)
        if (pA[i] != pB[i]) return false;
    return true;
}

// Offset of the first nonzero byte of a nonzero word, counted from its first byte in memory.
inline std::size_t FirstFlagged(Word wFlags) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return static_cast<std::size_t>(__builtin_ctzll(wFlags)) / 8;
#else
    std::size_t i = 0;
    unsigned char aBytes[sizeof wFlags];
    std::memcpy(aBytes, &wFlags, sizeof wFlags);
    while (aBytes[i] == 0) ++i;
    return i;
#endif
}

// Searches may read a little past the end of what they search, up to a bound that the caller
// knows to be readable (a line in a padded block), and never match there.
constexpr std::size_t kVector = 16;

// The first c in [p, pEnd), or null; bytes up to pReadable (at least pEnd) may be read. Lines and
// tags mostly end within the first vectors, so they are scanned here; a longer search goes on
// with memchr.
inline const char* FindByte(const char* p, const char* const pEnd, const char* const pReadable,
                            char c) {
#if defined(__SSE2__)
    const __m128i vPattern = _mm_set1_epi8(c);
    for (int i = 0; i < 4 && p < pEnd && static_cast<std::size_t>(pReadable - p) >= kVector;
         ++i, p += kVector) {
        const __m128i vBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto iFound =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(vBytes, vPattern)));
        if (iFound != 0) {
            const char* pFound = p + __builtin_ctz(iFound);
            return pFound < pEnd ? pFound : nullptr;
        }
    }
#else
    (void)pReadable;
    constexpr int kInlineWords = 2;
    const Word wPattern = kEveryByte * static_cast<unsigned char>(c);
    for (int i = 0; i < kInlineWords && pEnd - p >= static_cast<std::ptrdiff_t>(sizeof(Word));
         ++i, p += sizeof(Word)) {
        const Word wFound = ZeroBytes(LoadWord(p) ^ wPattern);
        if (wFound != 0) return p + FirstFlagged(wFound);
    }
#endif
    if (p >= pEnd) return nullptr;
    if (pEnd - p < static_cast<std::ptrdiff_t>(sizeof(Word))) {
        for (; p < pEnd; ++p)
            if (*p == c) return p;
        return nullptr;
    }
    return static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(pEnd - p)));
}

// The offset of the first c in sText at or after iFrom, or npos; see FindByte for pReadable.
inline std::size_t FindInLine(std::string_view sText, std::size_t iFrom, char c,
                              const char* pReadable) {
    if (iFrom >= sText.size()) return std::string_view::npos;
    const char* pFound = FindByte(sText.data() + iFrom, sText.data() + sText.size(), pReadable, c);
    return pFound == nullptr ? std::string_view::npos
                             : static_cast<std::size_t>(pFound - sText.data());
}

// The first comparison rules out most bytes at once; so in IsNameEnd.
inline bool IsTrimmed(char c) {
    return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\t' || c == '\n');
}

inline bool IsNameEnd(char c) {
    return static_cast<unsigned char>(c) <= '>' && (c == ' ' || c == '\t' || c == '>');
}

// A name ends at the first blank, tab or '>'; see FindByte for pReadable.
inline std::size_t NameLength(std::string_view sText, const char* pReadable) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const char* const pBegin = sText.data();
    while (i < sText.size() && static_cast<std::size_t>(pReadable - (pBegin + i)) >= kVector) {
        const __m128i vBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pBegin + i));
        const __m128i vEnds =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(vBytes, _mm_set1_epi8(' ')),
                                      _mm_cmpeq_epi8(vBytes, _mm_set1_epi8('\t'))),
                         _mm_cmpeq_epi8(vBytes, _mm_set1_epi8('>')));
        const auto iFound = static_cast<unsigned>(_mm_movemask_epi8(vEnds));
        if (iFound != 0) {
            i += static_cast<std::size_t>(__builtin_ctz(iFound));
            return i < sText.size() ? i : sText.size();
        }
        i += kVector;
    }
    if (i >= sText.size()) return sText.size();
#else
    (void)pReadable;
#endif
    for (; i + sizeof(Word) <= sText.size(); i += sizeof(Word)) {
        const Word w = LoadWord(sText.data() + i);
        const Word wEnds = ZeroBytes(w ^ (kEveryByte * ' ')) | ZeroBytes(w ^ (kEveryByte * '\t')) |
                           ZeroBytes(w ^ (kEveryByte * '>'));
        if (wEnds != 0) return i + FirstFlagged(wEnds);
    }
    while (i < sText.size() && !IsNameEnd(sText[i])) ++i;
    return i;
}

// Blanks, tabs and line feeds off both ends; every other byte stays. See FindByte for pReadable.
inline std::string_view Trim(std::string_view sLine, const char* pReadable) {
    std::size_t iBegin = 0;
    std::size_t iEnd = sLine.size();
#if defined(__SSE2__)
    // Indentation is blanks or tabs, and mostly shorter than a vector.
    while (iBegin < iEnd &&
           static_cast<std::size_t>(pReadable - (sLine.data() + iBegin)) >= kVector) {
        const __m128i vBytes =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(sLine.data() + iBegin));
        const __m128i vIndent = _mm_or_si128(_mm_cmpeq_epi8(vBytes, _mm_set1_epi8(' ')),
                                             _mm_cmpeq_epi8(vBytes, _mm_set1_epi8('\t')));
        const auto iOther = static_cast<unsigned>(_mm_movemask_epi8(vIndent)) ^ 0xFFFFU;
        if (iOther != 0) {
            iBegin += static_cast<std::size_t>(__builtin_ctz(iOther));
            break;
        }
        iBegin += kVector;
    }
    if (iBegin > iEnd) iBegin = iEnd;
#else
    (void)pReadable;
    while (iEnd - iBegin >= sizeof(Word)) {
        const Word wOther = LoadWord(sLine.data() + iBegin) ^ (kEveryByte * ' ');
        if (wOther != 0) {
            iBegin += FirstFlagged(wOther);
            break;
        }
        iBegin += sizeof(Word);
    }
#endif
    // The bounds are tested first: an empty line is never indexed.
    // cppcheck-suppress containerOutOfBounds
    while (iBegin < iEnd && IsTrimmed(sLine[iBegin])) ++iBegin;
    // cppcheck-suppress containerOutOfBounds
    while (iEnd > iBegin && IsTrimmed(sLine[iEnd - 1])) --iEnd;
    return sLine.substr(iBegin, iEnd - iBegin);
}

// ---- what a line means ----------------------------------------------------------------------

// Where the reading stands: which tags a line may hold.
enum class Phase {
    BeforeRoot,  // no element opened yet
    Inside,      // an element is open
    AfterRoot,   // the root was closed
};

// Why a tag that needs an open element fails.
inline Status NoElementOpen(Phase ePhase) {
    return ePhase == Phase::BeforeRoot ? Status::NothingOpen : Status::AfterRoot;
}

// ---- what a line does not keep -------------------------------------------------------------

// What a line holds that the tree does not keep, in the order and with the values of
// XMLStream::Note.
enum class Note {
    Replaced,
    ClosingName,
    SelfClosing,
    Tail,
    Attributes,
    Skipped,
    OpenComment,
    ByteOrderMark,
    Dropped,
};
enum class TailOf { Value, Opening, Closing };

// One note on a line, as the interpreter finds it; the views point into the line or into the
// consumer's own memory.
struct LineNote {
    Note eKind;
    std::string_view sName;         // the element or value concerned
    std::string_view sDetail = {};  // ClosingName: the name in the closing tag
    std::uint64_t iDetailLine = 0;  // Replaced: the earlier value's line; ClosingName: the opening
    TailOf eTailOf = TailOf::Value;
    bool bOpening = false;  // the note is on an opening tag
};

// The facts the notes are made of; out of line, as notes are not the hot path.
std::string_view ClosingTagName(std::string_view sLine);  // sLine begins with "</"
bool HoldsText(std::string_view sRest);  // more than blanks, tabs and carriage returns
bool ClosesValue(std::string_view sRest, std::string_view sName);  // "</NAME>", blanks before '>'
bool OpensComment(std::string_view sLine);                         // "<!--" with no "-->" after it

// The notes of an accepted line, before the consumer hears of its tag. A consumer with notes
// gives them to a sink (its Notes()), which provides:
//   std::string_view CurrentName() const;      the current element's name
//   std::uint64_t CurrentLine() const;         and its opening line
//   void CheckReplaced(std::string_view sName); notes a value that replaces an earlier one
//   void Note(const LineNote& rNote);
//   void CommentOpened();                     the line opens a comment that does not end on it
template <class Sink>
void NoteClosingTag(std::string_view sLine, Sink& rNotes) {
    const std::string_view sElement = rNotes.CurrentName();
    const std::string_view sClosing = ClosingTagName(sLine);
    if (sClosing != sElement)
        rNotes.Note({Note::ClosingName, sElement, sClosing, rNotes.CurrentLine()});
    const std::size_t iAngle = sLine.find('>');
    if (iAngle != std::string_view::npos && HoldsText(sLine.substr(iAngle + 1)))
        rNotes.Note({Note::Tail, sElement, {}, 0, TailOf::Closing});
}

// Mostly the line is "</NAME>" and there is nothing to note (a name holds no blank, tab or
// '>', so the tag's name is then the element's); the rest is out of line, as for the others.
template <class Sink>
XMLREADER_HOT_PATH void NoteClosing(std::string_view sLine, Sink& rNotes) {
    const std::string_view sElement = rNotes.CurrentName();
    if (sLine.size() != sElement.size() + 3 || sLine.back() != '>' ||
        !SameBytes(sLine.data() + 2, sElement.data(), sElement.size()))
        NoteClosingTag(sLine, rNotes);
}

// sHead: the text before the first '>' (all of it when there is none), after the '<'.
inline bool HoldsAttributes(std::string_view sHead, std::size_t iNameEnd) {
    for (std::size_t i = iNameEnd; i < sHead.size(); ++i)
        if (sHead[i] != ' ' && sHead[i] != '\t') return true;
    return false;
}

template <class Sink>
void NoteOpeningTag(std::string_view sText, std::size_t iNameEnd, Sink& rNotes) {
    const std::string_view sName = sText.substr(0, iNameEnd);
    const std::size_t iAngle = sText.find('>', iNameEnd);
    std::string_view sHead = sText.substr(0, iAngle);
    while (!sHead.empty() && (sHead.back() == ' ' || sHead.back() == '\t')) sHead.remove_suffix(1);
    const bool bSelfClosing = !sHead.empty() && sHead.back() == '/';
    if (bSelfClosing) {
        rNotes.Note({Note::SelfClosing, sName, {}, 0, TailOf::Opening, true});
        if (sHead.size() > iNameEnd) sHead.remove_suffix(1);  // the '/' is not in the name
    }
    if (iAngle != std::string_view::npos && HoldsText(sText.substr(iAngle + 1)))
        rNotes.Note({Note::Tail, sName, {}, 0, TailOf::Opening, true});
    if (HoldsAttributes(sHead, iNameEnd))
        rNotes.Note({Note::Attributes, sName, {}, 0, TailOf::Opening, true});
}

// sText: the line after its '<'. Mostly "NAME>", a name that does not end in '/'.
template <class Sink>
XMLREADER_HOT_PATH void NoteOpening(std::string_view sText, std::size_t iNameEnd, Sink& rNotes) {
    if (iNameEnd == 0 || iNameEnd + 1 != sText.size() || sText[iNameEnd] != '>' ||
        sText[iNameEnd - 1] == '/')
        NoteOpeningTag(sText, iNameEnd, rNotes);
}

template <class Sink>
void NoteValueTags(std::string_view sText, std::size_t iNameEnd, std::size_t iCloseAngle,
                   std::size_t iValueEnd, Sink& rNotes) {
    const std::string_view sName = sText.substr(0, iNameEnd);
    if (iValueEnd < sText.size() && !ClosesValue(sText.substr(iValueEnd), sName))
        rNotes.Note({Note::Tail, sName});
    if (HoldsAttributes(sText.substr(0, iCloseAngle), iNameEnd))
        rNotes.Note({Note::Attributes, sName});
}

// Mostly "NAME>value</NAME>": then only whether the value replaces another is to be found.
template <class Sink>
XMLREADER_HOT_PATH void NoteValue(std::string_view sText, std::size_t iNameEnd,
                                  std::size_t iCloseAngle, std::size_t iValueEnd, Sink& rNotes) {
    rNotes.CheckReplaced(sText.substr(0, iNameEnd));
    const bool bPlain = iCloseAngle == iNameEnd && iValueEnd < sText.size() &&
                        sText.size() - iValueEnd == iNameEnd + 3 && sText[iValueEnd + 1] == '/' &&
                        sText.back() == '>' &&
                        SameBytes(sText.data() + iValueEnd + 2, sText.data(), iNameEnd);
    if (!bPlain) NoteValueTags(sText, iNameEnd, iCloseAngle, iValueEnd, rNotes);
}

// ---- what a line means ----------------------------------------------------------------------

// Interprets one line as it was read (before trimming) and tells the consumer what it does
// (pReadable: see FindByte); answers Ok, or why the line is rejected, in which case the
// consumer was told nothing. The consumer provides:
//   static constexpr bool kNotes;   whether it asks for notes; then also Notes(), the sink
//                                   (see NoteClosing)
//   Phase GetPhase() const;
//   void Open(std::string_view sName);                          an opening tag
//   void Value(std::string_view sName, std::string_view sValue); a whole element
//   void Close();                                               a closing tag
// The views point into the line.
template <class Consumer>
XMLREADER_HOT_PATH Status Interpret(std::string_view sRawLine, const char* pReadable,
                                    Consumer& rConsumer) {
    const std::string_view sLine = Trim(sRawLine, pReadable);
    if (sLine.empty()) return Status::BlankLine;
    if (sLine[0] != '<') return Status::Text;
    const char cSecond = sLine.size() > 1 ? sLine[1] : '\0';
    if (cSecond == '/') {
        const Phase ePhase = rConsumer.GetPhase();
        if (ePhase != Phase::Inside) return NoElementOpen(ePhase);
        if constexpr (Consumer::kNotes) NoteClosing(sLine, rConsumer.Notes());
        rConsumer.Close();
        return Status::Ok;
    }
    if (cSecond == '!' || cSecond == '?') {
        if constexpr (Consumer::kNotes) {
            rConsumer.Notes().Note({Note::Skipped, {}});
            if (OpensComment(sLine)) rConsumer.Notes().CommentOpened();
        }
        return Status::Ok;
    }

    const std::string_view sText = sLine.substr(1);
    const std::size_t iNameEnd = NameLength(sText, pReadable);
    const std::string_view sName = sText.substr(0, iNameEnd);
    const std::size_t iFirstOpen = FindInLine(sText, 0, '<', pReadable);
    if (iFirstOpen == std::string_view::npos) {
        if (rConsumer.GetPhase() == Phase::AfterRoot) return Status::AfterRoot;
        if constexpr (Consumer::kNotes) NoteOpening(sText, iNameEnd, rConsumer.Notes());
        rConsumer.Open(sName);
        return Status::Ok;
    }
    const Phase ePhase = rConsumer.GetPhase();
    if (ePhase != Phase::Inside) return NoElementOpen(ePhase);
    // The value runs from after the first '>' (or from the start when there is none) to the
    // next '<'. The name holds no '>', so the search for it starts where the name ends.
    const std::size_t iCloseAngle = iNameEnd < sText.size() && sText[iNameEnd] == '>'
                                        ? iNameEnd
                                        : FindInLine(sText, iNameEnd, '>', pReadable);
    const std::size_t iValueBegin = iCloseAngle == std::string_view::npos ? 0 : iCloseAngle + 1;
    const std::size_t iValueEnd =
        iFirstOpen >= iValueBegin ? iFirstOpen : FindInLine(sText, iValueBegin, '<', pReadable);
    if constexpr (Consumer::kNotes)
        NoteValue(sText, iNameEnd, iCloseAngle, iValueEnd, rConsumer.Notes());
    rConsumer.Value(sName, sText.substr(iValueBegin, iValueEnd - iValueBegin));
    return Status::Ok;
}

// What went wrong in a few words: XMLRdr's and XMLStream's GetErrorText. iErrno is the system's
// error code of an open or read failure, sOpenName the innermost element left open.
std::string ErrorText(Status eStatus, int iErrno, std::string_view sOpenName);

// ---- how bytes become lines -----------------------------------------------------------------

using xmlreader::detail::Descriptor;

// Opens a file for reading; on failure the descriptor owns nothing and rErrno says why. Out of
// memory (ENOMEM) throws std::bad_alloc, as a read that meets it does.
Descriptor OpenForReading(const std::string& sFileName, int& rErrno);

// The lines of an input: a text in memory, or what a descriptor gives, read in blocks from its
// current offset. A line ends at a line feed (not part of it) or at the end of the input; a line
// that runs across blocks is put together in a carry buffer, which is all that grows, up to the
// longest line. A view of a line stays valid until the next call, and the memory after it may be
// read up to Readable().
class LineSource {
public:
    enum class Got {
        Line,      // rLine holds the next line
        ZeroByte,  // the next line holds a zero byte: rLine holds its start, before the zero
        End,       // no more lines
        Failed,    // the descriptor could not be read: Errno says why
    };

    // The text is read in place; it must outlive the source.
    explicit LineSource(std::string_view sText);
    // The descriptor is read from its current offset and never closed.
    explicit LineSource(int iFd);

    LineSource(LineSource&&) noexcept = default;
    LineSource& operator=(LineSource&&) noexcept = default;
    LineSource(const LineSource&) = delete;
    LineSource& operator=(const LineSource&) = delete;

    Got Next(std::string_view& rLine) {
        if (bCarried) {
            iCarryBytes = 0;
            bCarried = false;
        }
        for (;;) {
            if (p < pEnd) {
                const char* pFeed = NextFeed();
                if (pZero < (pFeed != nullptr ? pFeed : pEnd)) {
                    rLine = iCarryBytes != 0
                                ? std::string_view(pCarry.get(), iCarryBytes)
                                : std::string_view(p, static_cast<std::size_t>(pZero - p));
                    return Got::ZeroByte;
                }
                if (pFeed != nullptr) {
                    rLine = std::string_view(p, static_cast<std::size_t>(pFeed - p));
                    p = pFeed + 1;
                    if (iCarryBytes != 0) Carried(rLine);
                    return Got::Line;
                }
                if (bAtEnd && iCarryBytes == 0) {  // the last line, no line feed after it
                    rLine = std::string_view(p, static_cast<std::size_t>(pEnd - p));
                    p = pEnd;
                    return Got::Line;
                }
                Carry(p, pEnd);
                p = pEnd;
            }
            if (bAtEnd) {
                if (iCarryBytes == 0) return Got::End;
                rLine = std::string_view(pCarry.get(), iCarryBytes);
                bCarried = true;
                return Got::Line;
            }
            if (!Refill()) return Got::Failed;
        }
    }

    // How far past the last line given the memory may be read (see FindByte).
    const char* Readable() const {
        return bCarried ? pCarry.get() + iCarryRoom + kVector : pReadableEnd;
    }

    // The system's error code when Next said Failed.
    int Errno() const { return iErrno; }

private:
    void Carried(std::string_view& rLine) {
        Carry(rLine.data(), rLine.data() + rLine.size());
        rLine = std::string_view(pCarry.get(), iCarryBytes);
        bCarried = true;
    }
    void Carry(const char* pFrom, const char* pTo);
    bool Refill();

    // The line feeds are found 64 bytes at a time, as a mask of their places in a window: one
    // mask a window instead of a search a line, whose exit the branch predictor would miss on
    // every line. iFeeds holds those in [pWindow, pWindow + 64) at or after p.
    const char* NextFeed() {
        while (iFeeds == 0) {
            pWindow += kWindow;
            if (pWindow >= pEnd) return nullptr;
            iFeeds = FeedMask(pWindow);
        }
        const char* pFeed = pWindow + __builtin_ctzll(iFeeds);
        iFeeds &= iFeeds - 1;
        return pFeed;
    }
    // The line feeds of the window at pAt, up to pEnd.
    std::uint64_t FeedMask(const char* pAt) const {
        const auto iValid = static_cast<std::size_t>(pEnd - pAt);
        std::uint64_t iMask = 0;
#if defined(__SSE2__)
        if (static_cast<std::size_t>(pReadableEnd - pAt) >= kWindow) {
            const __m128i vFeed = _mm_set1_epi8('\n');
            for (std::size_t i = 0; i < kWindow; i += kVector) {
                const __m128i vBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pAt + i));
                iMask |= static_cast<std::uint64_t>(static_cast<unsigned>(
                             _mm_movemask_epi8(_mm_cmpeq_epi8(vBytes, vFeed))))
                         << i;
            }
            return iValid >= kWindow ? iMask : iMask & ((std::uint64_t{1} << iValid) - 1);
        }
#endif
        for (std::size_t i = 0; i < kWindow && i < iValid; ++i)
            if (pAt[i] == '\n') iMask |= std::uint64_t{1} << i;
        return iMask;
    }
    void StartWindows() {
        pWindow = p;
        iFeeds = p < pEnd ? FeedMask(p) : 0;
    }

    static constexpr std::size_t kBlockBytes = 64 * 1024;
    static constexpr std::size_t kWindow = 64;
    static constexpr std::size_t kPadding = kWindow;  // after a block: a window may be read whole

    const char* p = nullptr;
    const char* pEnd = nullptr;
    const char* pZero = nullptr;         // the first zero byte in [p, pEnd), or pEnd
    const char* pReadableEnd = nullptr;  // the block's padding, or the text's end
    const char* pWindow = nullptr;
    std::uint64_t iFeeds = 0;
    bool bAtEnd = false;    // nothing left to read beyond pEnd
    bool bCarried = false;  // the last line given was the carry
    int iFd = -1;
    int iErrno = 0;
    std::unique_ptr<char[]> pBlock;  // kBlockBytes and kPadding
    // The start of a line that runs past the end of a block, with padding after iCarryRoom.
    std::unique_ptr<char[]> pCarry;
    std::size_t iCarryBytes = 0;
    std::size_t iCarryRoom = 0;
};

}  // namespace XMLreaderLines

#endif  // XMLREADER_LINES_H
