// SPDX-License-Identifier: MIT
// The events of one regular file read on several threads: threads cut the file into chunks at
// line feeds (lines/ChunkFile.h), and turn each chunk's lines into a batch of events as if an
// element were open when the chunk starts; XMLStream takes the batches in file order and
// settles what depends on the lines before each chunk (the depth, the names of the elements
// opened earlier, the values they hold). Not installed.
#ifndef XMLREADER_STREAM_CHUNK_EVENTS_H
#define XMLREADER_STREAM_CHUNK_EVENTS_H

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lines/ChunkFile.h"
#include "lines/Lines.h"

namespace xmlreader::detail {

// What a line of a chunk gives: an event, or only notes.
enum class LineKind : std::uint8_t { None, Open, Value, Close };

// One line with an event or notes. Views point into the chunk's text.
struct LineEvent {
    // Open and Value: the name; Close of an element opened in the chunk: its name; Close of one
    // opened before (kOutside), with notes: the name the closing tag gives.
    const char* pName;
    std::size_t iNameSize;
    const char* pValue;
    std::size_t iValueSize;
    std::uint32_t iLine;      // in the chunk, from 1
    std::int32_t iDepth;      // the event's depth less the depth the chunk starts at
    std::uint32_t iNotesEnd;  // its notes end here in vNotes, and begin where the last line's end
    LineKind eKind;
    std::uint8_t iFlags;

    std::string_view Name() const { return {pName, iNameSize}; }
    std::string_view Value() const { return {pValue, iValueSize}; }
};

// Value: stored in an element opened before the chunk; Close: of such an element.
constexpr std::uint8_t kOutside = 1;
// Close of an element opened before the chunk, with notes: text follows the closing tag.
constexpr std::uint8_t kClosingTail = 2;
// With notes: the line opens a comment that does not end on it.
constexpr std::uint8_t kCommentOpened = 4;

// A note on a line, as the one-thread reading gives it; iDetailLine is a line of the chunk.
struct ChunkNote {
    XMLreaderLines::Note eKind;
    XMLreaderLines::TailOf eTailOf;
    std::uint32_t iDetailLine;
    const char* pName;
    std::size_t iNameSize;
    const char* pDetail;
    std::size_t iDetailSize;

    std::string_view Name() const { return {pName, iNameSize}; }
    std::string_view Detail() const { return {pDetail, iDetailSize}; }
};

// An element the chunk opened and left open, and (with notes) the names of its values,
// vStored[the last element's iStoredEnd, iStoredEnd).
struct LeftOpenElement {
    std::uint32_t iLine;
    const char* pName;
    std::size_t iNameSize;
    std::size_t iStoredEnd;

    std::string_view Name() const { return {pName, iNameSize}; }
};
struct StoredName {
    std::size_t iBegin;  // in sStoredNames
    std::size_t iSize;
    std::uint32_t iLine;
};

// What one chunk's lines give, up to the first line rejected whatever the depth.
struct ChunkBatch {
    std::vector<LineEvent> vLines;
    std::vector<ChunkNote> vNotes;
    std::vector<LeftOpenElement> vLeftOpen;  // outermost first
    std::vector<StoredName> vStored;
    std::string sStoredNames;
    std::uint64_t iLines = 0;  // the lines read, the rejected one included
    XMLreaderLines::Status eFail = XMLreaderLines::Status::Ok;  // blank, text or a zero byte
    std::uint32_t iFailLine = 0;
    bool bEnd = false;         // the file ends in this chunk
    bool bReadFailed = false;  // after its lines and eFail's; iErrno says why
    int iErrno = 0;
    bool bByteOrderMark = false;  // the file's first line starts with EF BB BF
    std::size_t iTextBytes = 0;

    void Clear();
};

// The bytes of a stream's chunk: 128 KiB, so that a batch and its text stay within a few MiB
// whatever the lines; a test may set another size (0 restores it), before a stream is made.
constexpr std::size_t kStreamChunkBytes = 128 * 1024;
void SetStreamChunkBytesForTests(std::size_t iBytes);
// How a stream's chunks are read: pread unless a test set another function (null restores it).
void SetStreamReadAtForTests(ReadAtFunction pReadAt);

class ChunkLexer;

// The batches of one file, made by threads that take chunks in file order, at most two chunks a
// thread ahead of the reader; the thread that takes the batches makes one itself when it would
// otherwise wait. Every thread has stopped when the object is destroyed.
class ChunkEvents {
public:
    // Null unless iThreads (see ThreadsFor) is more than 1 and the descriptor a regular file
    // holding at least two chunks from its current offset, which stays where it is.
    static std::unique_ptr<ChunkEvents> ForDescriptor(int iFd, int iThreads, bool bNotes);

    ChunkEvents(int iFdToRead, off_t iBaseOffset, std::size_t iChunk, unsigned iThreads,
                bool bWithNotes);
    ~ChunkEvents();
    ChunkEvents(const ChunkEvents&) = delete;
    ChunkEvents& operator=(const ChunkEvents&) = delete;

    // The next chunk's batch in file order, the previous one given back: its views stay valid
    // until the next call. What a thread threw (std::bad_alloc) is thrown here.
    const ChunkBatch& Next();

private:
    struct Slot;
    void Start(unsigned iWorkers);
    void Stop();
    void Work();
    bool Claimable() const;
    void Make(std::uint64_t iIndex, ChunkLexer& rLexer);
    void Made(std::uint64_t iIndex);

    const int iFd;
    const off_t iBase;
    const std::size_t iChunkBytes;
    const bool bNotes;
    const ReadAtFunction pReadAt;
    const std::size_t iSlots;
    std::unique_ptr<Slot[]> pSlots;  // chunk k in pSlots[k % iSlots]
    std::unique_ptr<ChunkLexer> pOwnLexer;

    std::mutex oMutex;
    std::condition_variable oWorkers;  // a chunk may be taken, or everything stops
    std::condition_variable oReader;   // a chunk was made, or a thread failed
    std::uint64_t iNextChunk = 0;      // the next to take
    std::uint64_t iReading = 0;        // the chunk the reader holds or waits for
    std::uint64_t iLastChunk = ~std::uint64_t{0};
    bool bHolding = false;  // the reader holds chunk iReading
    bool bStop = false;
    std::exception_ptr pError;
    std::vector<std::thread> vThreads;
};

}  // namespace xmlreader::detail

#endif  // XMLREADER_STREAM_CHUNK_EVENTS_H
