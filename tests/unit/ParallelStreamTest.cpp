// SPDX-License-Identifier: MIT
// XMLStream on several threads against one thread on the same file: every event (kind, name,
// value, depth, line), every note (kind, text, name, depth, line), the trees ReadSubtree gives
// and the outcome must be the same, with notes on and off, with chunks of a few bytes so that
// each failure and each note falls on every chunk's edge, at 2 to 8 threads. Then reads that
// fail or run out of memory, streams moved or destroyed mid-read, and what is read on one
// thread. The tsan preset runs these under ThreadSanitizer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "XMLreader.h"
#include "common/Descriptor.h"
#include "lines/Lines.h"
#include "stream/ChunkEvents.h"

namespace {

using Event = XMLStream::Event;
using xmlreader::detail::Descriptor;

// Which Opens ReadSubtree reads: none, every other one, or the first (the root, mostly).
enum class Subtrees { None, EveryOther, First };

// The tree as DescribeTree writes it, then the values of every node in pre-order.
std::string TreeOf(const XMLTree& pTree) {
    if (pTree == nullptr) return "null";
    std::string sText;
    std::vector<const XMLNode*> vStack{pTree.get()};
    while (!vStack.empty()) {
        const XMLNode* pNode = vStack.back();
        vStack.pop_back();
        sText += " [" + pNode->GetNodeName();
        for (const auto& [sName, sValue] : pNode->GetElementVals()) sText += " " + sName + "=" + sValue;
        sText += "]";
        const std::vector<const XMLNode*> vChildren = pNode->GetChildNodes();
        vStack.insert(vStack.end(), vChildren.rbegin(), vChildren.rend());
    }
    return xmltest::DescribeTree(pTree.get()) + sText;
}

std::string Shown(const XMLStream& oStream) {
    std::string sText = std::to_string(static_cast<int>(oStream.GetEvent())) + " l" +
                        std::to_string(oStream.GetLine()) + " d" + std::to_string(oStream.GetDepth()) + " '" +
                        std::string(oStream.GetName()) + "'='" + std::string(oStream.GetValue()) + "'";
    if (oStream.GetEvent() == Event::Note)
        sText += " note " + std::to_string(static_cast<int>(oStream.GetNote())) + ": " + oStream.GetNoteText();
    return sText;
}

std::string EndOf(const XMLStream& oStream) {
    return "end " + std::string(XMLRdr::GetStatusName(oStream.GetStatus())) + " line " +
           std::to_string(oStream.GetErrorLine()) + " '" + oStream.GetErrorText() + "' at " +
           std::to_string(oStream.GetLine());
}

// Everything a stream tells, up to its End (and one Next after it).
std::vector<std::string> Record(XMLStream oStream, Subtrees eSubtrees) {
    std::vector<std::string> vSeen;
    std::size_t iOpens = 0;
    while (oStream.Next() != Event::End) {
        vSeen.push_back(Shown(oStream));
        if (oStream.GetEvent() != Event::Open) continue;
        ++iOpens;
        if (eSubtrees == Subtrees::None || (eSubtrees == Subtrees::EveryOther && iOpens % 2 == 1) ||
            (eSubtrees == Subtrees::First && iOpens != 1))
            continue;
        const XMLTree pTree = oStream.ReadSubtree();
        vSeen.push_back("subtree " + TreeOf(pTree) + (oStream.IsOk() ? "" : " " + EndOf(oStream)));
    }
    vSeen.push_back(EndOf(oStream));
    oStream.Next();
    vSeen.push_back(Shown(oStream));
    return vSeen;
}

std::vector<std::string> OneThread(const std::string& sPath, bool bNotes, Subtrees eSubtrees) {
    return Record(XMLStream(sPath, XMLStream::Options{bNotes}), eSubtrees);
}

std::vector<std::string> Threads(const std::string& sPath, bool bNotes, int iThreads, Subtrees eSubtrees) {
    return Record(XMLStream(sPath, XMLStream::ReadOptions{bNotes, iThreads}), eSubtrees);
}

// The test settings go back to the real ones after each test.
class ParallelStream : public ::testing::Test {
protected:
    void TearDown() override {
        xmlreader::detail::SetStreamChunkBytesForTests(0);
        xmlreader::detail::SetStreamReadAtForTests(nullptr);
    }
    xmltest::TempDir oDir;
};

// Every chunk size from one byte to past the file's size, each at a thread count and a way of
// reading subtrees of its own, with notes and without.
void ExpectSameAtEveryCut(const std::string& sPath, const std::string& sCase) {
    const std::size_t iSize = xmltest::ReadFileBytes(sPath).size();
    for (const bool bNotes : {false, true}) {
        const std::vector<std::string> aExpected[] = {OneThread(sPath, bNotes, Subtrees::None),
                                                      OneThread(sPath, bNotes, Subtrees::EveryOther),
                                                      OneThread(sPath, bNotes, Subtrees::First)};
        for (std::size_t iChunk = 1; iChunk <= iSize + 2; ++iChunk) {
            const int iThreads = static_cast<int>(2 + iChunk % 7);
            const auto eSubtrees = static_cast<Subtrees>(iChunk % 3);
            xmlreader::detail::SetStreamChunkBytesForTests(iChunk);
            EXPECT_EQ(Threads(sPath, bNotes, iThreads, eSubtrees), aExpected[iChunk % 3])
                << sCase << ", chunks of " << iChunk << " bytes, " << iThreads << " threads, notes " << bNotes
                << ", subtrees " << iChunk % 3;
        }
    }
}

std::string WithZero(std::string sText, std::size_t iAt) {
    sText.insert(iAt, 1, '\0');
    return sText;
}

// Lines that give notes of every kind a line gives, inside a root.
const std::string kNoted =
    "<?xml version=\"1.0\"?>\n<book>\n  <person id='1'>\n    <name>Ann</name>\n    <name>Bo</name> x\n"
    "    <e/>\n    </e/>\n    <!-- open\n  </persona> tail\n  <p>\n    <v a='1'>1</v>\n  </p>\n"
    "  <name>Cy</name>\n  <name>Di</name>\n</book>\n";

TEST_F(ParallelStream, SameEventsAsOneThreadWhereverTheChunksEnd) {
    const std::string sLong(150, 'x');
    const std::vector<std::pair<const char*, std::string>> vCases = {
        {"notes of every kind", kNoted},
        {"empty", ""},
        {"comments alone", "<!-- a -->\n<?pi?>\n"},
        {"blank line inside", "<r>\n  <a>\n    <b>1</b>\n\n  </a>\n</r>\n"},
        {"blank line after an open comment", "<r>\n<!-- a\n  <a>\n    <b>1</b>\n  </a>\n  <!-- b\n\n</r>\n"},
        {"text inside", "<r>\n  <a>\n  hello\n  </a>\n</r>\n"},
        {"byte-order mark", "\xEF\xBB\xBF<r>\n</r>\n"},
        {"byte-order mark, zero byte", WithZero("\xEF\xBB\xBF<r>\n</r>\n", 4)},
        {"zero byte inside, comment open", WithZero("<r>\n  <!-- c\n  <a>1</a>\n  <b>2</b>\n</r>\n", 27)},
        {"closing tag with nothing open", "<!-- c -->\n</r>\n<r>\n</r>\n"},
        {"value with nothing open", "<?xml?>\n<a x='1'>1</a> t\n"},
        {"opening tag after the root", "<r>\n  <a>1</a>\n</r>\n<!-- c\n<s a='1'>\n</s>\n"},
        {"value after the root", "<r>\n  <a>\n  </a>\n</r>\n<v>1</v>\n"},
        {"closing tag after the root", "<r>\n  <a>\n  </a>\n</r>\n</r> x\n"},
        {"left open, deep", "<r>\n<a>\n<b>\n<c>\n</c>\n<d>\n<e>\n</e>\n</d>\n</b>\n<f>1</f>\n"},
        {"replaced across elements", "<r>\n<a>1</a>\n<s>\n<a>2</a>\n</s>\n<a>3</a>\n<b>4</b>\n<a>5</a>\n</r>\n"},
        {"closing names", "<r>\n<a>\n<b>\n</x>\n</b> t\n</a >\n</r\t>\n"},
        {"long value line", "<r>\n  <v>" + sLong + "</v>\n  <!-- " + sLong + " -->\n</r>\n"},
        {"long name left open", "<r>\n<" + sLong + " a='1'>\n<a>1</a>\n"},
        {"carriage returns", "<r>\r\n  <a>1</a>\r\n  <b>\r\n  </b>\r\n</r>\r\n"},
        {"no final line feed, after the root", "<r>\n</r>\n<x>"},
    };
    for (std::size_t i = 0; i < vCases.size(); ++i) {
        const std::string sPath = oDir.File("case" + std::to_string(i) + ".xml");
        xmltest::WriteFile(sPath, vCases[i].second);
        ExpectSameAtEveryCut(sPath, vCases[i].first);
    }
}

// More than 64 notes of a kind in one subtree: ReadSubtree's Dropped notes, whatever chunks the
// notes are in and whichever elements the values replace those of.
TEST_F(ParallelStream, DroppedNotesOfLargeSubtrees) {
    std::string sText = "<r>\n<a>0</a>\n";
    for (int i = 0; i < 100; ++i)
        sText += "<a>" + std::to_string(i) + "</a> t\n<!-- c -->\n<s x='1'>\n<a>1</a>\n<a>2</a>\n</s>\n";
    sText += "</r>\n";
    const std::string sPath = oDir.File("dropped.xml");
    xmltest::WriteFile(sPath, sText);
    const std::vector<std::string> vExpected = OneThread(sPath, true, Subtrees::First);
    ASSERT_NE(std::find_if(vExpected.begin(), vExpected.end(),
                           [](const std::string& s) { return s.find("more notes like") != std::string::npos; }),
              vExpected.end());
    for (const std::size_t iChunk : {1U, 7U, 64U, 333U, 1000U}) {
        xmlreader::detail::SetStreamChunkBytesForTests(iChunk);
        for (const int iThreads : {2, 5, 8})
            EXPECT_EQ(Threads(sPath, true, iThreads, Subtrees::First), vExpected)
                << "chunks of " << iChunk << ", " << iThreads << " threads";
    }
}

// Documents drawn at random from lines of every kind, mostly well nested.
TEST_F(ParallelStream, SameEventsOnRandomDocuments) {
    std::mt19937 oRandom(20240611);
    const char* const aNames[] = {"a", "bb", "person", "n"};
    for (int iDocument = 0; iDocument < 200; ++iDocument) {
        std::string sText;
        int iDepth = 0;
        const int iLines = static_cast<int>(oRandom() % 50);
        for (int iLine = 0; iLine < iLines; ++iLine) {
            const std::string sName = aNames[oRandom() % 4];
            const auto iKind = static_cast<unsigned>(oRandom() % 100);
            if (iKind < 25) {
                sText += "<" + sName + (oRandom() % 8 == 0 ? " x='1'>" : ">");
                ++iDepth;
            } else if (iKind < 50 && iDepth > 0) {
                sText +=
                    "</" + (oRandom() % 8 == 0 ? std::string("z") : sName) + ">" + (oRandom() % 8 == 0 ? " t" : "");
                --iDepth;
            } else if (iKind < 80) {
                sText += "  <" + sName + ">v</" + sName + ">" + (oRandom() % 8 == 0 ? "t" : "");
            } else if (iKind < 86) {
                sText += oRandom() % 2 == 0 ? "<!-- c -->" : "<!-- c";
            } else if (iKind < 89) {
                sText += "</" + sName + ">";  // may close what is not open
            } else if (iKind < 91) {
                sText += "<" + sName + "/>";
            } else if (iKind < 92) {
                sText += " ";  // blank
            } else if (iKind < 93) {
                sText += "text";
            } else if (iKind < 94) {
                sText += std::string("<a>\0</a>", 8);
            } else {
                sText += "<v>" + std::string(oRandom() % 60, 'z') + "</v>";
            }
            if (iLine + 1 < iLines || oRandom() % 4 != 0) sText += '\n';
        }
        const std::string sPath = oDir.File("random" + std::to_string(iDocument) + ".xml");
        xmltest::WriteFile(sPath, sText);
        const bool bNotes = iDocument % 2 == 0;
        const auto eSubtrees = static_cast<Subtrees>(iDocument % 3);
        const std::vector<std::string> vExpected = OneThread(sPath, bNotes, eSubtrees);
        for (int iRound = 0; iRound < 3; ++iRound) {
            const std::size_t iChunk = 1 + oRandom() % 48;
            const int iThreads = static_cast<int>(2 + oRandom() % 7);
            xmlreader::detail::SetStreamChunkBytesForTests(iChunk);
            EXPECT_EQ(Threads(sPath, bNotes, iThreads, eSubtrees), vExpected)
                << "document " << iDocument << ", chunks of " << iChunk << " bytes, " << iThreads << " threads:\n"
                << sText;
        }
    }
}

// Reads that fail at an offset: every offset of a file, so that the failure falls in every chunk
// and every line.
std::atomic<off_t> iFailFrom{0};
std::atomic<int> iFailErrno{EIO};

ssize_t FailingRead(int iFd, void* pBuffer, std::size_t iBytes, off_t iOffset) {
    if (iOffset >= iFailFrom) {
        errno = iFailErrno;
        return -1;
    }
    return ::pread(iFd, pBuffer, std::min<std::size_t>(iBytes, static_cast<std::size_t>(iFailFrom - iOffset)), iOffset);
}

// What one thread gives when its read fails at iAt: the whole lines before it, then a zero byte
// in the line the failure cuts, or the failure.
std::vector<std::string> FailedAt(const std::string& sText, std::size_t iAt, bool bNotes) {
    const std::string sRead = sText.substr(0, iAt);
    const std::size_t iWhole = sRead.rfind('\n') == std::string::npos ? 0 : sRead.rfind('\n') + 1;
    std::vector<std::string> vSeen =
        Record(XMLStream::FromText(sRead.substr(0, iWhole), XMLStream::Options{bNotes}), Subtrees::None);
    if (vSeen[vSeen.size() - 2].rfind("end Ok", 0) != 0 && vSeen[vSeen.size() - 2].rfind("end LeftOpen", 0) != 0)
        return vSeen;
    if (sRead.find('\0', iWhole) != std::string::npos)
        return Record(XMLStream::FromText(sRead, XMLStream::Options{bNotes}), Subtrees::None);
    vSeen.resize(vSeen.size() - 2);
    vSeen.push_back("end ReadFailed line 0 '" + XMLreaderLines::ErrorText(XMLreaderLines::Status::ReadFailed, EIO, {}) +
                    "' at 0");
    vSeen.push_back(std::to_string(static_cast<int>(Event::End)) + " l0 d0 ''=''");
    return vSeen;
}

TEST_F(ParallelStream, ReadFailureAtEveryOffset) {
    const std::vector<std::string> vTexts = {kNoted, WithZero("<r>\n  <a>" + std::string(40, 'x') + "</a>\n</r>\n", 20),
                                             "<r>\n<!-- c\n<a>1</a>\n\n</r>\n"};
    xmlreader::detail::SetStreamReadAtForTests(&FailingRead);
    for (std::size_t iText = 0; iText < vTexts.size(); ++iText) {
        const std::string& sText = vTexts[iText];
        const std::string sPath = oDir.File("failing" + std::to_string(iText) + ".xml");
        xmltest::WriteFile(sPath, sText);
        for (std::size_t iAt = 0; iAt <= sText.size(); ++iAt) {
            iFailFrom = static_cast<off_t>(iAt);
            for (const bool bNotes : {false, true}) {
                const std::vector<std::string> vExpected = FailedAt(sText, iAt, bNotes);
                for (const std::size_t iChunk : {1U, 5U, 16U}) {
                    // A file of fewer than two chunks is read on one thread, not through the hook.
                    if (sText.size() < 2 * iChunk) continue;
                    xmlreader::detail::SetStreamChunkBytesForTests(iChunk);
                    EXPECT_EQ(Threads(sPath, bNotes, static_cast<int>(3 + iAt % 5), Subtrees::None), vExpected)
                        << "text " << iText << ", failing at " << iAt << ", chunks of " << iChunk << ", notes "
                        << bNotes;
                }
            }
        }
    }
}

// Out of memory in any thread reaches the caller of Next; the stream is then destroyed with its
// threads (the sanitize preset finds a thread or a buffer left behind).
TEST_F(ParallelStream, OutOfMemoryReachesTheCaller) {
    const std::string sPath = oDir.File("memory.xml");
    xmltest::WriteFile(sPath, kNoted);
    xmlreader::detail::SetStreamReadAtForTests(&FailingRead);
    iFailErrno = ENOMEM;
    xmlreader::detail::SetStreamChunkBytesForTests(3);
    for (const std::size_t iAt : {std::size_t{0}, std::size_t{1}, kNoted.size() / 2, kNoted.size()}) {
        iFailFrom = static_cast<off_t>(iAt);
        for (const bool bNotes : {false, true}) {
            XMLStream oStream(sPath, XMLStream::ReadOptions{bNotes, 8});
            EXPECT_THROW(
                {
                    while (oStream.Next() != Event::End) {}
                },
                std::bad_alloc)
                << iAt;
        }
    }
    iFailErrno = EIO;
}

// A generated file: records whose lines give notes now and then.
std::string Contacts(std::size_t iBytes) {
    std::string sText = "<?xml version=\"1.0\"?>\n<contacts>\n";
    for (std::size_t i = 0; sText.size() < iBytes; ++i) {
        const std::string sNumber = std::to_string(i);
        sText += "  <person>\n    <name>Person " + sNumber + "</name>\n    <phone>+1 555 " + sNumber + "</phone>\n";
        if (i % 97 == 0) sText += "    <phone>+1 556 " + sNumber + "</phone>\n    <!-- second\n";
        if (i % 89 == 0) sText += "    <note kind='x'>n</note> t\n";
        sText += i % 101 == 0 ? "  </persons>\n" : "  </person>\n";
    }
    return sText + "</contacts>\n";
}

// Streams moved mid-read, constructed from and assigned to, go on where they were; a stream
// assigned over stops its own threads.
TEST_F(ParallelStream, MovedMidRead) {
    const std::string sPath = oDir.File("moved.xml");
    xmltest::WriteFile(sPath, Contacts(20000));
    xmlreader::detail::SetStreamChunkBytesForTests(100);
    for (const bool bNotes : {false, true}) {
        const std::vector<std::string> vExpected = OneThread(sPath, bNotes, Subtrees::None);
        XMLStream oFirst(sPath, XMLStream::ReadOptions{bNotes, 4});
        std::vector<std::string> vSeen;
        for (int i = 0; i < 300; ++i) {
            oFirst.Next();
            vSeen.push_back(Shown(oFirst));
        }
        XMLStream oSecond(std::move(oFirst));
        for (int i = 0; i < 300; ++i) {
            oSecond.Next();
            vSeen.push_back(Shown(oSecond));
        }
        XMLStream oThird(sPath, XMLStream::ReadOptions{bNotes, 3});
        oThird.Next();
        oThird = std::move(oSecond);
        const std::vector<std::string> vRest = Record(std::move(oThird), Subtrees::None);
        vSeen.insert(vSeen.end(), vRest.begin(), vRest.end());
        EXPECT_EQ(vSeen, vExpected) << "notes " << bNotes;
    }
}

// A stream destroyed mid-read, with its threads waiting for the reader or reading, stops them:
// no hang, nothing left behind.
TEST_F(ParallelStream, DestroyedMidRead) {
    const std::string sPath = oDir.File("destroyed.xml");
    xmltest::WriteFile(sPath, Contacts(200000));
    xmlreader::detail::SetStreamChunkBytesForTests(64);
    for (const int iEvents : {0, 1, 10, 1000}) {
        for (const bool bNotes : {false, true}) {
            XMLStream oStream(sPath, XMLStream::ReadOptions{bNotes, 8});
            for (int i = 0; i < iEvents; ++i) ASSERT_NE(oStream.Next(), Event::End);
            if (iEvents == 10) {
                while (oStream.GetEvent() != Event::Open) oStream.Next();
                EXPECT_NE(oStream.ReadSubtree(), nullptr);
            }
        }
    }
}

// What cannot be read at an offset is read on one thread: a pipe, a bad descriptor.
TEST_F(ParallelStream, PipesAndBadDescriptors) {
    const std::string sText = Contacts(5000);
    const std::string sPath = oDir.File("piped.xml");
    xmltest::WriteFile(sPath, sText);
    xmlreader::detail::SetStreamChunkBytesForTests(16);
    int aPipe[2];
    ASSERT_EQ(::pipe(aPipe), 0);
    Descriptor oReadEnd(aPipe[0]);
    std::thread oWriter([&sText, iFd = aPipe[1]] {
        const Descriptor oWriteEnd(iFd);
        EXPECT_EQ(::write(oWriteEnd.Get(), sText.data(), sText.size()), static_cast<ssize_t>(sText.size()));
    });
    const std::vector<std::string> vPiped =
        Record(XMLStream::FromDescriptor(oReadEnd.Get(), XMLStream::ReadOptions{true, 4}), Subtrees::EveryOther);
    oWriter.join();
    EXPECT_EQ(vPiped, OneThread(sPath, true, Subtrees::EveryOther));
    EXPECT_EQ(Record(XMLStream::FromDescriptor(-1, XMLStream::ReadOptions{true, 4}), Subtrees::None),
              Record(XMLStream::FromDescriptor(-1), Subtrees::None));
    EXPECT_EQ(Record(XMLStream(oDir.File("none.xml"), XMLStream::ReadOptions{false, 4}), Subtrees::None),
              Record(XMLStream(oDir.File("none.xml")), Subtrees::None));
}

// A descriptor is read from its offset; at the real chunk size, a file of many chunks with
// records cut by every chunk's edge, with as many threads as there are CPUs.
TEST_F(ParallelStream, FileOfManyChunksFromAnOffset) {
    const std::string sText = "not a line of it\n" + Contacts(6 * xmlreader::detail::kStreamChunkBytes);
    const std::string sPath = oDir.File("many.xml");
    xmltest::WriteFile(sPath, sText);
    for (const bool bNotes : {false, true}) {
        const Descriptor oFile(::open(sPath.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::lseek(oFile.Get(), 17, SEEK_SET), 17);
        const std::vector<std::string> vExpected =
            Record(XMLStream::FromDescriptor(oFile.Get(), XMLStream::Options{bNotes}), Subtrees::EveryOther);
        ASSERT_EQ(::lseek(oFile.Get(), 17, SEEK_SET), 17);
        for (const int iThreads : {0, 3})
            EXPECT_EQ(Record(XMLStream::FromDescriptor(oFile.Get(), XMLStream::ReadOptions{bNotes, iThreads}),
                             Subtrees::EveryOther),
                      vExpected)
                << iThreads << " threads, notes " << bNotes;
    }
}

}  // namespace
