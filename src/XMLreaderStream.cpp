// SPDX-License-Identifier: MIT
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "XMLreader.h"
#include "XMLreaderLines.h"
#include "XMLreaderTreeBuilder.h"

using Status = XMLRdr::Status;
using XMLreaderLines::Phase;

// Everything but the current event. The open elements are a stack of their names, packed one
// after the other, and their opening lines.
struct XMLStream::State {
    struct OpenElement {
        std::uint64_t iLine;
        std::size_t iNameBegin;  // in sOpenNames
    };

    explicit State(std::string_view sText) : oLines(sText) {}
    explicit State(int iFd) : oLines(iFd) {}
    State(XMLreaderLines::Descriptor oOwnedFile, int iOpenErrno)
        : oFile(std::move(oOwnedFile)), oLines(oFile.Get()), iErrno(iOpenErrno) {}

    XMLreaderLines::Descriptor oFile;  // the file opened by name, if any
    XMLreaderLines::LineSource oLines;
    std::uint64_t iLinesRead = 0;

    std::vector<OpenElement> vOpen;
    std::string sOpenNames;
    bool bRootSeen = false;
    bool bClosePending = false;    // the last event was a Close: its element is still on the stack
    bool bSubtreeAllowed = false;  // the last event was an Open

    bool bOpenFailed = false;  // told by the first Next
    bool bEnded = false;
    Status eStatus = Status::Ok;
    int iErrno = 0;  // of a failed open or read
    std::uint64_t iErrorLine = 0;
    std::string sLeftOpenName;

    // Packs the values of the element ReadSubtree fills, as XMLRdr does; and the opening lines of
    // the elements open in it, kept for the next.
    XMLreaderStorage::ElementScratch oScratch;
    std::vector<std::uint64_t> vSubtreeLines;

    void PopOpen() {
        sOpenNames.resize(vOpen.back().iNameBegin);
        vOpen.pop_back();
    }
};

// The consumer of the line rules that turns a line into the stream's event.
struct XMLStream::Events {
    XMLStream& rStream;
    State& rState;
    bool bGot = false;

    Phase GetPhase() const {
        if (!rState.vOpen.empty()) return Phase::Inside;
        return rState.bRootSeen ? Phase::AfterRoot : Phase::BeforeRoot;
    }
    void Open(std::string_view sElement) {
        rStream.iDepth = rState.vOpen.size();
        rState.vOpen.push_back({rState.iLinesRead, rState.sOpenNames.size()});
        rState.sOpenNames.append(sElement);
        rState.bRootSeen = true;
        rState.bSubtreeAllowed = true;
        Got(Event::Open, sElement, {});
    }
    void Value(std::string_view sValueName, std::string_view sText) {
        rStream.iDepth = rState.vOpen.size() - 1;
        Got(Event::Value, sValueName, sText);
    }
    void Close() {
        rStream.iDepth = rState.vOpen.size() - 1;
        // The name stays on the stack until the next event, so that its view stays valid.
        rState.bClosePending = true;
        Got(Event::Close,
            std::string_view(rState.sOpenNames).substr(rState.vOpen.back().iNameBegin), {});
    }
    void Got(Event eNewEvent, std::string_view sEventName, std::string_view sEventValue) {
        rStream.eEvent = eNewEvent;
        rStream.sName = sEventName;
        rStream.sValue = sEventValue;
        rStream.iLine = rState.iLinesRead;
        bGot = true;
    }
};

XMLStream::XMLStream(std::unique_ptr<State> pNewState) : pState(std::move(pNewState)) {}

XMLStream::XMLStream(std::string sFileName) {
    int iErrno = 0;
    XMLreaderLines::Descriptor oFile = XMLreaderLines::OpenForReading(sFileName, iErrno);
    pState = std::make_unique<State>(std::move(oFile), iErrno);
    pState->bOpenFailed = pState->oFile.Get() < 0;
}

XMLStream XMLStream::FromText(std::string_view sText) {
    return XMLStream(std::make_unique<State>(sText));
}

XMLStream XMLStream::FromDescriptor(int iFd) { return XMLStream(std::make_unique<State>(iFd)); }

XMLStream::~XMLStream() = default;
XMLStream::XMLStream(XMLStream&& rOther) noexcept = default;
XMLStream& XMLStream::operator=(XMLStream&& rOther) noexcept = default;

XMLRdr::Status XMLStream::GetStatus() const {
    return pState->bEnded ? pState->eStatus : Status::Ok;
}

std::uint64_t XMLStream::GetErrorLine() const { return pState->bEnded ? pState->iErrorLine : 0; }

std::string XMLStream::GetErrorText() const {
    if (!pState->bEnded) return "";
    return XMLreaderLines::ErrorText(pState->eStatus, pState->iErrno, pState->sLeftOpenName);
}

// The End event: the error line, or the number of lines read.
XMLStream::Event XMLStream::End() {
    State& rState = *pState;
    rState.bSubtreeAllowed = false;
    eEvent = Event::End;
    sName = sValue = {};
    iDepth = 0;
    iLine = rState.eStatus == Status::Ok ? rState.iLinesRead : rState.iErrorLine;
    return Event::End;
}

// Ends the stream with eStatus. LeftOpen names the innermost open element, with its line.
XMLStream::Event XMLStream::Fail(Status eStatus) {
    State& rState = *pState;
    rState.bEnded = true;
    rState.eStatus = eStatus;
    switch (eStatus) {
        case Status::Ok:
        case Status::OpenFailed:
        case Status::ReadFailed: break;
        case Status::LeftOpen: {
            const State::OpenElement& rInnermost = rState.vOpen.back();
            rState.iErrorLine = rInnermost.iLine;
            rState.sLeftOpenName = rState.sOpenNames.substr(rInnermost.iNameBegin);
            break;
        }
        default: rState.iErrorLine = rState.iLinesRead; break;
    }
    // Nothing of the input is needed any more.
    rState.vOpen = {};
    rState.sOpenNames = {};
    rState.oLines = XMLreaderLines::LineSource(std::string_view());
    return End();
}

XMLStream::Event XMLStream::Next() {
    using Got = XMLreaderLines::LineSource::Got;
    State& rState = *pState;
    if (rState.bEnded) return End();
    if (rState.bOpenFailed) return Fail(Status::OpenFailed);
    if (rState.bClosePending) {
        rState.PopOpen();
        rState.bClosePending = false;
    }
    rState.bSubtreeAllowed = false;
    Events oEvents{*this, rState};
    std::string_view sLine;
    for (;;) {
        switch (rState.oLines.Next(sLine)) {
            case Got::Line: break;
            case Got::ZeroByte: ++rState.iLinesRead; return Fail(Status::ZeroByte);
            case Got::End: return rState.vOpen.empty() ? Fail(Status::Ok) : Fail(Status::LeftOpen);
            case Got::Failed:
                rState.iErrno = rState.oLines.Errno();
                return Fail(Status::ReadFailed);
        }
        ++rState.iLinesRead;
        const Status eLine = XMLreaderLines::Interpret(sLine, rState.oLines.Readable(), oEvents);
        if (eLine != Status::Ok) return Fail(eLine);
        if (oEvents.bGot) return eEvent;
    }
}

XMLTree XMLStream::ReadSubtree() {
    using Got = XMLreaderLines::LineSource::Got;
    State& rState = *pState;
    if (!rState.bSubtreeAllowed) return nullptr;
    rState.bSubtreeAllowed = false;

    // The element is open on the stream's stack; the tree's builder keeps its own lines.
    XMLNode* pRoot = nullptr;
    XMLNode* pCurrent = nullptr;
    std::vector<std::uint64_t>& vOpenLines = rState.vSubtreeLines;
    vOpenLines.clear();
    XMLRdr::TreeBuilder<std::uint64_t> oBuilder(pRoot, pCurrent, vOpenLines, rState.oScratch,
                                                rState.iLinesRead);
    XMLTree pTree;
    oBuilder.Open(sName);
    pTree.reset(pRoot);
    sName = sValue = {};

    std::string_view sLine;
    Status eFailure = Status::Ok;
    while (pCurrent != nullptr && eFailure == Status::Ok) {
        switch (rState.oLines.Next(sLine)) {
            case Got::Line:
                ++rState.iLinesRead;
                eFailure = XMLreaderLines::Interpret(sLine, rState.oLines.Readable(), oBuilder);
                break;
            case Got::ZeroByte:
                ++rState.iLinesRead;
                eFailure = Status::ZeroByte;
                break;
            case Got::End: {
                // Left open: the stream's error names the innermost element of the tree.
                rState.bEnded = true;
                rState.eStatus = Status::LeftOpen;
                rState.iErrorLine = vOpenLines.back();
                rState.sLeftOpenName = pCurrent->GetNodeName();
                End();
                return pTree;
            }
            case Got::Failed:
                rState.iErrno = rState.oLines.Errno();
                eFailure = Status::ReadFailed;
                break;
        }
    }
    if (eFailure != Status::Ok) {
        pTree.reset();
        Fail(eFailure);
        return nullptr;
    }
    rState.PopOpen();
    return pTree;
}
