// SPDX-License-Identifier: MIT
// The consumer of the line rules that builds trees: XMLRdr's whole read, and the element that
// XMLStream::ReadSubtree reads. Not installed.
#ifndef XMLREADER_TREE_BUILDER_H
#define XMLREADER_TREE_BUILDER_H

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "XMLreader.h"
#include "lines/Lines.h"

// Builds a tree in the root and current-node pointers it is given (null, null to start with),
// from what XMLreaderLines::Interpret makes of each line, and keeps the opening line of every
// element still open, outermost first, as an OpenLine (a narrower type saves memory on deep
// trees and holds the largest line number it can). The values of the element being filled are
// packed in the scratch until it closes or opens a child.
template <class OpenLine>
class XMLRdr::TreeBuilder {
public:
    static constexpr bool kNotes = false;

    TreeBuilder(XMLNode*& rRoot, XMLNode*& rCurrent, std::vector<OpenLine>& rOpen,
                XMLreaderStorage::ElementScratch& rValuesScratch, const std::uint64_t& rLineNow)
        : rRootNode(rRoot),
          rCurNode(rCurrent),
          rOpenLines(rOpen),
          rScratch(rValuesScratch),
          rLine(rLineNow) {}

    XMLreaderLines::Phase GetPhase() const {
        if (rCurNode != nullptr) return XMLreaderLines::Phase::Inside;
        return rRootNode == nullptr ? XMLreaderLines::Phase::BeforeRoot
                                    : XMLreaderLines::Phase::AfterRoot;
    }

    void Open(std::string_view sName) {
        constexpr std::uint64_t kMaxLine = std::numeric_limits<OpenLine>::max();
        rOpenLines.push_back(static_cast<OpenLine>(rLine < kMaxLine ? rLine : kMaxLine));
        if (rRootNode == nullptr) {
            rRootNode = new XMLNode(XMLNode::NameView{sName}, nullptr);
            rCurNode = rRootNode;
        } else {
            // The child takes the scratch; the parent gets a fitted block.
            rCurNode->mapElementVals.Fit();
            rCurNode = rCurNode->AddChild(sName);
        }
    }

    void Value(std::string_view sName, std::string_view sValue) {
        rCurNode->mapElementVals.Set(sName, sValue, rScratch);
    }

    void Close() {
        rCurNode->ResetNodeCntr();
        rCurNode->bSettled = true;  // every element below it is closed, so every counter is 0
        rCurNode->mapElementVals.Compact(rScratch);  // a closed element gets no more values
        rCurNode = rCurNode->GetParentNode();
        rOpenLines.pop_back();
    }

private:
    XMLNode*& rRootNode;
    XMLNode*& rCurNode;
    std::vector<OpenLine>& rOpenLines;
    XMLreaderStorage::ElementScratch& rScratch;
    const std::uint64_t& rLine;
};

#endif  // XMLREADER_TREE_BUILDER_H
