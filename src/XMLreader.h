// SPDX-License-Identifier: MIT
// XMLreader: a reader for a line-oriented subset of XML.
//
// Every line of the input holds one of:
//   <name ...>                  opens a child of the current element (the first one opens the root)
//   </...>                      closes the current element, whatever name it carries
//   <name ...>value</name>      stores value under name in the current element
//   <!...> or <?...>            a comment or declaration: skipped
// Any other line (blank, plain text, a tag with nothing open, a tag after the root closed, a
// zero byte) fails the read. Names and values are byte strings, compared exactly.
#ifndef XMLREADER_H
#define XMLREADER_H

#include <cstdint>
#include <string>
#include <string_view>

#include "XMLreader/ChildTable.h"
#include "XMLreader/ElementTable.h"
#include "XMLreader/NodeName.h"
#include "XMLreaderVersion.h"

// One element of the document tree: a name, a parent, children under integer keys 0, 1, 2, ...
// in the order they were added, and element values by name.
//
// Ownership: a node owns the children in its table and releases them in DeleteAll. Its
// destructor releases the node alone, so the owner of a tree calls DeleteAll on the root before
// deleting it. Nodes live on the heap, are handled by pointer and are never copied.
//
// Lookups create what they miss: reading a child key that has no entry enters a null pointer
// under it (GetChildNodeCnt counts such entries), and a name that was never stored reads as "".
//
// One counter serves as the insertion key while a node is built and as the reading cursor while
// its children are walked. GetObjectCnt counts live nodes across all trees. Not thread-safe,
// not even across trees: all nodes share one pool, and all element tables one set of name ids.
class XMLNode final {
public:
    XMLNode(std::string sName, XMLNode* pParent);
    ~XMLNode() { --iObjCnt; }

    XMLNode(const XMLNode&) = delete;
    XMLNode& operator=(const XMLNode&) = delete;

    // Nodes come from a shared pool of fixed-size slots.
    static void* operator new(std::size_t iSize);
    static void operator delete(void* pNode) noexcept;

    // Creates a child under the key the counter holds, advances the counter and returns the
    // child. A child that held that key before is released with its subtree.
    XMLNode* AddChildNode(std::string sName);
    // Stores value under name; a later value under the same name replaces it.
    void AddElementVal(std::string sName, std::string sValue);
    // The value stored under name, or "" when there is none.
    std::string GetElementValue(std::string sName);

    // Number of entries in the child table, null entries included.
    int GetChildNodeCnt() const;
    // The child under key 0; sets the counter so that GetNextChild continues with key 1.
    XMLNode* GetFirstChild();
    // The child under the key the counter holds, then advances it; null past the last child.
    XMLNode* GetNextChild();

    std::string GetNodeName() const { return std::string(sNodeName.View()); }
    XMLNode* GetParentNode() const { return pParentNode; }
    void ResetNodeCntr() { iNodeCntr = 0; }

    // Sets the counter of this node and of every descendant that has a child to 0.
    void ResetReading();
    // Releases every descendant and empties both tables; the node itself stays as it is.
    void DeleteAll();

    static int GetObjectCnt() { return iObjCnt; }

private:
    friend class XMLRdr;  // builds trees from views of its line buffer, without temporaries

    struct NameView {
        std::string_view sName;
    };
    XMLNode(NameView oName, XMLNode* pParent);

    XMLNode* AddChild(std::string_view sName);
    XMLNode* NextChild();
    static void PrefetchChild(const XMLreaderStorage::ChildTable& rChildren, std::size_t iPos);

    // Marks the ancestors unsettled: a counter below them moved.
    void Unsettle();

    XMLreaderStorage::NodeName sNodeName;
    // Every descendant that has a child has its counter at 0, so ResetReading has nothing to do
    // below this node. False may be stale; an unsettled node's ancestors are all unsettled.
    bool bSettled = true;
    std::int32_t iNodeCntr = 0;
    XMLNode* pParentNode;
    XMLreaderStorage::ChildTable mapChildNodes;
    XMLreaderStorage::ElementTable mapElementVals;

    static int iObjCnt;
};

// Reads one file into a tree of XMLNode during construction and writes "Fle opened successfuly"
// or "Unable to open file" to standard output. The read fails on the first rejected line (the
// tree below the root is then released), on a read error, or when an element is still open at
// the end of the file (the tree then stays as built).
//
// Ownership: the reader owns the root and, through it, the whole tree; GetRootNode lends it.
// Destruction releases the tree and writes "\nAll Node Objects deleted" when no node is left
// alive anywhere. Readers are never copied.
class XMLRdr final {
public:
    explicit XMLRdr(std::string sFileName);
    ~XMLRdr();

    XMLRdr(const XMLRdr&) = delete;
    XMLRdr& operator=(const XMLRdr&) = delete;

    std::string GetDocName() const;
    // Always "": the root's name is GetRootNode()->GetNodeName().
    std::string GetRootName() const;
    // The root, or null when the file held no opening tag or could not be read.
    XMLNode* GetRootNode() const;

    void ResetReading() {
        if (pRootNode != nullptr) pRootNode->ResetReading();
    }
    void DeleteAll() {
        if (pRootNode != nullptr) pRootNode->DeleteAll();
    }

private:
    bool ReadFile();
    static std::string_view EatupWhiteSpace(std::string_view sLine);
    bool ProcessString(std::string_view sLine);
    void ReleaseTree();

    std::string sDocName;
    std::string sRootName;
    XMLNode* pRootNode = nullptr;
    XMLNode* pCurNode = nullptr;
    // Where the values of the element being read are packed until it closes or opens a child.
    XMLreaderStorage::ElementScratch oOpenValues;
};

#endif  // XMLREADER_H
