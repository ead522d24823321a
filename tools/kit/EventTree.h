// SPDX-License-Identifier: MIT
// The tree of a stream's input, built from its events as docs/guide.md says they rebuild the
// tree that XMLRdr builds: Open adds the root or a child of the current element, Value stores a
// value in it, Close rewinds its walk and makes its parent current. The tools build their trees
// this way rather than with ReadSubtree at the root, so that they take the stream's notes one at
// a time as the lines are read: ReadSubtree keeps the notes of the lines it reads until it
// returns, at most 64 of a kind, and only counts the rest, which the tools show all of.
#ifndef XMLREADER_TOOLS_EVENT_TREE_H
#define XMLREADER_TOOLS_EVENT_TREE_H

#include <string>

#include "XMLreader.h"

namespace xmlreader::detail {

class EventTree {
public:
    // At each event of the stream; Note and End change nothing. After a line was rejected, the
    // tree is as far as it was built (XMLRdr would keep the root alone): it is not to be used.
    void Take(const XMLStream& rStream) {
        switch (rStream.GetEvent()) {
            case XMLStream::Event::Open:
                if (pRoot == nullptr) {
                    pRoot.reset(new XMLNode(std::string(rStream.GetName()), nullptr));
                    pCurrent = pRoot.get();
                } else {
                    pCurrent = pCurrent->AddChildNode(std::string(rStream.GetName()));
                }
                break;
            case XMLStream::Event::Value:
                pCurrent->AddElementVal(std::string(rStream.GetName()),
                                        std::string(rStream.GetValue()));
                break;
            case XMLStream::Event::Close:
                pCurrent->ResetNodeCntr();
                pCurrent = pCurrent->GetParentNode();
                break;
            case XMLStream::Event::End:
            case XMLStream::Event::Note: break;
        }
    }
    // The root, or null when the input held no element.
    const XMLNode* Root() const { return pRoot.get(); }

private:
    XMLTree pRoot;
    XMLNode* pCurrent = nullptr;  // the innermost open element
};

}  // namespace xmlreader::detail

#endif  // XMLREADER_TOOLS_EVENT_TREE_H
