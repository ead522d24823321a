// SPDX-License-Identifier: MIT
// The check on several threads against XMLStream's reading of the same file: status, error line,
// error text and lines read must be the same, with chunks of a few bytes, so that every kind of
// rejected line, the element left open, long lines and line endings fall on every chunk's edge,
// at 2 to 8 threads. Then the reads that fail, end early or run out of memory, what cannot be
// read at an offset, the descriptor's offset, and a file cut at the real chunk size. The tsan
// preset runs these under ThreadSanitizer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <new>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "XMLreader.h"
#include "common/Descriptor.h"
#include "lines/ParallelCheck.h"
#include "tree/LineOutcome.h"

namespace {

using xmlreader::detail::CheckDescriptor;
using xmlreader::detail::CheckOutcome;
using xmlreader::detail::Descriptor;

// How a reading ended, in the terms both readers give.
struct Ending {
    XMLRdr::Status eStatus = XMLRdr::Status::Ok;
    std::uint64_t iErrorLine = 0;
    std::string sErrorText;
    std::uint64_t iLines = 0;  // for Ok: the lines read

    bool operator==(const Ending& rOther) const {
        return eStatus == rOther.eStatus && iErrorLine == rOther.iErrorLine && sErrorText == rOther.sErrorText &&
               iLines == rOther.iLines;
    }
};

[[maybe_unused]] void PrintTo(const Ending& rEnding, std::ostream* pOut) {
    *pOut << "status " << static_cast<int>(rEnding.eStatus) << ", line " << rEnding.iErrorLine << ", '"
          << rEnding.sErrorText << "', " << rEnding.iLines << " lines";
}

Ending EndOf(XMLStream oStream) {
    while (oStream.Next() != XMLStream::Event::End) {}
    const bool bOk = oStream.GetStatus() == XMLRdr::Status::Ok;
    return {oStream.GetStatus(), oStream.GetErrorLine(), oStream.GetErrorText(), bOk ? oStream.GetLine() : 0};
}

Ending EndOf(const CheckOutcome& rOutcome) {
    return {XMLreaderLines::ToPublic(rOutcome.eStatus), rOutcome.iErrorLine,
            XMLreaderLines::ErrorText(rOutcome.eStatus, rOutcome.iErrno, rOutcome.sOpenName),
            rOutcome.eStatus == XMLreaderLines::Status::Ok ? rOutcome.iLines : 0};
}

Descriptor Open(const std::string& sPath) {
    Descriptor oFile(::open(sPath.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_GE(oFile.Get(), 0) << sPath;
    return oFile;
}

Ending OneThread(const std::string& sPath) {
    const Descriptor oFile = Open(sPath);
    return EndOf(XMLStream::FromDescriptor(oFile.Get()));
}

CheckOutcome Parallel(const std::string& sPath, unsigned iThreads) {
    const Descriptor oFile = Open(sPath);
    return CheckDescriptor(oFile.Get(), iThreads);
}

// The test settings go back to the real ones after each test.
class ParallelCheck : public ::testing::Test {
protected:
    void TearDown() override {
        xmlreader::detail::SetChunkBytesForTests(0);
        xmlreader::detail::SetReadAtForTests(nullptr);
    }
    xmltest::TempDir oDir;
};

// Every chunk size from one byte to past the file's size, each at a thread count of its own,
// and every thread count at a few sizes.
void ExpectSameAtEveryCut(const std::string& sPath, const std::string& sCase) {
    const Ending oExpected = OneThread(sPath);
    const std::size_t iSize = xmltest::ReadFileBytes(sPath).size();
    for (std::size_t iChunk = 1; iChunk <= iSize + 2; ++iChunk) {
        const auto iThreads = static_cast<unsigned>(2 + iChunk % 7);
        xmlreader::detail::SetChunkBytesForTests(iChunk);
        EXPECT_EQ(EndOf(Parallel(sPath, iThreads)), oExpected)
            << sCase << ", chunks of " << iChunk << " bytes, " << iThreads << " threads";
    }
    for (const std::size_t iChunk : {1U, 3U, 8U}) {
        xmlreader::detail::SetChunkBytesForTests(iChunk);
        for (unsigned iThreads = 2; iThreads <= 8; ++iThreads)
            EXPECT_EQ(EndOf(Parallel(sPath, iThreads)), oExpected)
                << sCase << ", chunks of " << iChunk << " bytes, " << iThreads << " threads";
    }
}

std::string WithZero(std::string sText, std::size_t iAt) {
    sText.insert(iAt, 1, '\0');
    return sText;
}

const std::string kBook =
    "<?xml version=\"1.0\"?>\n<!-- a list -->\n<book>\n  <person>\n    <name>Ann</name>\n"
    "    <phone>1</phone>\n  </person>\n  <empty/>\n  </empty>\n</book>\n<!-- after -->\n";

TEST_F(ParallelCheck, SameOutcomeAsOneThreadWhereverTheChunksEnd) {
    const std::string sLong(150, 'x');
    const std::vector<std::pair<const char*, std::string>> vCases = {
        {"accepted", kBook},
        {"empty", ""},
        {"a line feed alone", "\n"},
        {"comments alone", "<!-- a -->\n<?pi?>\n"},
        {"declarations before the root", "<?xml?>\n<!DOCTYPE r>\n<!-- c -->\n<r>\n</r>\n"},
        {"blank line inside", "<r>\n  <a>\n    <b>1</b>\n\n  </a>\n</r>\n"},
        {"blank line before the root", "<!-- c -->\n  \t\n<r>\n</r>\n"},
        {"blank line after the root", "<r>\n</r>\n\n"},
        {"text inside", "<r>\n  <a>\n  hello\n  </a>\n</r>\n"},
        {"text on the first line", "x\n<r>\n</r>\n"},
        {"zero byte inside", WithZero("<r>\n  <a>1</a>\n  <b>2</b>\n</r>\n", 18)},
        {"zero byte on the first line", WithZero("<r>\n</r>\n", 1)},
        {"zero byte after the root", WithZero("<r>\n</r>\n<!-- -->\n", 12)},
        {"closing tag with nothing open", "<!-- c -->\n</r>\n<r>\n</r>\n"},
        {"value with nothing open", "<?xml?>\n<a>1</a>\n"},
        {"opening tag after the root", "<r>\n  <a>1</a>\n</r>\n<!-- c -->\n<s>\n</s>\n"},
        {"value after the root", "<r>\n  <a>\n  </a>\n</r>\n<v>1</v>\n"},
        {"closing tag after the root", "<r>\n  <a>\n  </a>\n</r>\n</r>\n"},
        {"closing tag after the root, deep", "<r>\n<a>\n<b>\n</b>\n</a>\n</r>\n</a>\n<x>\n"},
        {"left open, innermost closed late", "<r>\n  <a>\n    <b>x</b>\n  </a>\n  <c>\n    <d>\n    </d>\n"},
        {"left open, the root alone", "<!-- c -->\n<r>\n"},
        {"left open, deep", "<r>\n<a>\n<b>\n<c>\n</c>\n<d>\n<e>\n</e>\n</d>\n</b>\n<f>1</f>\n"},
        {"long value line", "<r>\n  <v>" + sLong + "</v>\n  <!-- " + sLong + " -->\n</r>\n"},
        {"long line, then a blank", "<r>\n  <v>" + sLong + "</v>\n\n</r>\n"},
        {"long name left open", "<r>\n<" + sLong + ">\n<a>1</a>\n"},
        {"long text line", "<r>\n" + sLong + "\n</r>\n"},
        {"carriage returns", "<r>\r\n  <a>1</a>\r\n  <b>\r\n  </b>\r\n</r>\r\n"},
        {"carriage return alone", "<r>\r\n\r\n</r>\r\n"},
        {"no final line feed", "<r>\n  <a>1</a>\n</r>"},
        {"no final line feed, left open", "<r>\n  <a>1</a>"},
        {"no final line feed, after the root", "<r>\n</r>\n<x>"},
        {"no final line feed, blank", "<r>\n</r>\n   "},
    };
    for (std::size_t i = 0; i < vCases.size(); ++i) {
        const std::string sPath = oDir.File("case" + std::to_string(i) + ".xml");
        xmltest::WriteFile(sPath, vCases[i].second);
        ExpectSameAtEveryCut(sPath, vCases[i].first);
    }
}

// A line many times the chunk, read past the chunk in growing steps.
TEST_F(ParallelCheck, LineFarLongerThanAChunk) {
    const std::string sPath = oDir.File("long.xml");
    xmltest::WriteFile(sPath, "<r>\n  <v>" + std::string(50000, 'y') + "</v>\n  <w>1</w>\n</r>\n<x>\n");
    const Ending oExpected = OneThread(sPath);
    ASSERT_EQ(oExpected.eStatus, XMLRdr::Status::AfterRoot);
    for (const std::size_t iChunk : {1U, 7U, 4096U, 10000U}) {
        xmlreader::detail::SetChunkBytesForTests(iChunk);
        EXPECT_EQ(EndOf(Parallel(sPath, 4)), oExpected) << iChunk;
    }
}

// Documents drawn at random from lines of every kind, mostly well nested, each at a few chunk
// sizes and thread counts.
TEST_F(ParallelCheck, SameOutcomeOnRandomDocuments) {
    std::mt19937 oRandom(20240607);
    const char* const aNames[] = {"a", "bb", "person", "n"};
    for (int iDocument = 0; iDocument < 300; ++iDocument) {
        std::string sText;
        int iDepth = 0;
        const int iLines = static_cast<int>(oRandom() % 40);
        for (int iLine = 0; iLine < iLines; ++iLine) {
            const std::string sName = aNames[oRandom() % 4];
            const std::string sIndent(static_cast<std::size_t>(oRandom() % 3), ' ');
            const auto iKind = static_cast<unsigned>(oRandom() % 100);
            if (iKind < 30) {
                sText += sIndent + "<" + sName + ">";
                ++iDepth;
            } else if (iKind < 55 && iDepth > 0) {
                sText += sIndent + "</" + sName + ">";
                --iDepth;
            } else if (iKind < 80) {
                sText += sIndent + "<" + sName + ">v</" + sName + ">";
            } else if (iKind < 88) {
                sText += "<!-- c -->";
            } else if (iKind < 91) {
                sText += "</" + sName + ">";  // may close what is not open
            } else if (iKind < 93) {
                sText += sIndent;  // blank
            } else if (iKind < 94) {
                sText += "text";
            } else if (iKind < 95) {
                sText += std::string("<a>\0</a>", 8);
            } else if (iKind < 97) {
                sText += "<v>" + std::string(oRandom() % 60, 'z') + "</v>";
            } else {
                sText += "<x>\r";
            }
            if (iLine + 1 < iLines || oRandom() % 4 != 0) sText += '\n';
        }
        const std::string sPath = oDir.File("random" + std::to_string(iDocument) + ".xml");
        xmltest::WriteFile(sPath, sText);
        const Ending oExpected = OneThread(sPath);
        for (int iRound = 0; iRound < 3; ++iRound) {
            const std::size_t iChunk = 1 + oRandom() % 48;
            const auto iThreads = static_cast<unsigned>(2 + oRandom() % 7);
            xmlreader::detail::SetChunkBytesForTests(iChunk);
            EXPECT_EQ(EndOf(Parallel(sPath, iThreads)), oExpected)
                << "document " << iDocument << ", chunks of " << iChunk << " bytes, " << iThreads << " threads:\n"
                << sText;
        }
    }
}

// Reads that fail or end at an offset: every offset of a file, so that the failure falls in
// every chunk and every line.
std::atomic<off_t> iFailFrom{0};
std::atomic<int> iFailErrno{EIO};

ssize_t FailingRead(int iFd, void* pBuffer, std::size_t iBytes, off_t iOffset) {
    if (iOffset >= iFailFrom) {
        errno = iFailErrno;
        return -1;
    }
    return ::pread(iFd, pBuffer, std::min<std::size_t>(iBytes, static_cast<std::size_t>(iFailFrom - iOffset)), iOffset);
}

ssize_t ShortRead(int iFd, void* pBuffer, std::size_t iBytes, off_t iOffset) {
    if (iOffset >= iFailFrom) return 0;
    return ::pread(iFd, pBuffer, std::min<std::size_t>(iBytes, static_cast<std::size_t>(iFailFrom - iOffset)), iOffset);
}

// What the one-thread reading gives when its read fails at iAt: the first rejected line among
// the whole lines before, a zero byte in the line that the failure cuts, or the failure.
Ending FailedAt(const std::string& sText, std::size_t iAt) {
    const std::string sRead = sText.substr(0, iAt);
    const std::size_t iWhole = sRead.rfind('\n') == std::string::npos ? 0 : sRead.rfind('\n') + 1;
    Ending oWhole = EndOf(XMLStream::FromText(sRead.substr(0, iWhole)));
    if (oWhole.eStatus != XMLRdr::Status::Ok && oWhole.eStatus != XMLRdr::Status::LeftOpen) return oWhole;
    const auto iLines = static_cast<std::uint64_t>(
        std::count(sRead.begin(), sRead.begin() + static_cast<std::ptrdiff_t>(iWhole), '\n'));
    if (sRead.find('\0', iWhole) != std::string::npos)
        return {XMLRdr::Status::ZeroByte, iLines + 1,
                XMLreaderLines::ErrorText(XMLreaderLines::Status::ZeroByte, 0, {}), 0};
    return {XMLRdr::Status::ReadFailed, 0, XMLreaderLines::ErrorText(XMLreaderLines::Status::ReadFailed, EIO, {}), 0};
}

TEST_F(ParallelCheck, ReadFailureAtEveryOffset) {
    const std::vector<std::string> vTexts = {kBook, "<r>\n  <a>1</a>\n\n  <b>2</b>\n</r>\n",
                                             WithZero("<r>\n  <a>" + std::string(40, 'x') + "</a>\n</r>\n", 20)};
    xmlreader::detail::SetReadAtForTests(&FailingRead);
    iFailErrno = EIO;
    for (std::size_t iText = 0; iText < vTexts.size(); ++iText) {
        const std::string& sText = vTexts[iText];
        const std::string sPath = oDir.File("failing" + std::to_string(iText) + ".xml");
        xmltest::WriteFile(sPath, sText);
        for (std::size_t iAt = 0; iAt <= sText.size(); ++iAt) {
            iFailFrom = static_cast<off_t>(iAt);
            const Ending oExpected = FailedAt(sText, iAt);
            for (const std::size_t iChunk : {1U, 5U, 16U}) {
                xmlreader::detail::SetChunkBytesForTests(iChunk);
                EXPECT_EQ(EndOf(Parallel(sPath, static_cast<unsigned>(3 + iAt % 5))), oExpected)
                    << "text " << iText << ", failing at " << iAt << ", chunks of " << iChunk;
            }
        }
    }
}

// A file that shrinks while it is read ends where the reads find its end.
TEST_F(ParallelCheck, FileEndingEarly) {
    const std::string sPath = oDir.File("shrinking.xml");
    xmltest::WriteFile(sPath, kBook);
    xmlreader::detail::SetReadAtForTests(&ShortRead);
    for (std::size_t iAt = 0; iAt <= kBook.size(); ++iAt) {
        iFailFrom = static_cast<off_t>(iAt);
        const Ending oExpected = EndOf(XMLStream::FromText(kBook.substr(0, iAt)));
        for (const std::size_t iChunk : {1U, 4U, 13U}) {
            xmlreader::detail::SetChunkBytesForTests(iChunk);
            EXPECT_EQ(EndOf(Parallel(sPath, static_cast<unsigned>(2 + iAt % 7))), oExpected)
                << "ending at " << iAt << ", chunks of " << iChunk;
        }
    }
}

// Out of memory in any thread reaches the caller, once the threads have stopped (the sanitize
// preset finds a thread or a buffer left behind).
TEST_F(ParallelCheck, OutOfMemoryReachesTheCaller) {
    const std::string sPath = oDir.File("memory.xml");
    xmltest::WriteFile(sPath, kBook);
    xmlreader::detail::SetReadAtForTests(&FailingRead);
    iFailErrno = ENOMEM;
    xmlreader::detail::SetChunkBytesForTests(3);
    for (const std::size_t iAt : {std::size_t{0}, std::size_t{1}, kBook.size() / 2, kBook.size()}) {
        iFailFrom = static_cast<off_t>(iAt);
        EXPECT_THROW(Parallel(sPath, 8), std::bad_alloc) << iAt;
    }
    iFailErrno = EIO;
}

// What cannot be read at an offset is read as XMLStream reads it: a pipe, a bad descriptor.
TEST_F(ParallelCheck, PipesAndBadDescriptors) {
    const std::string sText = "<r>\n  <a>1</a>\n  <b>\n";
    int aPipe[2];
    ASSERT_EQ(::pipe(aPipe), 0);
    Descriptor oReadEnd(aPipe[0]);
    std::thread oWriter([&sText, iFd = aPipe[1]] {
        const Descriptor oWriteEnd(iFd);
        EXPECT_EQ(::write(oWriteEnd.Get(), sText.data(), sText.size()), static_cast<ssize_t>(sText.size()));
    });
    const CheckOutcome oOutcome = CheckDescriptor(oReadEnd.Get(), 4);
    oWriter.join();
    EXPECT_EQ(EndOf(oOutcome), EndOf(XMLStream::FromText(sText)));
    EXPECT_EQ(oOutcome.iThreads, 1U);

    EXPECT_EQ(EndOf(CheckDescriptor(-1, 4)), EndOf(XMLStream::FromDescriptor(-1)));
    const Descriptor oDirectory(::open(oDir.Path().c_str(), O_RDONLY | O_CLOEXEC));
    const Ending oFromDirectory = EndOf(CheckDescriptor(oDirectory.Get(), 4));
    EXPECT_EQ(oFromDirectory.eStatus, XMLRdr::Status::ReadFailed);
    EXPECT_EQ(oFromDirectory, EndOf(XMLStream::FromDescriptor(oDirectory.Get())));
}

// A regular file is read from the descriptor's offset, as XMLStream reads it, and the offset
// stays where it was; a file of two chunks or more is read on the threads asked for.
TEST_F(ParallelCheck, ReadsFromTheOffset) {
    const std::string sPath = oDir.File("offset.xml");
    xmltest::WriteFile(sPath, "not a line of it\n" + kBook);
    xmlreader::detail::SetChunkBytesForTests(4);
    const Descriptor oFile = Open(sPath);
    ASSERT_EQ(::lseek(oFile.Get(), 17, SEEK_SET), 17);
    const CheckOutcome oOutcome = CheckDescriptor(oFile.Get(), 5);
    EXPECT_EQ(::lseek(oFile.Get(), 0, SEEK_CUR), 17);
    EXPECT_EQ(EndOf(oOutcome), EndOf(XMLStream::FromDescriptor(oFile.Get())));
    EXPECT_EQ(oOutcome.eStatus, XMLreaderLines::Status::Ok);
    EXPECT_EQ(oOutcome.iThreads, 5U);
}

// The real chunk size on a file of several chunks, a record cut by each chunk's edge: a blank
// line just after the third edge, and the same file without it, left open.
TEST_F(ParallelCheck, FileOfSeveralChunks) {
    std::string sText = "<?xml version=\"1.0\"?>\n<contacts>\n";
    std::size_t iRecord = 0;
    while (sText.size() < 3 * xmlreader::detail::kChunkBytes + 4096) {
        sText += "  <person>\n    <name>Person " + std::to_string(iRecord) + "</name>\n    <phone>+1 555 " +
                 std::to_string(iRecord) + "</phone>\n  </person>\n";
        ++iRecord;
    }
    sText += "  <last>\n";
    const std::string sPath = oDir.File("several.xml");
    xmltest::WriteFile(sPath, sText);
    const CheckOutcome oOutcome = Parallel(sPath, 0);
    EXPECT_EQ(EndOf(oOutcome), OneThread(sPath));
    EXPECT_EQ(oOutcome.sOpenName, "last");
    EXPECT_GT(oOutcome.iThreads, 0U);

    const std::size_t iEdge = sText.find('\n', 3 * xmlreader::detail::kChunkBytes) + 1;
    sText.insert(iEdge, "\n");
    xmltest::WriteFile(sPath, sText);
    const Ending oBlank = OneThread(sPath);
    EXPECT_EQ(oBlank.eStatus, XMLRdr::Status::BlankLine);
    EXPECT_EQ(EndOf(Parallel(sPath, 0)), oBlank);
    EXPECT_EQ(EndOf(Parallel(sPath, 3)), oBlank);
}

}  // namespace
