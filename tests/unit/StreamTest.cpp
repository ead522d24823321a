// SPDX-License-Identifier: MIT
// XMLStream: the events of every input, with notes on or off, rebuild the tree XMLRdr builds from
// the same bytes and end as its read ends; ReadSubtree; reading descriptors (pipes, sockets, a
// file from its offset, bad descriptors), with XMLRdr::FromDescriptor beside it; moved streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "XMLreader.h"

namespace {

using Event = XMLStream::Event;
using Status = XMLRdr::Status;
using xmltest::Lines;

constexpr XMLRdr::Options kQuiet{false};

std::string Big(std::size_t iBytes, char c = 'x') { return std::string(iBytes, c); }

// The bytes of a literal, zero bytes included.
template <std::size_t N>
std::string Bytes(const char (&aText)[N]) {
    return std::string(aText, N - 1);
}

// ---- trees ---------------------------------------------------------------------------------

// Where a node sits, for messages: the last few names on its path and its depth.
std::string PathOf(const XMLNode* pNode) {
    std::vector<std::string> vNames;
    std::size_t iLevels = 0;
    for (; pNode != nullptr; pNode = pNode->GetParentNode(), ++iLevels)
        if (vNames.size() < 4) vNames.push_back(pNode->GetNodeName().substr(0, 20));
    std::string sPath = iLevels > vNames.size() ? ".../" : "";
    for (auto it = vNames.rbegin(); it != vNames.rend(); ++it) sPath += *it + (it + 1 == vNames.rend() ? "" : "/");
    return sPath + " (depth " + std::to_string(iLevels - 1) + ")";
}

// The place of pChild in vChildren; -1 for null, -2 for a node that is not there.
long PlaceOf(const std::vector<const XMLNode*>& vChildren, const XMLNode* pChild) {
    if (pChild == nullptr) return -1;
    const auto it = std::find(vChildren.begin(), vChildren.end(), pChild);
    return it == vChildren.end() ? -2 : static_cast<long>(it - vChildren.begin());
}

// The first difference between two trees, or "": names, values, the entries of each child
// table, the children in order and their parents, and where each walk counter stands (one
// GetNextChild on both sides gives the child at the same place, or null on both). Walks both
// trees, so their counters move and null entries are added past the ends, alike on both sides.
std::string TreeDifference(XMLNode* pGot, XMLNode* pWant) {
    if (pGot == nullptr || pWant == nullptr)
        return pGot == pWant ? "" : std::string("the tree is ") + (pGot == nullptr ? "null" : "not null");
    if (pGot->GetParentNode() != nullptr) return "the root has a parent";
    std::vector<std::pair<XMLNode*, XMLNode*>> vPending = {{pGot, pWant}};
    while (!vPending.empty()) {
        const auto [pA, pB] = vPending.back();
        vPending.pop_back();
        const auto At = [pNode = pB] { return " at " + PathOf(pNode); };
        if (pA->GetNodeName() != pB->GetNodeName()) return "another name" + At();
        if (pA->GetElementVals() != pB->GetElementVals()) return "other values" + At();
        if (pA->GetChildNodeCnt() != pB->GetChildNodeCnt())
            return std::to_string(pA->GetChildNodeCnt()) + " child entries instead of " +
                   std::to_string(pB->GetChildNodeCnt()) + At();
        const std::vector<const XMLNode*> vA = pA->GetChildNodes();
        const std::vector<const XMLNode*> vB = pB->GetChildNodes();
        if (vA.size() != vB.size())
            return std::to_string(vA.size()) + " children instead of " + std::to_string(vB.size()) + At();
        const long iA = PlaceOf(vA, pA->GetNextChild());
        const long iB = PlaceOf(vB, pB->GetNextChild());
        if (iA != iB)
            return "the walk goes on with child " + std::to_string(iA) + " instead of " + std::to_string(iB) + At();
        XMLNode* pChildA = pA->GetFirstChild();
        XMLNode* pChildB = pB->GetFirstChild();
        for (; pChildA != nullptr && pChildB != nullptr; pChildA = pA->GetNextChild(), pChildB = pB->GetNextChild()) {
            if (pChildA->GetParentNode() != pA) return "a child with another parent" + At();
            vPending.emplace_back(pChildA, pChildB);
        }
        if ((pChildA == nullptr) != (pChildB == nullptr)) return "the walk ends elsewhere" + At();
        if (pA->GetChildNodeCnt() != pB->GetChildNodeCnt()) return "other child entries after a walk" + At();
    }
    return "";
}

std::size_t CountNodes(const XMLNode* pRoot) {
    std::size_t iNodes = 0;
    std::vector<const XMLNode*> vPending = {pRoot};
    while (!vPending.empty()) {
        const XMLNode* pNode = vPending.back();
        vPending.pop_back();
        ++iNodes;
        for (const XMLNode* pChild : pNode->GetChildNodes()) vPending.push_back(pChild);
    }
    return iNodes;
}

// ---- events --------------------------------------------------------------------------------

// A name or value as it shows in EventOf: a long one by its start, size and hash.
std::string Shown(std::string_view sText) {
    if (sText.size() <= 40) return std::string(sText);
    return std::string(sText.substr(0, 16)) + "...(" + std::to_string(sText.size()) + " bytes, hash " +
           std::to_string(std::hash<std::string_view>()(sText)) + ")";
}

// The event the stream stands at: "Open NAME dDEPTH lLINE", "Value NAME=VALUE dDEPTH lLINE",
// "Close NAME dDEPTH lLINE" or "End lLINE", each with whatever it should not carry after a '!'.
std::string EventOf(const XMLStream& rStream) {
    const std::string sName = Shown(rStream.GetName());
    const std::string sValue = Shown(rStream.GetValue());
    const std::string sWhere = " d" + std::to_string(rStream.GetDepth()) + " l" + std::to_string(rStream.GetLine());
    switch (rStream.GetEvent()) {
        case Event::Open: return "Open " + sName + (sValue.empty() ? "" : " !" + sValue) + sWhere;
        case Event::Value: return "Value " + sName + "=" + sValue + sWhere;
        case Event::Close: return "Close " + sName + (sValue.empty() ? "" : " !" + sValue) + sWhere;
        case Event::End:
            if (sName.empty() && sValue.empty() && rStream.GetDepth() == 0)
                return "End l" + std::to_string(rStream.GetLine());
            return "End !" + sName + "=" + sValue + sWhere;
        case Event::Note: return "Note " + rStream.GetNoteText() + sWhere;
    }
    return "no event";
}

// What a consumer built from the events, as XMLRdr builds its tree.
struct Replayed {
    XMLTree pTree;
    std::size_t iEvents = 0;  // Note events not counted
    std::size_t iNotes = 0;
    std::vector<std::string> vEvents;  // as EventOf shows them, Notes left out, the End included
    std::string sFault;                // the first event that does not fit the tree, or ""
};

// Rebuilds the tree from the events to the end: Open makes a new root or a child of the current
// element, Value stores a value in it, Close resets its counter and makes its parent current.
// Checks each event against the tree as it stands (Open at the depth of the new element, Value
// at that of the current one, Close at the depth and with the name of the element it closes,
// lines rising) and the End: bare, the same when asked again, and at the error line (the
// innermost open element's for LeftOpen), with the status Ok until then. Note events are
// counted and passed over: a consumer that does not look at them sees what it would see with
// notes off. After a failure other than LeftOpen, releases what is below the root, as XMLRdr
// does.
Replayed Replay(XMLStream& rStream) {
    Replayed oOut;
    XMLNode* pCurrent = nullptr;
    std::vector<std::uint64_t> vOpenLines;  // of the open elements, outermost first
    std::uint64_t iLastLine = 0;
    const auto Fault = [&](const std::string& sWhy) {
        if (oOut.sFault.empty())
            oOut.sFault = "event " + std::to_string(oOut.iEvents) + ", " + EventOf(rStream) + ": " + sWhy;
    };
    for (Event eEvent = rStream.Next(); eEvent != Event::End && oOut.sFault.empty(); eEvent = rStream.Next()) {
        if (rStream.GetEvent() != eEvent) Fault("GetEvent differs from what Next returned");
        if (rStream.GetStatus() != Status::Ok) Fault("a status before the End");
        if (eEvent == Event::Note) {
            ++oOut.iNotes;
            if (rStream.GetNoteText().empty() || !rStream.GetValue().empty()) Fault("a note with no text or a value");
            continue;
        }
        ++oOut.iEvents;
        oOut.vEvents.push_back(EventOf(rStream));
        if (rStream.GetLine() <= iLastLine) Fault("the line does not rise");
        iLastLine = rStream.GetLine();
        if (eEvent != Event::Open && pCurrent == nullptr) {
            Fault("no element is open");
            break;
        }
        const std::string sName(rStream.GetName());
        switch (eEvent) {
            case Event::Open:
                if (rStream.GetDepth() != vOpenLines.size()) Fault("not at the depth of the new element");
                if (oOut.pTree == nullptr) {
                    oOut.pTree.reset(new XMLNode(sName, nullptr));
                    pCurrent = oOut.pTree.get();
                } else if (pCurrent == nullptr) {
                    Fault("an element after the root was closed");
                } else {
                    pCurrent = pCurrent->AddChildNode(sName);
                }
                vOpenLines.push_back(rStream.GetLine());
                break;
            case Event::Value:
                if (rStream.GetDepth() + 1 != vOpenLines.size()) Fault("not at the depth of the current element");
                pCurrent->AddElementVal(sName, std::string(rStream.GetValue()));
                break;
            case Event::Close:
                if (rStream.GetDepth() + 1 != vOpenLines.size()) Fault("not at the depth of the element closed");
                if (sName != pCurrent->GetNodeName()) Fault("not the name of the element closed");
                pCurrent->ResetNodeCntr();
                pCurrent = pCurrent->GetParentNode();
                vOpenLines.pop_back();
                break;
            case Event::End:
            case Event::Note: break;
        }
        if (eEvent != Event::Value && !rStream.GetValue().empty()) Fault("a value on an event that has none");
    }
    const std::string sEnd = EventOf(rStream);
    oOut.vEvents.push_back(sEnd);
    if (rStream.GetEvent() != Event::End || sEnd.find('!') != std::string::npos) Fault("not a bare End");
    if (rStream.Next() != Event::End || EventOf(rStream) != sEnd) Fault("Next after End: " + EventOf(rStream));
    const Status eStatus = rStream.GetStatus();
    if (eStatus == Status::Ok && rStream.GetErrorLine() != 0) Fault("an error line without an error");
    if (eStatus != Status::Ok && rStream.GetLine() != rStream.GetErrorLine()) Fault("End not at the error line");
    if (eStatus == Status::LeftOpen && (vOpenLines.empty() || rStream.GetLine() != vOpenLines.back()))
        Fault("LeftOpen not at the innermost open element's line");
    if (eStatus == Status::Ok && pCurrent != nullptr) Fault("Ok with an element open");
    if (eStatus != Status::Ok && eStatus != Status::LeftOpen && oOut.pTree != nullptr) oOut.pTree->DeleteAll();
    return oOut;
}

// ---- descriptors ---------------------------------------------------------------------------

bool WriteAll(int iFd, const char* pBytes, std::size_t iBytes) {
    while (iBytes > 0) {
        const ssize_t iWritten = write(iFd, pBytes, iBytes);
        if (iWritten < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        pBytes += iWritten;
        iBytes -= static_cast<std::size_t>(iWritten);
    }
    return true;
}

// The read end of a pipe or socket pair whose other end gets the bytes, in one write call
// (larger than a pipe holds) or in pieces with pauses, from another thread or a child process,
// and is closed after them. The destructor reads what the test left unread, so that the writer
// gets to its end, waits for it and closes the read end.
class Feeder {
public:
    enum class Way {
        Thread,  // a pipe written by a thread
        Child,   // a pipe written by a forked child
        Socket,  // a socket pair written by a thread
        Paused,  // a pipe read with O_NONBLOCK, written by a thread in pieces with pauses
    };

    Feeder(Way eWay, std::string sBytes) : sData(std::move(sBytes)) {
        int aFds[2];
        const int iMade =
            eWay == Way::Socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, aFds) : pipe2(aFds, O_CLOEXEC);
        if (iMade != 0) throw std::runtime_error("cannot make a pipe or socket pair");
        iReadFd = aFds[0];
        const int iWriteFd = aFds[1];
        if (eWay == Way::Paused) fcntl(iReadFd, F_SETFL, fcntl(iReadFd, F_GETFL) | O_NONBLOCK);
        if (eWay == Way::Child) {
            iChild = fork();
            if (iChild == 0) {
                close(iReadFd);
                _exit(WriteAll(iWriteFd, sData.data(), sData.size()) ? 0 : 1);
            }
            close(iWriteFd);
            if (iChild < 0) throw std::runtime_error("cannot fork");
            return;
        }
        oWriter = std::thread([this, iWriteFd, eWay] {
            if (eWay != Way::Paused) {
                bWritten = WriteAll(iWriteFd, sData.data(), sData.size());
            } else {
                // Pieces that end inside lines and inside blocks, each after a pause.
                const std::size_t aPieces[] = {1, 5, 4000, 70001, 17, 30000};
                bWritten = true;
                for (std::size_t iAt = 0, i = 0; iAt < sData.size() && bWritten; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    const std::size_t iPiece = std::min(aPieces[i % std::size(aPieces)], sData.size() - iAt);
                    bWritten = WriteAll(iWriteFd, sData.data() + iAt, iPiece);
                    iAt += iPiece;
                }
            }
            close(iWriteFd);
        });
    }

    ~Feeder() {
        fcntl(iReadFd, F_SETFL, fcntl(iReadFd, F_GETFL) & ~O_NONBLOCK);
        char aRest[65536];
        for (;;) {
            const ssize_t iRead = read(iReadFd, aRest, sizeof aRest);
            if (iRead > 0 || (iRead < 0 && errno == EINTR)) continue;
            break;
        }
        if (oWriter.joinable()) {
            oWriter.join();
            EXPECT_TRUE(bWritten) << "the writer failed";
        }
        if (iChild > 0) {
            int iWaitStatus = 0;
            waitpid(iChild, &iWaitStatus, 0);
            EXPECT_TRUE(WIFEXITED(iWaitStatus) && WEXITSTATUS(iWaitStatus) == 0) << "the writer failed";
        }
        close(iReadFd);
    }

    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;

    int Fd() const { return iReadFd; }

private:
    std::string sData;
    int iReadFd = -1;
    std::thread oWriter;
    bool bWritten = false;
    pid_t iChild = -1;
};

bool IsOpen(int iFd) { return fcntl(iFd, F_GETFD) != -1; }

// ---- inputs --------------------------------------------------------------------------------

// An element nested iDepth deep, closed with tags that name no element, or left open.
std::string Nested(std::size_t iDepth, bool bClosed) {
    std::string sText;
    for (std::size_t i = 0; i < iDepth; ++i) sText += "<e" + std::to_string(i % 10) + ">\n";
    for (std::size_t i = 0; bClosed && i < iDepth; ++i) sText += "</e>\n";
    return sText;
}

// A root holding iLines values of lengths from 0 to 996 bytes under 13 names, some indented, so
// that lines end at offsets all over the blocks of 64 KiB the input is read in: iLines + 2
// lines, each an event.
std::string ManyLengths(std::size_t iLines, const std::string& sEnd) {
    std::string sText = "<r>" + sEnd;
    for (std::size_t i = 0; i < iLines; ++i) {
        const std::string sName = "k" + std::to_string(i % 13);
        sText += std::string(i % 3, ' ') + "<" + sName + ">" + Big(i * 7919 % 997, static_cast<char>('a' + i % 26)) +
                 "</" + sName + ">" + sEnd;
    }
    return sText + "</r>" + sEnd;
}

// A root holding iNames names, each given a value twice: more than a small table holds.
std::string NamesTwice(std::size_t iNames) {
    std::string sText = "<r>\n";
    for (int iRound = 0; iRound < 2; ++iRound)
        for (std::size_t i = 0; i < iNames; ++i)
            sText += "<name" + std::to_string(i) + ">" + std::to_string(iRound) + "</name" + std::to_string(i) + ">\n";
    return sText + "</r>\n";
}

// Records of a few values and an element each, every 500th with a value longer than a block:
// about 600 KB, more than a pipe holds.
std::string Records() {
    std::string sText = "<?xml version=\"1.0\"?>\n<book>\n";
    for (int i = 0; i < 3000; ++i) {
        sText += "  <rec id='" + std::to_string(i) + "'>\n    <name>N" + std::to_string(i) + "</name>\n";
        sText += "    <phone>" + std::to_string(i * 31) + "</phone>\n";
        if (i % 500 == 0) sText += "    <note>" + Big(70000, 'n') + "</note>\n";
        sText += "    <addr>\n      <city>C" + std::to_string(i % 7) + "</city>\n    </addr>\n  </rec>\n";
    }
    return sText + "</book>\n";
}

// ---- the events of every input -----------------------------------------------------------

enum class Input {
    Bytes,        // from a text, a file by name and a pipe
    MissingFile,  // a file name that does not exist
    Directory,    // a directory by name, and as a descriptor
};

struct EventCase {
    const char* sWhat;
    std::string sBytes;
    Status eStatus;
    std::uint64_t iEndLine;  // GetLine at End: the error line, or the number of lines read
    std::size_t iEvents;
    Input eInput = Input::Bytes;
};

const std::vector<EventCase>& EventCases() {
    static const std::vector<EventCase> vCases = {
        {"empty input", "", Status::Ok, 0, 0},
        {"declarations and comments only", "<?xml version=\"1.0\"?>\n<!-- c -->\n", Status::Ok, 2, 0},
        {"nested elements and values",
         Lines({"<?xml?>", "<r>", "  <a x='1'>", "    <k>v</k>", "    <!-- c -->", "    <b>", "    </b>", "  </a>",
                "  <k>w</k>", "</r>", "<!-- end -->"}),
         Status::Ok, 11, 8},
        {"closing tags name any element", Lines({"<r>", "<a>", "</zzz>", "<b>", "</>", "</"}), Status::Ok, 6, 6},
        {"replaced values",
         Lines({"<r>", "<k>1</k>", "<k>2</k>", "<c>", "<k>3</k>", "</c>", "<k>4</k>", "<e>x</e>", "<e></e>", "</r>"}),
         Status::Ok, 10, 10},
        {"more names than a small table, each given twice", NamesTwice(40), Status::Ok, 82, 82},
        {"empty names", Lines({"<r>", "<>", "< k>v</k>", "<>w</>", "</>", "</r>"}), Status::Ok, 6, 6},
        {"CRLF line ends", "<r>\r\n<a x='1'>\r\n<k>v</k>\r\n<k\r\n</k>\r\n</a>\r\n</r>\r\n", Status::Ok, 7, 7},
        {"no final line feed", "<r>\n<k>v</k>\n</r>", Status::Ok, 3, 3},
        {"lines across blocks", ManyLengths(1500, "\n"), Status::Ok, 1502, 1502},
        {"CRLF lines across blocks", ManyLengths(1500, "\r\n"), Status::Ok, 1502, 1502},
        {"a value longer than three blocks", "<r>\n<v>" + Big(200000) + "</v>\n</r>\n", Status::Ok, 3, 3},
        {"a name longer than a block", "<r>\n<" + Big(70000) + " a='1'>\n</x>\n</r>\n", Status::Ok, 4, 4},
        {"a long last line with no line feed", "<r>\n</" + Big(150000), Status::Ok, 2, 2},
        {"deep nesting", Nested(100000, true), Status::Ok, 200000, 200000},
        {"zero byte", Bytes("<r>\n<a>\n<k>v\0</k>\n</a>\n</r>\n"), Status::ZeroByte, 3, 2},
        {"zero byte far into a long line", "<r>\n<a>\n<v>" + Big(70000) + std::string(1, '\0') + "</v>\n",
         Status::ZeroByte, 3, 2},
        {"blank line", "<r>\n<a>\n<k>v</k>\n \t\n</a>\n</r>\n", Status::BlankLine, 4, 3},
        {"blank line after a long line", "<r>\n<v>" + Big(100000) + "</v>\n\n", Status::BlankLine, 3, 2},
        {"text", "<r>\n<a>\n</a>\nhello\n</r>\n", Status::Text, 4, 3},
        {"carriage return alone", "<r>\r\n<a>\r\n\r\n", Status::Text, 3, 2},
        {"closing tag with nothing open", "<?xml?>\n</r>\n", Status::NothingOpen, 2, 0},
        {"value with nothing open", "<k>v</k>\n<r>\n</r>\n", Status::NothingOpen, 1, 0},
        {"opening tag after the root", "<r>\n<a>\n</a>\n</r>\n<!-- c -->\n<t>\n", Status::AfterRoot, 6, 4},
        {"value after the root", "<r>\n</r>\n<k>v</k>\n", Status::AfterRoot, 3, 2},
        {"lines that hold more than the tree keeps",
         Lines({"<r>", "<e/>", "<f a='1' />x", "</g>y", "<k a='1'>v</k>", "<k>w</k >", "</e/>", "<!-- c -->", "</r>"}),
         Status::Ok, 9, 8},
        {"a comment over two lines", Lines({"<r>", "<a>", "<!-- c", "-->", "</a>", "</r>"}), Status::Text, 4, 2},
        {"a byte-order mark", "\xEF\xBB\xBF<r>\n</r>\n", Status::Text, 1, 0},
        {"left open", Lines({"<r>", "<a>", "<k>v</k>", "</a>", "<b x='2'>", "<c>", "</c>", "<k>w</k>"}),
         Status::LeftOpen, 5, 8},
        {"left open, the name escaped", "<r>\n<a\\b\x01\x7f\r\n", Status::LeftOpen, 2, 2},
        {"left open, a name longer than a block", "<r>\n<" + Big(70000) + ">\n", Status::LeftOpen, 2, 2},
        {"left open on a long last line", "<r>\n<v>" + Big(150000) + "</v>", Status::LeftOpen, 1, 2},
        {"deep nesting left open", Nested(20000, false), Status::LeftOpen, 20000, 20000},
        {"missing file", "", Status::OpenFailed, 0, 0, Input::MissingFile},
        {"a directory", "", Status::ReadFailed, 0, 0, Input::Directory},
    };
    return vCases;
}

// The first difference between two lists of events, or "".
std::string EventsDifference(const std::vector<std::string>& vGot, const std::vector<std::string>& vWant) {
    const auto [itGot, itWant] = std::mismatch(vGot.begin(), vGot.end(), vWant.begin(), vWant.end());
    if (itGot == vGot.end() && itWant == vWant.end()) return "";
    return "event " + std::to_string(itGot - vGot.begin()) + ": " + (itGot == vGot.end() ? "none" : *itGot) +
           " instead of " + (itWant == vWant.end() ? "none" : *itWant);
}

// rFirst: the events of the first read of the case, which every later one must give again.
void ExpectLikeTheReader(XMLStream& rStream, XMLRdr& rReader, const EventCase& rCase, bool bNotes,
                         std::vector<std::string>& rFirst) {
    const Replayed oReplay = Replay(rStream);
    EXPECT_EQ(oReplay.sFault, "");
    EXPECT_EQ(oReplay.iEvents, rCase.iEvents);
    if (!bNotes) {
        EXPECT_EQ(oReplay.iNotes, 0U);
    }
    if (rFirst.empty()) rFirst = oReplay.vEvents;
    EXPECT_EQ(EventsDifference(oReplay.vEvents, rFirst), "");
    EXPECT_EQ(rStream.GetStatus(), rCase.eStatus);
    EXPECT_EQ(rStream.GetLine(), rCase.iEndLine);
    EXPECT_EQ(rStream.GetStatus(), rReader.GetStatus());
    EXPECT_EQ(rStream.GetErrorLine(), static_cast<std::uint64_t>(rReader.GetErrorLine()));
    EXPECT_EQ(rStream.GetErrorText(), rReader.GetErrorText());
    EXPECT_EQ(TreeDifference(oReplay.pTree.get(), rReader.GetRootNode()), "");
}

// With notes on too: a consumer that passes the Note events over gets the same events, the same
// tree and the same outcome.
TEST(StreamEvents, RebuildTheReadersTreeAndEndAsItsReadEnds) {
    for (const EventCase& rCase : EventCases()) {
        SCOPED_TRACE(rCase.sWhat);
        xmltest::TempDir oDir;
        std::vector<std::string> vFirst;
        for (const bool bNotes : {false, true}) {
            SCOPED_TRACE(bNotes ? "notes on" : "notes off");
            const XMLStream::Options oOptions{bNotes};
            const auto Expect = [&](XMLStream& rStream, XMLRdr& rReader) {
                ExpectLikeTheReader(rStream, rReader, rCase, bNotes, vFirst);
            };
            switch (rCase.eInput) {
                case Input::Bytes: {
                    {
                        SCOPED_TRACE("from a text");
                        XMLStream oStream = XMLStream::FromText(rCase.sBytes, oOptions);
                        XMLRdr oReader = XMLRdr::FromText(rCase.sBytes, kQuiet);
                        Expect(oStream, oReader);
                    }
                    {
                        SCOPED_TRACE("from a file");
                        xmltest::WriteFile(oDir.File("doc.xml"), rCase.sBytes);
                        XMLStream oStream(oDir.File("doc.xml"), oOptions);
                        XMLRdr oReader = XMLRdr::FromText(rCase.sBytes, kQuiet);
                        Expect(oStream, oReader);
                    }
                    {
                        SCOPED_TRACE("from a pipe");
                        Feeder oPipe(Feeder::Way::Thread, rCase.sBytes);
                        XMLStream oStream = XMLStream::FromDescriptor(oPipe.Fd(), oOptions);
                        XMLRdr oReader = XMLRdr::FromText(rCase.sBytes, kQuiet);
                        Expect(oStream, oReader);
                    }
                    break;
                }
                case Input::MissingFile: {
                    XMLStream oStream(oDir.File("missing.xml"), oOptions);
                    XMLRdr oReader(oDir.File("missing.xml"), kQuiet);
                    Expect(oStream, oReader);
                    EXPECT_EQ(oStream.GetErrorText(), "cannot open file: No such file or directory");
                    break;
                }
                case Input::Directory: {
                    XMLStream oStream(oDir.Path(), oOptions);
                    XMLRdr oReader(oDir.Path(), kQuiet);
                    Expect(oStream, oReader);
                    EXPECT_EQ(oStream.GetErrorText(), "cannot read file: Is a directory");
                    const int iFd = open(oDir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                    ASSERT_GE(iFd, 0);
                    XMLStream oFromFd = XMLStream::FromDescriptor(iFd, oOptions);
                    Expect(oFromFd, oReader);
                    EXPECT_TRUE(IsOpen(iFd));
                    close(iFd);
                    break;
                }
            }
        }
    }
}

// ---- ReadSubtree ---------------------------------------------------------------------------

struct Step {
    enum Kind {
        Next,           // Next gives the event sExpect (as EventOf writes it)
        Subtree,        // ReadSubtree gives the element XMLRdr reads from the lines sExpect
        NoSubtree,      // ReadSubtree gives null and changes nothing
        FailedSubtree,  // ReadSubtree gives null and the stream ends
    } eKind;
    std::string sExpect;
};

Step Next(std::string sEvent) { return {Step::Next, std::move(sEvent)}; }
Step Subtree(std::string sLines) { return {Step::Subtree, std::move(sLines)}; }
const Step kNoSubtree{Step::NoSubtree, ""};
const Step kFailedSubtree{Step::FailedSubtree, ""};

struct SubtreeCase {
    const char* sWhat;
    std::string sText;
    std::vector<Step> vSteps;
    Status eStatus;  // at the end; line and text as XMLRdr's for the text
};

const std::vector<SubtreeCase>& SubtreeCases() {
    // The element's opening tag runs across the first block edge, and its values across others.
    static const std::string sHead = "<r>\n<v>" + Big(65517) + "</v>\n";
    static const std::string sOpen = "<" + Big(100, 's') + ">\n";
    static const std::string sElement =
        sOpen + "<v>" + Big(100000) + "</v>\n<t>\n<w>" + Big(70000) + "</w>\n</t>\n</" + Big(100, 's') + ">\n";
    static const std::vector<SubtreeCase> vCases = {
        {"the root",
         Lines({"<r>", "<a>", "<k>1</k>", "<k>2</k>", "</a>", "<v>x</v>", "<b>", "</b>", "</r>"}),
         {Next("Open r d0 l1"),
          Subtree(Lines({"<r>", "<a>", "<k>1</k>", "<k>2</k>", "</a>", "<v>x</v>", "<b>", "</b>", "</r>"})),
          Next("End l9")},
         Status::Ok},
        {"nested, then Next goes on after its Close",
         Lines({"<r>", "<a>1</a>", "<s>", "<t>", "<u>v</u>", "</t>", "<k>1</k>", "<t>", "</x>", "<k>2</k>", "</s>",
                "<b>", "</b>", "</r>"}),
         {Next("Open r d0 l1"), Next("Value a=1 d0 l2"), Next("Open s d1 l3"),
          Subtree(Lines({"<s>", "<t>", "<u>v</u>", "</t>", "<k>1</k>", "<t>", "</x>", "<k>2</k>", "</s>"})),
          Next("Open b d1 l12"), Next("Close b d1 l13"), Next("Close r d0 l14"), Next("End l14")},
         Status::Ok},
        {"the last element, a comment in it",
         Lines({"<r>", "<a>", "</a>", "<s>", "<!-- c -->", "<k>v</k>", "</s>", "</r>"}),
         {Next("Open r d0 l1"), Next("Open a d1 l2"), Next("Close a d1 l3"), Next("Open s d1 l4"),
          Subtree(Lines({"<s>", "<!-- c -->", "<k>v</k>", "</s>"})), Next("Close r d0 l8"), Next("End l8")},
         Status::Ok},
        {"closed, with the root left open after it",
         Lines({"<r>", "<s>", "<k>v</k>", "</s>"}),
         {Next("Open r d0 l1"), Next("Open s d1 l2"), Subtree(Lines({"<s>", "<k>v</k>", "</s>"})), Next("End l1")},
         Status::LeftOpen},
        {"lines across blocks",
         sHead + sElement + "<k>v</k>\n</r>\n",
         {Next("Open r d0 l1"), Next("Value v=" + Shown(Big(65517)) + " d0 l2"),
          Next("Open " + Shown(Big(100, 's')) + " d1 l3"), Subtree(sElement), Next("Value k=v d0 l9"),
          Next("Close r d0 l10"), Next("End l10")},
         Status::Ok},
        {"two in a row, the second asked twice",
         Lines({"<r>", "<s>", "<k>v</k>", "</s>", "<t>", "</t>", "</r>"}),
         {Next("Open r d0 l1"), Next("Open s d1 l2"), Subtree(Lines({"<s>", "<k>v</k>", "</s>"})), Next("Open t d1 l5"),
          Subtree(Lines({"<t>", "</t>"})), kNoSubtree, Next("Close r d0 l7"), Next("End l7")},
         Status::Ok},
        {"a blank line inside",
         Lines({"<r>", "<s>", "<t>", "<k>v</k>", "", "</t>", "</s>", "</r>"}),
         {Next("Open r d0 l1"), Next("Open s d1 l2"), kFailedSubtree, Next("End l5")},
         Status::BlankLine},
        {"a zero byte inside",
         Bytes("<r>\n<s>\n<t>\n<k>\0</k>\n</t>\n</s>\n</r>\n"),
         {Next("Open r d0 l1"), Next("Open s d1 l2"), kFailedSubtree, Next("End l4")},
         Status::ZeroByte},
        {"text inside, after a closed child",
         Lines({"<r>", "<s>", "<t>", "</t>", "hello", "</s>", "</r>"}),
         {Next("Open r d0 l1"), Next("Open s d1 l2"), kFailedSubtree, Next("End l5")},
         Status::Text},
        {"left open inside",
         Lines({"<r>", "<s>", "<k>v</k>", "<t>", "<u>w</u>", "<e>", "</e>"}),
         {Next("Open r d0 l1"), Next("Open s d1 l2"),
          Subtree(Lines({"<s>", "<k>v</k>", "<t>", "<u>w</u>", "<e>", "</e>"})), Next("End l4")},
         Status::LeftOpen},
        {"left open itself, with values",
         Lines({"<r>", "<a>", "</a>", "<s>", "<k>v</k>", "<k>w</k>", "<m>x</m>"}),
         {Next("Open r d0 l1"), Next("Open a d1 l2"), Next("Close a d1 l3"), Next("Open s d1 l4"),
          Subtree(Lines({"<s>", "<k>v</k>", "<k>w</k>", "<m>x</m>"})), Next("End l4"), kNoSubtree, Next("End l4")},
         Status::LeftOpen},
        {"after a Value",
         Lines({"<r>", "<k>v</k>", "</r>"}),
         {Next("Open r d0 l1"), Next("Value k=v d0 l2"), kNoSubtree, Next("Close r d0 l3"), Next("End l3")},
         Status::Ok},
        {"after a Close",
         Lines({"<r>", "<a>", "</a>", "<b>", "</b>", "</r>"}),
         {Next("Open r d0 l1"), Next("Open a d1 l2"), Next("Close a d1 l3"), kNoSubtree, Next("Open b d1 l4"),
          Next("Close b d1 l5"), Next("Close r d0 l6"), Next("End l6")},
         Status::Ok},
        {"before the first event and after End",
         Lines({"<r>", "</r>"}),
         {kNoSubtree, Next("Open r d0 l1"), Next("Close r d0 l2"), Next("End l2"), kNoSubtree, Next("End l2")},
         Status::Ok},
    };
    return vCases;
}

// Runs the steps; the trees are compared once the stream is gone, as they must stand alone.
void RunSubtreeCase(XMLStream oStream, const SubtreeCase& rCase) {
    std::vector<std::pair<XMLTree, std::string>> vTrees;
    for (const Step& rStep : rCase.vSteps) {
        SCOPED_TRACE("step " + std::to_string(&rStep - rCase.vSteps.data()));
        const int iNodesBefore = XMLNode::GetObjectCnt();
        const std::string sBefore = EventOf(oStream);
        const Status eBefore = oStream.GetStatus();
        switch (rStep.eKind) {
            case Step::Next:
                oStream.Next();
                EXPECT_EQ(EventOf(oStream), rStep.sExpect);
                break;
            case Step::Subtree: {
                XMLTree pTree = oStream.ReadSubtree();
                EXPECT_NE(pTree.get(), nullptr);
                if (pTree == nullptr) break;
                EXPECT_EQ(static_cast<std::size_t>(XMLNode::GetObjectCnt() - iNodesBefore), CountNodes(pTree.get()));
                vTrees.emplace_back(std::move(pTree), rStep.sExpect);
                break;
            }
            case Step::NoSubtree:
                EXPECT_EQ(oStream.ReadSubtree().get(), nullptr);
                EXPECT_EQ(XMLNode::GetObjectCnt(), iNodesBefore);
                EXPECT_EQ(EventOf(oStream), sBefore);
                EXPECT_EQ(oStream.GetStatus(), eBefore);
                break;
            case Step::FailedSubtree:
                EXPECT_EQ(oStream.ReadSubtree().get(), nullptr);
                EXPECT_EQ(XMLNode::GetObjectCnt(), iNodesBefore) << "the part read was not released";
                EXPECT_EQ(oStream.GetEvent(), Event::End);
                break;
        }
    }
    XMLRdr oWhole = XMLRdr::FromText(rCase.sText, kQuiet);
    EXPECT_EQ(oStream.GetStatus(), rCase.eStatus);
    EXPECT_EQ(oStream.GetStatus(), oWhole.GetStatus());
    EXPECT_EQ(oStream.GetErrorLine(), static_cast<std::uint64_t>(oWhole.GetErrorLine()));
    EXPECT_EQ(oStream.GetErrorText(), oWhole.GetErrorText());
    oStream = XMLStream::FromText("");
    for (auto& [pTree, sLines] : vTrees) {
        XMLRdr oElement = XMLRdr::FromText(sLines, kQuiet);
        EXPECT_EQ(TreeDifference(pTree.get(), oElement.GetRootNode()), "") << sLines.substr(0, 200);
    }
}

// Until the stream ends its status is Ok, a file that cannot be opened included.
TEST(StreamEvents, AFailedOpenIsToldByTheFirstNext) {
    xmltest::TempDir oDir;
    XMLStream oStream(oDir.File("missing.xml"));
    EXPECT_EQ(oStream.GetStatus(), XMLRdr::Status::Ok);
    EXPECT_EQ(oStream.GetErrorText(), "");
    EXPECT_EQ(oStream.Next(), XMLStream::Event::End);
    EXPECT_EQ(oStream.GetStatus(), XMLRdr::Status::OpenFailed);
    EXPECT_EQ(oStream.GetErrorText(), "cannot open file: No such file or directory");
}

TEST(StreamSubtree, ReadsTheElementJustOpenedAsTheReaderWould) {
    for (const SubtreeCase& rCase : SubtreeCases()) {
        SCOPED_TRACE(rCase.sWhat);
        {
            SCOPED_TRACE("from a text");
            RunSubtreeCase(XMLStream::FromText(rCase.sText), rCase);
        }
        {
            SCOPED_TRACE("from a file");
            xmltest::TempDir oDir;
            xmltest::WriteFile(oDir.File("doc.xml"), rCase.sText);
            RunSubtreeCase(XMLStream(oDir.File("doc.xml")), rCase);
        }
    }
}

// ---- descriptors ---------------------------------------------------------------------------

// The stream's events and XMLRdr::FromDescriptor, each on a descriptor of its own, build the
// tree XMLRdr::FromText builds and end as it does; the descriptors stay open.
TEST(StreamDescriptor, PipesAndSocketsAreReadToTheirEnd) {
    const std::string sText = Records();
    const std::pair<Feeder::Way, const char*> aWays[] = {
        {Feeder::Way::Thread, "a pipe written by a thread"},
        {Feeder::Way::Child, "a pipe written by a child process"},
        {Feeder::Way::Socket, "a socket pair"},
        {Feeder::Way::Paused, "an O_NONBLOCK pipe written in pieces with pauses"},
    };
    for (const auto& [eWay, sWhat] : aWays) {
        SCOPED_TRACE(sWhat);
        {
            Feeder oFeed(eWay, sText);
            {
                XMLStream oStream = XMLStream::FromDescriptor(oFeed.Fd());
                const Replayed oReplay = Replay(oStream);
                EXPECT_EQ(oReplay.sFault, "");
                EXPECT_EQ(oStream.GetStatus(), Status::Ok);
                XMLRdr oWant = XMLRdr::FromText(sText, kQuiet);
                EXPECT_EQ(TreeDifference(oReplay.pTree.get(), oWant.GetRootNode()), "");
            }
            EXPECT_TRUE(IsOpen(oFeed.Fd()));
        }
        {
            Feeder oFeed(eWay, sText);
            {
                XMLRdr oReader = XMLRdr::FromDescriptor(oFeed.Fd(), kQuiet);
                EXPECT_EQ(oReader.GetStatus(), Status::Ok);
                EXPECT_EQ(oReader.GetDocName(), "");
                XMLRdr oWant = XMLRdr::FromText(sText, kQuiet);
                EXPECT_EQ(TreeDifference(oReader.GetRootNode(), oWant.GetRootNode()), "");
            }
            EXPECT_TRUE(IsOpen(oFeed.Fd()));
        }
    }
}

// Reading starts at the descriptor's offset, counting lines from there; a whole read leaves the
// offset at the end of the file.
TEST(StreamDescriptor, AFileIsReadFromItsOffset) {
    const std::string sSkipped = "not a tag, and skipped\n";
    const std::string aRests[] = {Records(), "<r>\n<a>\n\n", "<r>\n<a>\n</a>\n<b>\n"};
    for (const std::string& sRest : aRests) {
        SCOPED_TRACE(sRest.substr(0, 40));
        xmltest::TempDir oDir;
        xmltest::WriteFile(oDir.File("doc.xml"), sSkipped + sRest);
        const auto iSize = static_cast<off_t>(sSkipped.size() + sRest.size());
        const int iFd = open(oDir.File("doc.xml").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(iFd, 0);
        {
            ASSERT_EQ(lseek(iFd, static_cast<off_t>(sSkipped.size()), SEEK_SET), static_cast<off_t>(sSkipped.size()));
            XMLStream oStream = XMLStream::FromDescriptor(iFd);
            const Replayed oReplay = Replay(oStream);
            EXPECT_EQ(oReplay.sFault, "");
            XMLRdr oWant = XMLRdr::FromText(sRest, kQuiet);
            EXPECT_EQ(oStream.GetStatus(), oWant.GetStatus());
            EXPECT_EQ(oStream.GetErrorLine(), static_cast<std::uint64_t>(oWant.GetErrorLine()));
            EXPECT_EQ(oStream.GetErrorText(), oWant.GetErrorText());
            EXPECT_EQ(TreeDifference(oReplay.pTree.get(), oWant.GetRootNode()), "");
            if (oWant.GetStatus() == Status::Ok) {
                EXPECT_EQ(lseek(iFd, 0, SEEK_CUR), iSize);
            }
        }
        {
            ASSERT_EQ(lseek(iFd, static_cast<off_t>(sSkipped.size()), SEEK_SET), static_cast<off_t>(sSkipped.size()));
            XMLRdr oReader = XMLRdr::FromDescriptor(iFd, kQuiet);
            XMLRdr oWant = XMLRdr::FromText(sRest, kQuiet);
            EXPECT_EQ(oReader.GetStatus(), oWant.GetStatus());
            EXPECT_EQ(oReader.GetErrorLine(), oWant.GetErrorLine());
            EXPECT_EQ(oReader.GetErrorText(), oWant.GetErrorText());
            EXPECT_EQ(TreeDifference(oReader.GetRootNode(), oWant.GetRootNode()), "");
            if (oWant.GetStatus() == Status::Ok) {
                EXPECT_EQ(lseek(iFd, 0, SEEK_CUR), iSize);
            }
        }
        EXPECT_TRUE(IsOpen(iFd));
        close(iFd);
    }
}

TEST(StreamDescriptor, ClosedOrInvalidDescriptorsFailToRead) {
    int aFds[2];
    ASSERT_EQ(pipe2(aFds, O_CLOEXEC), 0);
    close(aFds[0]);
    close(aFds[1]);
    for (const int iFd : {-1, aFds[0]}) {
        SCOPED_TRACE(iFd);
        XMLStream oStream = XMLStream::FromDescriptor(iFd);
        EXPECT_EQ(oStream.Next(), Event::End);
        EXPECT_EQ(EventOf(oStream), "End l0");
        EXPECT_EQ(oStream.GetStatus(), Status::ReadFailed);
        EXPECT_EQ(oStream.GetErrorLine(), 0U);
        EXPECT_EQ(oStream.GetErrorText(), "cannot read file: Bad file descriptor");

        XMLRdr oReader = XMLRdr::FromDescriptor(iFd, kQuiet);
        EXPECT_EQ(oReader.GetStatus(), Status::ReadFailed);
        EXPECT_EQ(oReader.GetErrorLine(), 0);
        EXPECT_EQ(oReader.GetErrorText(), "cannot read file: Bad file descriptor");
        EXPECT_EQ(oReader.GetRootNode(), nullptr);
    }
}

// A read error after some lines: a file of one page of lines, mapped two pages long and read
// through /proc/self/mem, which fails on the page past the end of the file. The tree below the
// root goes, as XMLRdr releases it.
TEST(StreamDescriptor, AReadErrorAfterSomeLinesKeepsTheRootAlone) {
    const auto iPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::string sHead = "<r>\n<a>\n<k>";
    const std::string sTail = "</k>\n";
    xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("page"), sHead + Big(iPage - sHead.size() - sTail.size()) + sTail);
    const int iFile = open(oDir.File("page").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(iFile, 0);
    void* pMapped = mmap(nullptr, 2 * iPage, PROT_READ, MAP_SHARED, iFile, 0);
    close(iFile);
    ASSERT_NE(pMapped, MAP_FAILED);
    const char* const pPage = static_cast<const char*>(pMapped);

    // A descriptor at the page, or -1 when /proc/self/mem cannot be read here.
    const auto OpenAtPage = [&] {
        const int iFd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
        if (iFd < 0) return -1;
        const auto iAt = static_cast<off_t>(reinterpret_cast<std::uintptr_t>(pPage));
        char c = 0;
        if (lseek(iFd, iAt, SEEK_SET) != iAt || read(iFd, &c, 1) != 1 || lseek(iFd, iAt, SEEK_SET) != iAt) {
            close(iFd);
            return -1;
        }
        return iFd;
    };
    const int iStreamFd = OpenAtPage();
    const int iReaderFd = OpenAtPage();
    if (iStreamFd >= 0 && iReaderFd >= 0) {
        XMLStream oStream = XMLStream::FromDescriptor(iStreamFd);
        const Replayed oReplay = Replay(oStream);
        EXPECT_EQ(oReplay.sFault, "");
        EXPECT_EQ(oReplay.iEvents, 3U);
        EXPECT_EQ(oStream.GetStatus(), Status::ReadFailed);
        EXPECT_EQ(oStream.GetLine(), 0U);
        EXPECT_EQ(oStream.GetErrorText(), "cannot read file: Input/output error");
        XMLRdr oReader = XMLRdr::FromDescriptor(iReaderFd, kQuiet);
        EXPECT_EQ(oReader.GetStatus(), Status::ReadFailed);
        EXPECT_EQ(oReader.GetErrorLine(), 0);
        EXPECT_EQ(oReader.GetErrorText(), oStream.GetErrorText());
        EXPECT_EQ(TreeDifference(oReplay.pTree.get(), oReader.GetRootNode()), "");
        EXPECT_EQ(xmltest::DescribeTree(oReader.GetRootNode()), "r");
    }
    if (iStreamFd >= 0) close(iStreamFd);
    if (iReaderFd >= 0) close(iReaderFd);
    munmap(pMapped, 2 * iPage);
    if (iStreamFd < 0 || iReaderFd < 0) GTEST_SKIP() << "/proc/self/mem cannot be read here";
}

// ---- moves ---------------------------------------------------------------------------------

std::size_t OpenDescriptors() {
    const std::filesystem::path oFds("/proc/self/fd");
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(oFds), std::filesystem::directory_iterator()));
}

// Moved after every number of events, into a new stream or over one reading a file of its own,
// a stream goes on where it stopped; ReadSubtree too, right after a move.
TEST(StreamMove, AMovedStreamGoesOnWhereTheSourceStopped) {
    const std::string sText = "<r>\n<a>\n<v>" + Big(100000) + "</v>\n</a>\n<s>\n<k>1</k>\n<t>\n</t>\n</s>\n<b>\n<w>" +
                              Big(70000, 'w') + "</w>\n<k>2</k>\n";
    xmltest::TempDir oDir;
    xmltest::WriteFile(oDir.File("doc.xml"), sText);
    xmltest::WriteFile(oDir.File("other.xml"), "<o>\n<p>\n");
    // The events to the end, and the stream's error.
    const auto ReadOn = [](XMLStream& rStream, std::vector<std::string>& rEvents) {
        while (rStream.Next() != Event::End) rEvents.push_back(EventOf(rStream));
        rEvents.push_back(EventOf(rStream) + " " + rStream.GetErrorText());
    };
    std::vector<std::string> vWant;
    {
        XMLStream oStream(oDir.File("doc.xml"));
        ReadOn(oStream, vWant);
    }
    ASSERT_EQ(vWant.size(), 13U);
    ASSERT_EQ(vWant.back(), "End l10 element 'b' is not closed");

    const std::size_t iFdsBefore = OpenDescriptors();
    for (std::size_t iCut = 0; iCut < vWant.size(); ++iCut) {
        SCOPED_TRACE("moved after " + std::to_string(iCut) + " events");
        XMLStream oSource(oDir.File("doc.xml"));
        std::vector<std::string> vGot;
        for (std::size_t i = 0; i < iCut; ++i) {
            oSource.Next();
            vGot.push_back(EventOf(oSource));
        }
        if (iCut % 2 == 0) {
            XMLStream oMoved(std::move(oSource));
            ReadOn(oMoved, vGot);
        } else {
            XMLStream oOther(oDir.File("other.xml"));
            oOther.Next();
            oOther = std::move(oSource);
            ReadOn(oOther, vGot);
        }
        EXPECT_EQ(vGot, vWant);
    }
    EXPECT_EQ(OpenDescriptors(), iFdsBefore) << "a stream moved over kept its file open";

    XMLStream oSource(oDir.File("doc.xml"));
    while (oSource.Next() != Event::End && oSource.GetName() != "s") {}
    XMLStream oMoved(std::move(oSource));
    XMLTree pTree = oMoved.ReadSubtree();
    XMLRdr oWant = XMLRdr::FromText(Lines({"<s>", "<k>1</k>", "<t>", "</t>", "</s>"}), kQuiet);
    EXPECT_EQ(TreeDifference(pTree.get(), oWant.GetRootNode()), "");
    oMoved.Next();
    EXPECT_EQ(EventOf(oMoved), "Open b d1 l10");
}

}  // namespace
