// SPDX-License-Identifier: MIT
/// \file
/// XMLreader: a reader for a line-oriented subset of XML.
///
/// Every line of the input holds one of:
/// ~~~{.unparsed}
///   <name ...>              opens a child of the current element (the first one opens the root)
///   </...>                  closes the current element, whatever name it carries
///   <name ...>value</name>  stores value under name in the current element
///   <!...> or <?...>        a comment or declaration: skipped
/// ~~~
/// Any other line (blank, plain text, a tag with nothing open, a tag after the root closed, a
/// zero byte) fails the read. Names and values are byte strings, compared exactly.
#ifndef XMLREADER_H
#define XMLREADER_H

// One clear error for an older standard, instead of many from the code below.
#if __cplusplus < 201703L && (!defined(_MSVC_LANG) || _MSVC_LANG < 201703L)
#error "XMLreader needs C++17 or later: compile with -std=c++17 (MSVC: /std:c++17)"
#else

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "XMLreader/Export.h"
#include "XMLreader/Version.h"
#include "XMLreader/detail/ChildTable.h"
#include "XMLreader/detail/ElementTable.h"
#include "XMLreader/detail/NodeCount.h"
#include "XMLreader/detail/NodeName.h"

namespace XMLreaderLines {
class LineSource;
}

/// One element of the document tree: a name, a parent, children under integer keys 0, 1, 2, ...
/// in the order they were added, and element values by name.
///
/// Ownership: a node owns the children in its table and releases them in DeleteAll. Its
/// destructor releases the node alone, so the owner of a tree calls DeleteAll on the root before
/// deleting it (or holds the root in an XMLTree, which does both). Nodes live on the heap, are
/// handled by pointer and are never copied.
///
/// Lookups create what they miss: reading a child key that has no entry enters a null pointer
/// under it (GetChildNodeCnt counts such entries), and a name that was never stored reads as "".
///
/// One counter serves as the insertion key while a node is built and as the reading cursor while
/// its children are walked. GetObjectCnt counts live nodes across all trees and all threads.
///
/// Threads: every const member (GetChildNodes, GetElementVals, FindElementVal, GetNodeName,
/// GetParentNode, GetChildNodeCnt, WriteTree, SaveTree) may be called from any number of threads
/// at once on the same tree, while no thread calls a non-const member on any of its nodes. The
/// walk with GetFirstChild and GetNextChild moves counters, and GetElementValue may record
/// nothing but is not const: they are for one thread at a time. Independent trees may be used
/// from any number of threads at once, and a tree may be handed to another thread and released
/// there. Sharing needs nothing but what starts the threads (or another happens-before) after the
/// last change.
class XMLREADER_EXPORT XMLNode final {
public:
    /// A node named sName with no child and no value, under pParent (null for a root). The
    /// parent is only recorded: AddChildNode is what enters a child in its parent's table.
    XMLNode(std::string sName, XMLNode* pParent);
    /// Releases the node alone: its children stay where they are (see DeleteAll).
    ~XMLNode() { --iObjCnt; }

    /// Nodes are never copied: they are handled by pointer.
    XMLNode(const XMLNode&) = delete;
    /// Nodes are never copied: they are handled by pointer.
    XMLNode& operator=(const XMLNode&) = delete;

    /// Nodes come from a shared pool of fixed-size slots.
    static void* operator new(std::size_t iSize);
    /// Gives the node's slot back to the shared pool.
    static void operator delete(void* pNode) noexcept;

    /// Creates a child under the key the counter holds, advances the counter and returns the
    /// child. A child that held that key before is released with its subtree.
    XMLNode* AddChildNode(std::string sName);
    /// Stores value under name; a later value under the same name replaces it.
    void AddElementVal(std::string sName, std::string sValue);
    /// The value stored under name, or "" when there is none.
    std::string GetElementValue(std::string sName);
    /// The value stored under name, or nullopt when there is none; the view is valid until the
    /// node changes. Creates nothing, and costs a small constant on average however many values
    /// the node holds.
    std::optional<std::string_view> FindElementVal(std::string_view sName) const;

    /// Number of entries in the child table, null entries included.
    int GetChildNodeCnt() const;
    /// Copies of the stored values, sorted by name (bytewise). A name that was only looked up
    /// with GetElementValue is not stored.
    std::vector<std::pair<std::string, std::string>> GetElementVals() const;
    /// The children in key order, null entries skipped. Moves no counter and creates no entry.
    std::vector<const XMLNode*> GetChildNodes() const;
    /// The child under key 0; sets the counter so that GetNextChild continues with key 1.
    XMLNode* GetFirstChild();
    /// The child under the key the counter holds, then advances it; null past the last child.
    XMLNode* GetNextChild();

    /// The node's name, as it was given or read.
    std::string GetNodeName() const { return std::string(sNodeName.View()); }
    /// The node's parent; null for a root.
    XMLNode* GetParentNode() const { return pParentNode; }
    /// Sets this node's counter to 0, and no other: the next AddChildNode uses key 0, and
    /// GetNextChild starts again with key 0.
    void ResetNodeCntr() { iNodeCntr = 0; }

    /// Sets the counter of this node and of every descendant that has a child to 0.
    void ResetReading();
    /// Releases every descendant and empties both tables; the node itself stays as it is.
    void DeleteAll();

    /// How WriteTree and SaveTree lay out the text.
    struct WriteOptions {
        int iIndent = 2;            ///< spaces per level of depth, 0 to 8
        bool bDeclaration = false;  ///< an `<?xml version="1.0"?>` first line
    };
    /// The tree under this node as text that reads back as the same tree: the opening tag
    /// `<NAME>`, the values as `<NAME>VALUE</NAME>` sorted by name, the children in key order
    /// (null entries skipped), the closing tag `</NAME>`; one element a line, each line ended by
    /// `"\n"` and indented iIndent spaces a level, up to 32 levels. A node read back has its
    /// children under the keys 0, 1, 2, ...
    ///
    /// Each overload answers true, or false with the reason in rWhy (set only then). A name or
    /// value that would read back otherwise refuses the whole tree: a node name holding a blank,
    /// a tab, '<', '>', a line feed or a zero byte, or beginning with '/', '!' or '?'; an element
    /// name the same but for '<', which it may hold; a value holding '<', a line feed or a zero
    /// byte; an indentation outside 0 to 8 too. rWhy then names the node by its path from this
    /// node, the names with their keys joined by '/' (`contacts[0]/person[41]`; a key is the
    /// node's place in its parent's GetChildNodes, the key it reads back with), and the name or
    /// value at fault, escaped as in `XMLreaderCheck --tree`. A tree that was read from a file is
    /// always accepted. No call moves a counter or creates an entry.
    ///
    /// This one appends the text to rText; a refused tree leaves rText as it was.
    bool WriteTree(std::string& rText, WriteOptions oOptions, std::string& rWhy) const;
    /// As WriteTree(std::string&, WriteOptions, std::string&) const, but writes the text to rOut
    /// and flushes it; a refused tree writes nothing. A stream that fails answers false, with
    /// whatever was written before it failed.
    bool WriteTree(std::ostream& rOut, WriteOptions oOptions, std::string& rWhy) const;
    /// Replaces the file with the text of WriteTree, atomically. The text goes to a new file in
    /// the same directory (a name starting with '.' and the file's name), which is synced and
    /// renamed over the file, and the directory is synced. Whoever opens the file meanwhile reads
    /// the old content or the new, never a part; on any failure (a refused tree, an unwritable
    /// directory, a full disk) the file is as it was and the new file is removed. Only when the
    /// directory cannot be synced after the rename does false come with the new content in place
    /// (rWhy says so); a process killed mid-save may leave its new file behind. The new file gets
    /// the old one's owner and group where the process may set them, then its mode, set-ID and
    /// sticky bits included; a new name gets 0666 less the umask. The name is looked up once,
    /// now, by the kernel: a symbolic link is followed where the kernel would follow it, and the
    /// file it names replaced. The rename happens in the directory that held the file found, and
    /// only if its entry is still that file, unchanged (or still absent, for a new name);
    /// otherwise nothing is replaced and rWhy is "'NAME' changed while being saved; it is left
    /// as it is". Other hard links to the old file keep the old content. Only a regular file (or
    /// a name not yet taken) is replaced.
    bool SaveTree(const std::string& sFileName, WriteOptions oOptions, std::string& rWhy) const;

    /// The number of nodes alive in the whole process, in all trees and all threads. The total
    /// is exact whenever no other thread is creating or releasing nodes at that moment.
    static int GetObjectCnt() { return iObjCnt; }

private:
    friend class XMLRdr;  // builds trees from views of its line buffer, without temporaries
    class TreeWriter;     // WriteTree and SaveTree, in write/Writer.cpp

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

    static XMLreaderStorage::NodeCount iObjCnt;
};

/// Reads one file, or text in memory, into a tree of XMLNode during construction. The read fails
/// on the first rejected line (the tree below the root is then released), on a read error, or
/// when an element is still open at the end (the tree then stays as built). GetStatus,
/// GetErrorLine and GetErrorText tell why and where.
///
/// By default construction writes `Fle opened successfuly` or `Unable to open file` to standard
/// output, and destruction `"\nAll Node Objects deleted"` when no node is left alive anywhere;
/// `Options{false}` writes nothing at all.
///
/// Ownership: the reader owns the root and, through it, the whole tree; GetRootNode lends it.
/// Destruction releases the tree. Readers are neither copied nor moved: FromText returns its
/// reader by guaranteed copy elision, so both of these work:
/// \code
///   XMLRdr oReader = XMLRdr::FromText(sText);
///   std::unique_ptr<XMLRdr> pReader(new XMLRdr(XMLRdr::FromText(sText)));
/// \endcode
///
/// Threads: the const members of a reader (the outcome accessors, GetDocName, GetRootName,
/// GetRootNode) and the const members of its tree's nodes may be called from any number of
/// threads at once, while no thread calls a non-const member of the reader or of a node. A reader
/// may be handed to another thread and destroyed there; independent readers may be used from any
/// number of threads at once.
class XMLREADER_EXPORT XMLRdr final {
public:
    /// Why a read failed; the line is 1-based, counted by line feeds.
    enum class Status {
        Ok,           ///< the whole input was read, and every element closed
        OpenFailed,   ///< the file cannot be opened (no line)
        ReadFailed,   ///< a read error, such as a directory (no line)
        ZeroByte,     ///< a line holds a zero byte
        BlankLine,    ///< a line is empty once blanks, tabs and line feeds are trimmed
        Text,         ///< a line does not begin with '<'
        NothingOpen,  ///< a closing tag or whole element before any element is open
        AfterRoot,    ///< a tag, other than a declaration or comment, after the root was closed
        LeftOpen,     ///< the end came with an element open: the line of the innermost one
    };
    /// What a reader writes to standard output.
    struct Options {
        bool bMessages = true;  ///< false: write nothing, in construction nor in destruction
    };
    /// Options with the number of threads that read a regular file (see docs/guide.md): the
    /// tree and outcome are those of one thread.
    struct ReadOptions {
        bool bMessages = true;  ///< as Options::bMessages
        int iThreads = 1;       ///< 0: the CPUs the process may run on, at most 16
    };

    /// Reads the file named sFileName, writing the messages; the document name is sFileName.
    explicit XMLRdr(std::string sFileName);
    /// Reads the file named sFileName, writing the messages only if oOptions asks for them.
    XMLRdr(std::string sFileName, Options oOptions);
    /// As XMLRdr(std::string, Options), with threads as oOptions asks.
    XMLRdr(std::string sFileName, ReadOptions oOptions);
    /// Releases the tree; with the messages on, then writes `"\nAll Node Objects deleted"` when
    /// no node is left alive anywhere.
    ~XMLRdr();

    /// Reads sText exactly as a file with these bytes; the document name is "".
    static XMLRdr FromText(std::string_view sText);
    /// As FromText(std::string_view), writing the messages only if oOptions asks for them.
    static XMLRdr FromText(std::string_view sText, Options oOptions);
    /// As FromText(std::string_view, Options), with threads as oOptions asks.
    static XMLRdr FromText(std::string_view sText, ReadOptions oOptions);
    /// Reads what the descriptor gives from its current offset to its end: a file, pipe, socket
    /// or terminal. It is read as if it blocked, also when opened with `O_NONBLOCK`, and never
    /// closed; a closed or invalid descriptor is ReadFailed. The document name is "".
    static XMLRdr FromDescriptor(int iFd);
    /// As FromDescriptor(int), writing the messages only if oOptions asks for them.
    static XMLRdr FromDescriptor(int iFd, Options oOptions);
    /// As FromDescriptor(int, Options), with threads as oOptions asks; a descriptor that is not
    /// a regular file is read on one thread.
    static XMLRdr FromDescriptor(int iFd, ReadOptions oOptions);

    /// Readers are not copied: the reader owns its tree.
    XMLRdr(const XMLRdr&) = delete;
    /// Readers are not copied: the reader owns its tree.
    XMLRdr& operator=(const XMLRdr&) = delete;
    /// Readers are not moved: FromText and FromDescriptor return theirs by copy elision.
    XMLRdr(XMLRdr&&) = delete;
    /// Readers are not moved: FromText and FromDescriptor return theirs by copy elision.
    XMLRdr& operator=(XMLRdr&&) = delete;

    /// Ok, or why the read failed.
    Status GetStatus() const { return eStatus; }
    /// The enumerator's name, spelled as in the code ("Ok", "OpenFailed", ...); "" for a value
    /// outside the enumeration.
    static std::string_view GetStatusName(Status eStatus);
    /// Whether the status is Ok.
    bool IsOk() const { return eStatus == Status::Ok; }
    /// The line the read failed on, 1-based; 0 for Ok, OpenFailed and ReadFailed.
    int GetErrorLine() const { return iErrorLine; }
    /// What went wrong in a few words, with the system's reason for open and read failures; ""
    /// when Ok.
    std::string GetErrorText() const;

    /// The name of the file read, as it was given; "" for FromText and FromDescriptor.
    std::string GetDocName() const;
    /// Always "": the root's name is GetRootNode()->GetNodeName().
    std::string GetRootName() const;
    /// The root, or null when the input held no opening tag or could not be read.
    XMLNode* GetRootNode() const;

    /// XMLNode::ResetReading on the root, if there is one.
    void ResetReading() {
        if (pRootNode != nullptr) pRootNode->ResetReading();
    }
    /// XMLNode::DeleteAll on the root, if there is one: the root stays, without children or
    /// values.
    void DeleteAll() {
        if (pRootNode != nullptr) pRootNode->DeleteAll();
    }

private:
    friend class XMLStream;  // builds the trees of ReadSubtree as this reader builds its own
    template <class OpenLine>
    class TreeBuilder;
    class XMLREADER_NO_EXPORT ParallelTree;  // reads a regular file on several threads
    struct TreeGuard;
    struct TextTag {};
    struct DescriptorTag {};
    XMLRdr(TextTag oTag, std::string_view sText, Options oOptions);
    XMLRdr(DescriptorTag oTag, int iFd, Options oOptions);
    XMLRdr(DescriptorTag oTag, int iFd, ReadOptions oOptions);

    Status ReadFile();
    Status ReadLines(XMLreaderLines::LineSource& rLines);
    void Finish(Status eOutcome);
    void ReleaseTree();

    std::string sDocName;
    std::string sRootName;
    XMLNode* pRootNode = nullptr;
    XMLNode* pCurNode = nullptr;
    Status eStatus = Status::Ok;
    int iErrorLine = 0;
    int iErrno = 0;  // the system's error code of an open or read failure
    bool bMessages = true;
    std::string sOpenName;  // the innermost open element's name, for LeftOpen
    // While reading: the number of the line being read, and the opening line of every element
    // still open, outermost first.
    std::uint64_t iLine = 0;
    std::vector<std::uint32_t> vOpenLines;
    // Where the values of the element being read are packed until it closes or opens a child.
    XMLreaderStorage::ElementScratch oOpenValues;
};

/// Owns a tree: calls DeleteAll on the root, then deletes it.
struct XMLREADER_EXPORT XMLTreeDeleter {
    /// Releases pRoot and every node below it.
    void operator()(XMLNode* pRoot) const noexcept;
};
/// A tree owned as one object: the root, whose XMLTreeDeleter releases the whole tree with it.
/// XMLStream::ReadSubtree returns one.
using XMLTree = std::unique_ptr<XMLNode, XMLTreeDeleter>;

/// Reads a file, a descriptor or a text one line at a time, under the same rules as XMLRdr, and
/// tells what each line does as an event; or reads the element just opened, whole, as a tree of
/// its own (ReadSubtree). Its memory holds one block of input, the longest line, and the name
/// and opening line of each element still open: files of any size are read in a bounded amount.
/// \code
///   XMLStream oStream("contacts.xml");
///   while (oStream.Next() != XMLStream::Event::End) ...
///   if (!oStream.IsOk()) ... oStream.GetErrorLine(), oStream.GetErrorText()
/// \endcode
///
/// Events, for every input, rebuild exactly the tree that XMLRdr builds from the same bytes: Open
/// is a new root or a new child of the current element, Value stores a value in the current
/// element (a later one of the same name replaces it), and Close closes the current element.
/// Comments and declarations give no event. A rejected line gives none either: Next returns End
/// and the status says why, as XMLRdr's would (a consumer then releases what it built below the
/// root). End has an empty name and value and depth 0.
///
/// Ownership: the stream owns its file and its buffers; a descriptor given to it stays the
/// caller's and is never closed. A tree from ReadSubtree belongs to the caller. The views that
/// GetName and GetValue return stay valid until the next Next or ReadSubtree; a move invalidates
/// them. After an exception (`std::bad_alloc`) a stream may only be destroyed or assigned to.
/// Streams are moved, not copied, and never write to standard output or error.
///
/// Threads: a stream is used by one thread at a time; streams are independent of each other.
class XMLREADER_EXPORT XMLStream final {
public:
    /// What Next found.
    enum class Event {
        Open,   ///< an element opens: a new root, or a new child of the current element
        Value,  ///< a value is stored in the current element
        Close,  ///< the current element closes
        End,    ///< the input ended, or a read failed: see GetStatus
        Note,   ///< with notes on: what a line holds that the tree does not keep (GetNote)
    };
    /// What a line holds that the tree does not keep, why a read may have failed, or how many
    /// notes of a kind ReadSubtree did not keep: see GetNote.
    enum class Note {
        Replaced,       ///< a value replaces one of the same name stored earlier in the element
        ClosingName,    ///< a closing tag names another element than the one it closes
        SelfClosing,    ///< `<e/>`: an opening tag that looks closed, and is not
        Tail,           ///< text after a value, or after an opening or closing tag
        Attributes,     ///< more than a name before an opening tag's '>'
        Skipped,        ///< a comment or declaration
        OpenComment,    ///< before a failure: a comment line that does not end on its line
        ByteOrderMark,  ///< before a failure on line 1: the input starts with EF BB BF
        Dropped,        ///< after the notes ReadSubtree kept: those of a kind past the first 64
    };
    /// What a stream reports besides the tree's own events.
    struct Options {
        bool bNotes = false;  ///< Next also returns Note events; without them no work is done
    };
    /// Options with the number of threads that read a regular file (see docs/guide.md): the
    /// events, notes and outcome are those of one thread, in the same order.
    struct ReadOptions {
        bool bNotes = false;  ///< as Options::bNotes
        int iThreads = 1;     ///< 0: the CPUs the process may run on, at most 16
    };

    /// Opens the file now; a failure is told by the first Next (End, OpenFailed). "-" is a file
    /// name like any other here: standard input is FromDescriptor(0).
    explicit XMLStream(std::string sFileName);
    /// As XMLStream(std::string), with notes if oOptions asks for them.
    XMLStream(std::string sFileName, Options oOptions);
    /// As XMLStream(std::string), with notes and threads as oOptions asks.
    XMLStream(std::string sFileName, ReadOptions oOptions);
    /// Reads the text in place: it must outlive the stream.
    static XMLStream FromText(std::string_view sText);
    /// As FromText(std::string_view), with notes if oOptions asks for them.
    static XMLStream FromText(std::string_view sText, Options oOptions);
    /// As FromText(std::string_view), with notes and threads as oOptions asks.
    static XMLStream FromText(std::string_view sText, ReadOptions oOptions);
    /// Reads the descriptor from its current offset: a file, pipe, socket or terminal, as if it
    /// blocked (also with `O_NONBLOCK`). It is never closed.
    static XMLStream FromDescriptor(int iFd);
    /// As FromDescriptor(int), with notes if oOptions asks for them.
    static XMLStream FromDescriptor(int iFd, Options oOptions);
    /// As FromDescriptor(int), with notes and threads as oOptions asks; a descriptor that is
    /// not a regular file is read on one thread.
    static XMLStream FromDescriptor(int iFd, ReadOptions oOptions);

    /// Closes the file the stream opened, if any; a descriptor given to it stays open.
    ~XMLStream();
    /// Takes over rOther's input and position; rOther may then only be destroyed or assigned to.
    XMLStream(XMLStream&& rOther) noexcept;
    /// Closes this stream's own file, then takes over rOther's input and position, as the move
    /// constructor does.
    XMLStream& operator=(XMLStream&& rOther) noexcept;
    /// Streams are not copied: a stream owns its file and buffers.
    XMLStream(const XMLStream&) = delete;
    /// Streams are not copied: a stream owns its file and buffers.
    XMLStream& operator=(const XMLStream&) = delete;

    /// The next event; after End, End again.
    Event Next();
    /// Right after an Open event: reads through that element's Close and gives the element as
    /// the tree XMLRdr would have built for it (children under keys 0, 1, 2, ..., every counter
    /// at 0, no parent). The next Next goes on after its Close, which is not reported. A line
    /// rejected inside it: null, and the stream ends with the status saying why. The input ending
    /// inside it: the element as XMLRdr leaves it, and the status LeftOpen. Null, changing
    /// nothing, when the last event was not an Open or its element was read already.
    ///
    /// With notes on, the notes of the lines it reads wait for the following calls of Next, at
    /// most 64 of each kind, and the rest are counted in Dropped notes (see GetNote): what a call
    /// keeps grows with the element's tree, not with its comments.
    XMLTree ReadSubtree();

    /// The event that Next returned last; End before the first.
    Event GetEvent() const { return eEvent; }
    /// Open: the element's name; Value: the value's name; Close: the name of the element closed.
    std::string_view GetName() const { return sName; }
    /// Value: the value; otherwise empty.
    std::string_view GetValue() const { return sValue; }
    /// Open, Close: the element's depth; Value: that of the element holding it. The root is 0.
    std::size_t GetDepth() const { return iDepth; }
    /// The 1-based line of the event; at End, the error line, or the number of lines read.
    std::uint64_t GetLine() const { return iLine; }

    /// The kind of note at a Note event.
    ///
    /// With notes on, a line's notes come before its own event, in the order of the enumeration;
    /// ReadSubtree keeps those of the lines it read, and the following calls of Next return them
    /// first. One call keeps the first 64 notes of each kind and counts the rest: after all the
    /// notes it kept come, in the order of the enumeration, one Dropped note for each kind that
    /// had more, `N more notes like 'TEXT'`, N the number not kept and TEXT the text of the last
    /// one kept, as it is. OpenComment and ByteOrderMark come just before the End of a read that
    /// failed on a line (after the Dropped notes of a ReadSubtree that failed), and are never
    /// dropped. Notes change nothing else: the other events, the trees and the outcome are the
    /// same with notes on or off. At a Note event GetName is the name of the element or value
    /// concerned (for ClosingName, the element closed; empty for Skipped, OpenComment,
    /// ByteOrderMark and Dropped), GetLine the line concerned (for OpenComment, the comment's;
    /// for Dropped, that of the first note not kept), GetValue is empty and GetDepth that of the
    /// line's own event (0 for Skipped, OpenComment and ByteOrderMark; for Dropped, that of the
    /// first note not kept).
    Note GetNote() const;
    /// The note in a few words, such as "value 'phone' replaces the one on line 3", or "6 more
    /// notes like 'value 'phone' replaces the one on line 130'". Names are escaped as
    /// `XMLreaderCheck --tree` shows them and cut after 64 bytes.
    std::string GetNoteText() const;

    /// Ok until the stream ends (Next returned End, or ReadSubtree failed); then as XMLRdr's.
    XMLRdr::Status GetStatus() const;
    /// Whether the status is Ok.
    bool IsOk() const { return GetStatus() == XMLRdr::Status::Ok; }
    /// As XMLRdr's, 64 bits wide: equal to it wherever its int holds the line.
    std::uint64_t GetErrorLine() const;
    /// As XMLRdr's: what went wrong in a few words; "" while Ok.
    std::string GetErrorText() const;

private:
    struct State;
    template <bool kNotes>
    struct Events;
    template <bool kNotes>
    class SubtreeBuilder;
    explicit XMLStream(std::unique_ptr<State> pNewState);
    // Internal to the library, so not exported.
    template <bool kNotes>
    XMLREADER_NO_EXPORT Event NextEvent();
    template <bool kNotes>
    XMLREADER_NO_EXPORT XMLTree ReadElement();
    Event End();
    void RecordEnd(XMLRdr::Status eStatus);
    Event Fail(XMLRdr::Status eStatus);
    bool TakeNote();

    std::unique_ptr<State> pState;
    Event eEvent = Event::End;
    std::string_view sName;
    std::string_view sValue;
    std::size_t iDepth = 0;
    std::uint64_t iLine = 0;
};

#endif  // C++17
#endif  // XMLREADER_H
