// SPDX-License-Identifier: MIT
// XMLNode::WriteTree and XMLNode::SaveTree: the tree as text that reads back as the same tree,
// and the atomic replacement of a file with it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "XMLreader.h"
#include "XMLreaderEscape.h"

namespace {

constexpr int kMaxIndent = 8;
constexpr std::size_t kIndentedLevels = 32;  // deeper lines keep this indentation
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\"?>\n";
constexpr std::size_t kFlushBytes = std::size_t{1} << 20;  // output goes out in pieces this big
constexpr std::size_t kShownBytes = 64;                    // of a name or value in rWhy

// What a byte inside a name or value does when the line is read back.
enum ByteRole : unsigned char {
    kEndsName = 1,   // a blank, a tab, '>'
    kOpensTag = 2,   // '<': ends a value; in a node's opening tag, makes a whole element
    kEndsLine = 4,   // a line feed
    kFailsRead = 8,  // a zero byte
};
constexpr unsigned char kNodeNameStops = kEndsName | kOpensTag | kEndsLine | kFailsRead;
constexpr unsigned char kElementNameStops = kEndsName | kEndsLine | kFailsRead;
constexpr unsigned char kValueStops = kOpensTag | kEndsLine | kFailsRead;

struct RoleTable {
    unsigned char aRole[256];
};

constexpr RoleTable MakeRoleTable() {
    RoleTable oTable{};
    oTable.aRole[static_cast<unsigned char>(' ')] = kEndsName;
    oTable.aRole[static_cast<unsigned char>('\t')] = kEndsName;
    oTable.aRole[static_cast<unsigned char>('>')] = kEndsName;
    oTable.aRole[static_cast<unsigned char>('<')] = kOpensTag;
    oTable.aRole[static_cast<unsigned char>('\n')] = kEndsLine;
    oTable.aRole[0] = kFailsRead;
    return oTable;
}
constexpr RoleTable kRoles = MakeRoleTable();

// The offset of the first byte of sText whose role is in iStops, or npos.
std::size_t FirstStop(std::string_view sText, unsigned char iStops) {
    for (std::size_t i = 0; i < sText.size(); ++i)
        if ((kRoles.aRole[static_cast<unsigned char>(sText[i])] & iStops) != 0) return i;
    return std::string_view::npos;
}

// A name's first byte comes right after the '<' of its line, where these three make the line
// a closing tag, a comment or a declaration.
bool StartsAsOtherTag(std::string_view sName) {
    return !sName.empty() && (sName[0] == '/' || sName[0] == '!' || sName[0] == '?');
}

const char* ByteWords(char c) {
    switch (c) {
        case ' ': return "a blank";
        case '\t': return "a tab";
        case '\n': return "a line feed";
        case '\0': return "a zero byte";
        case '<': return "'<'";
        case '>': return "'>'";
        case '/': return "'/'";
        case '!': return "'!'";
        case '?': return "'?'";
        default: return "a byte";
    }
}

// Why the byte at iAt cannot stand in a name or value: bNodeName for a node's name, and for
// '<' (which only these two stop at) a value otherwise.
std::string StopWords(std::string_view sText, std::size_t iAt, bool bNodeName) {
    const char c = sText[iAt];
    std::string sWords = std::string("holding ") + ByteWords(c) + " at byte " + std::to_string(iAt);
    switch (kRoles.aRole[static_cast<unsigned char>(c)]) {
        case kEndsName: return sWords + ", which ends a name";
        case kOpensTag:
            return sWords +
                   (bNodeName ? ", which makes the line a whole element" : ", which ends a value");
        case kEndsLine: return sWords + ", which ends the line";
        default: return sWords + ", which fails the read";
    }
}

std::string StartWords(char c) {
    return std::string("beginning with ") + ByteWords(c) +
           (c == '/' ? ", which makes the line a closing tag"
                     : ", which makes the line a comment or declaration");
}

std::string Shown(std::string_view sText, bool bQuoted) {
    std::string sOut = XMLreaderEscape::Escaped(sText.substr(0, kShownBytes), bQuoted);
    if (sText.size() > kShownBytes) sOut += "...";
    return sOut;
}

// The system's text for an error code, as the reader takes it: glibc's strerror_r returns it,
// the POSIX one fills the buffer, and strerror may share one buffer between threads.
[[maybe_unused]] const char* ErrorTextOf(int iResult, const char* pBuffer) {
    return iResult == 0 ? pBuffer : "unknown error";
}
[[maybe_unused]] const char* ErrorTextOf(const char* pText, const char* /*pBuffer*/) {
    return pText;
}
std::string SystemReason(int iError) {
    char aBuffer[256] = {};
    return ErrorTextOf(strerror_r(iError, aBuffer, sizeof aBuffer), aBuffer);
}

std::string Quoted(const std::string& sPath) {
    return "'" + XMLreaderEscape::Escaped(sPath, false) + "'";
}

bool CheckOptions(const XMLNode::WriteOptions& rOptions, std::string& rWhy) {
    if (rOptions.iIndent >= 0 && rOptions.iIndent <= kMaxIndent) return true;
    rWhy = "an indentation of " + std::to_string(rOptions.iIndent) + " is not between 0 and " +
           std::to_string(kMaxIndent);
    return false;
}

// ---- where the lines go ---------------------------------------------------------------------

// A sink takes each line into Text() and then LineDone(); Finish() ends the output. kEmits false
// (the check before a stream is written) skips building lines at all.

// Straight into the caller's string.
class StringSink {
public:
    static constexpr bool kEmits = true;
    explicit StringSink(std::string& rText) : rText(rText) {}
    std::string& Text() { return rText; }
    static bool LineDone(std::string& /*rWhy*/) { return true; }
    static bool Finish(std::string& /*rWhy*/) { return true; }

private:
    std::string& rText;
};

class CheckSink {
public:
    static constexpr bool kEmits = false;
    std::string& Text() { return sNothing; }
    static bool LineDone(std::string& /*rWhy*/) { return true; }
    static bool Finish(std::string& /*rWhy*/) { return true; }

private:
    std::string sNothing;
};

// Lines gather in a buffer that goes out whenever it passes kFlushBytes. Output has
// bool Write(std::string_view, std::string& rWhy) and bool End(std::string& rWhy).
template <typename Output>
class BufferedSink {
public:
    static constexpr bool kEmits = true;
    explicit BufferedSink(Output oOut) : oOut(std::move(oOut)) { sBuffer.reserve(kFlushBytes * 2); }
    std::string& Text() { return sBuffer; }
    bool LineDone(std::string& rWhy) { return sBuffer.size() < kFlushBytes || Flush(rWhy); }
    bool Finish(std::string& rWhy) { return Flush(rWhy) && oOut.End(rWhy); }

private:
    bool Flush(std::string& rWhy) {
        const bool bOk = sBuffer.empty() || oOut.Write(sBuffer, rWhy);
        sBuffer.clear();
        return bOk;
    }

    Output oOut;
    std::string sBuffer;
};

class StreamOutput {
public:
    explicit StreamOutput(std::ostream& rOut) : pOut(&rOut) {}
    bool Write(std::string_view sText, std::string& rWhy) {
        pOut->write(sText.data(), static_cast<std::streamsize>(sText.size()));
        return Good(rWhy);
    }
    bool End(std::string& rWhy) {
        pOut->flush();
        return Good(rWhy);
    }

private:
    bool Good(std::string& rWhy) const {
        if (*pOut) return true;
        rWhy = "writing to the stream failed";
        return false;
    }

    std::ostream* pOut;
};

class FdOutput {
public:
    FdOutput(int iFd, const std::string& sPath) : iFd(iFd), pPath(&sPath) {}
    bool Write(std::string_view sText, std::string& rWhy) {
        while (!sText.empty()) {
            const ssize_t iWritten = write(iFd, sText.data(), sText.size());
            if (iWritten < 0 && errno == EINTR) continue;
            if (iWritten <= 0) {
                // A write that takes nothing without an error would loop forever.
                const int iError = iWritten < 0 ? errno : ENOSPC;
                rWhy = "cannot write " + Quoted(*pPath) + ": " + SystemReason(iError);
                return false;
            }
            sText.remove_prefix(static_cast<std::size_t>(iWritten));
        }
        return true;
    }
    static bool End(std::string& /*rWhy*/) { return true; }

private:
    int iFd;
    const std::string* pPath;
};

}  // namespace

// ---- the walk -------------------------------------------------------------------------------

// Writes the tree under one node in pre-order, with a stack of the open nodes instead of
// recursion, so that depth costs memory in proportion and nothing else. Every name and value
// is checked as it is written; the first that would read back otherwise ends the walk.
class XMLNode::TreeWriter {
public:
    TreeWriter(const XMLNode& rTop, const WriteOptions& rOptions)
        : rTop(rTop),
          iIndent(static_cast<std::size_t>(rOptions.iIndent)),
          bDeclaration(rOptions.bDeclaration) {}

    template <typename Sink>
    bool Write(Sink& rSink, std::string& rWhy);

private:
    struct Frame {
        const XMLNode* pNode;
        std::size_t iKey;       // among its parent's children, null entries skipped
        std::size_t iNextPos;   // in its child table, of the next entry to look at
        std::size_t iChildren;  // written so far
    };
    static constexpr std::size_t kTopKey = static_cast<std::size_t>(-1);  // found when needed

    template <typename Sink>
    bool Open(const XMLNode& rNode, std::size_t iKey, Sink& rSink, std::string& rWhy);
    void Indent(std::string& rText, std::size_t iLevel) const {
        rText.append(std::min(iLevel, kIndentedLevels) * iIndent, ' ');
    }
    bool Refuse(std::string sWhat, std::string& rWhy) const;
    std::string Path() const;

    const XMLNode& rTop;
    std::size_t iIndent;
    bool bDeclaration;
    std::vector<Frame> vOpen;  // the nodes whose closing tag is still to come, top first
    std::vector<std::pair<std::string_view, std::string_view>> vValues;
};

template <typename Sink>
bool XMLNode::TreeWriter::Write(Sink& rSink, std::string& rWhy) {
    if constexpr (Sink::kEmits) {
        if (bDeclaration) rSink.Text().append(kDeclaration);
    }
    if (!Open(rTop, kTopKey, rSink, rWhy)) return false;
    while (!vOpen.empty()) {
        Frame& rFrame = vOpen.back();
        const XMLreaderStorage::ChildTable& rChildren = rFrame.pNode->mapChildNodes;
        const XMLNode* pChild = nullptr;
        while (pChild == nullptr && rFrame.iNextPos < rChildren.Count())
            pChild = rChildren.At(rFrame.iNextPos++);
        if (pChild != nullptr) {
            if (!Open(*pChild, rFrame.iChildren++, rSink, rWhy)) return false;
            continue;
        }
        if constexpr (Sink::kEmits) {
            std::string& rText = rSink.Text();
            Indent(rText, vOpen.size() - 1);
            rText += "</";
            rText.append(rFrame.pNode->sNodeName.View());
            rText += ">\n";
        }
        vOpen.pop_back();
        if (!rSink.LineDone(rWhy)) return false;
    }
    return rSink.Finish(rWhy);
}

// The opening tag of a node and its values; the node joins the open ones.
template <typename Sink>
bool XMLNode::TreeWriter::Open(const XMLNode& rNode, std::size_t iKey, Sink& rSink,
                               std::string& rWhy) {
    const std::size_t iLevel = vOpen.size();
    vOpen.push_back({&rNode, iKey, 0, 0});
    const std::string_view sName = rNode.sNodeName.View();
    const std::size_t iStop = FirstStop(sName, kNodeNameStops);
    if (iStop != std::string_view::npos || StartsAsOtherTag(sName)) {
        const std::string sWhy =
            iStop != std::string_view::npos ? StopWords(sName, iStop, true) : StartWords(sName[0]);
        return Refuse("the node <" + Shown(sName, false) + "> has a name " + sWhy, rWhy);
    }
    if constexpr (Sink::kEmits) {
        std::string& rText = rSink.Text();
        Indent(rText, iLevel);
        rText += '<';
        rText.append(sName);
        rText += ">\n";
        if (!rSink.LineDone(rWhy)) return false;
    }

    vValues = rNode.mapElementVals.Entries();
    std::sort(vValues.begin(), vValues.end());
    for (const auto& [sElement, sValue] : vValues) {
        const std::size_t iNameStop = FirstStop(sElement, kElementNameStops);
        const std::size_t iValueStop = FirstStop(sValue, kValueStops);
        if (iNameStop != std::string_view::npos || StartsAsOtherTag(sElement) ||
            iValueStop != std::string_view::npos) {
            const std::string sWhy = iNameStop != std::string_view::npos
                                         ? "a name " + StopWords(sElement, iNameStop, false)
                                     : StartsAsOtherTag(sElement)
                                         ? "a name " + StartWords(sElement[0])
                                         : "a value " + StopWords(sValue, iValueStop, false);
            return Refuse("the element " + Shown(sElement, false) + " = \"" + Shown(sValue, true) +
                              "\" has " + sWhy,
                          rWhy);
        }
        if constexpr (Sink::kEmits) {
            std::string& rText = rSink.Text();
            Indent(rText, iLevel + 1);
            rText += '<';
            rText.append(sElement);
            rText += '>';
            rText.append(sValue);
            rText += "</";
            rText.append(sElement);
            rText += ">\n";
            if (!rSink.LineDone(rWhy)) return false;
        }
    }
    return true;
}

bool XMLNode::TreeWriter::Refuse(std::string sWhat, std::string& rWhy) const {
    rWhy = Path() + ": " + sWhat;
    return false;
}

// contacts[0]/person[41]: the open nodes' names with their keys as they read back, that is
// their places among their parent's children, null entries skipped; the top node's is 0 for a
// root.
std::string XMLNode::TreeWriter::Path() const {
    std::string sPath;
    for (const Frame& rFrame : vOpen) {
        std::size_t iKey = rFrame.iKey;
        if (iKey == kTopKey) {
            iKey = 0;
            if (const XMLNode* pParent = rTop.pParentNode) {
                const XMLreaderStorage::ChildTable& rSiblings = pParent->mapChildNodes;
                for (std::size_t i = 0; i < rSiblings.Count() && rSiblings.At(i) != &rTop; ++i)
                    iKey += rSiblings.At(i) != nullptr ? 1 : 0;
            }
        }
        if (!sPath.empty()) sPath += '/';
        sPath += Shown(rFrame.pNode->sNodeName.View(), false);
        sPath += '[' + std::to_string(iKey) + ']';
    }
    return sPath;
}

// ---- WriteTree ------------------------------------------------------------------------------

namespace {

// Cuts the caller's string back to its old length when a write does not complete, running out
// of memory included.
class TextRestorer {
public:
    explicit TextRestorer(std::string& rText) : rText(rText), iOldSize(rText.size()) {}
    ~TextRestorer() {
        if (!bKeep) rText.resize(iOldSize);
    }
    TextRestorer(const TextRestorer&) = delete;
    TextRestorer& operator=(const TextRestorer&) = delete;
    void Keep() { bKeep = true; }

private:
    std::string& rText;
    std::size_t iOldSize;
    bool bKeep = false;
};

}  // namespace

bool XMLNode::WriteTree(std::string& rText, WriteOptions oOptions, std::string& rWhy) const {
    if (!CheckOptions(oOptions, rWhy)) return false;
    TextRestorer oRestorer(rText);
    StringSink oSink(rText);
    if (!TreeWriter(*this, oOptions).Write(oSink, rWhy)) return false;
    oRestorer.Keep();
    return true;
}

// A stream cannot take back what it was given: the whole tree is checked before a byte goes out.
bool XMLNode::WriteTree(std::ostream& rOut, WriteOptions oOptions, std::string& rWhy) const {
    if (!CheckOptions(oOptions, rWhy)) return false;
    CheckSink oCheck;
    if (!TreeWriter(*this, oOptions).Write(oCheck, rWhy)) return false;
    if (!rOut) {
        rWhy = "the stream has already failed";
        return false;
    }
    BufferedSink<StreamOutput> oSink{StreamOutput(rOut)};
    return TreeWriter(*this, oOptions).Write(oSink, rWhy);
}

// ---- SaveTree -------------------------------------------------------------------------------

namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows in a path
constexpr std::size_t kNameMax = 255;
constexpr std::size_t kSuffixBytes = 6;
constexpr int kCreateAttempts = 100;

// The file a save replaces, with its directory and its name there.
struct SaveTarget {
    std::string sPath;
    std::string sDir;
    std::string sName;
    bool bExists = false;
    struct stat oStat {};
};

std::string DirectoryOf(const std::string& sPath) {
    const std::size_t iSlash = sPath.rfind('/');
    if (iSlash == std::string::npos) return ".";
    return iSlash == 0 ? "/" : sPath.substr(0, iSlash);
}

bool ReadLink(const std::string& sPath, std::string& rTarget, std::string& rWhy) {
    std::string sBuffer(256, '\0');
    for (;;) {
        const ssize_t iLength = readlink(sPath.c_str(), sBuffer.data(), sBuffer.size());
        if (iLength < 0) {
            rWhy = "cannot read the symbolic link " + Quoted(sPath) + ": " + SystemReason(errno);
            return false;
        }
        if (static_cast<std::size_t>(iLength) < sBuffer.size()) {
            sBuffer.resize(static_cast<std::size_t>(iLength));
            rTarget = std::move(sBuffer);
            return true;
        }
        sBuffer.resize(sBuffer.size() * 2);
    }
}

// Follows the symbolic links that the name itself is, not those of its directories, which the
// rename goes through anyway.
bool ResolveTarget(const std::string& sFileName, SaveTarget& rTarget, std::string& rWhy) {
    if (sFileName.empty() || sFileName.find('\0') != std::string::npos) {
        rWhy = sFileName.empty() ? "no file name" : "the file name holds a zero byte";
        return false;
    }
    std::string sPath = sFileName;
    for (int iLinks = 0;; ++iLinks) {
        struct stat oStat {};
        if (lstat(sPath.c_str(), &oStat) != 0) {
            if (errno != ENOENT) {
                rWhy = "cannot look up " + Quoted(sPath) + ": " + SystemReason(errno);
                return false;
            }
            break;  // a new file
        }
        if (!S_ISLNK(oStat.st_mode)) {
            if (!S_ISREG(oStat.st_mode)) {
                rWhy = Quoted(sPath) + " is not a regular file";
                return false;
            }
            rTarget.bExists = true;
            rTarget.oStat = oStat;
            break;
        }
        if (iLinks == kMaxLinks) {
            rWhy = "too many levels of symbolic links from " + Quoted(sFileName);
            return false;
        }
        std::string sLink;
        if (!ReadLink(sPath, sLink, rWhy)) return false;
        sPath = sLink.empty() || sLink[0] == '/' ? sLink : DirectoryOf(sPath) + "/" + sLink;
    }
    const std::size_t iSlash = sPath.rfind('/');
    rTarget.sName = iSlash == std::string::npos ? sPath : sPath.substr(iSlash + 1);
    if (rTarget.sName.empty() || rTarget.sName == "." || rTarget.sName == "..") {
        rWhy = Quoted(sPath) + " names no file";
        return false;
    }
    rTarget.sDir = DirectoryOf(sPath);
    rTarget.sPath = std::move(sPath);
    return true;
}

// Letters and digits enough that two saves beside each other do not meet; O_EXCL settles it.
std::string RandomSuffix() {
    static constexpr char aLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<std::uint64_t> iCounter{0};
    std::uint64_t iBits =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        static_cast<std::uint64_t>(getpid()) << 40 ^ ++iCounter * 0x9E3779B97F4A7C15U;
    iBits ^= iBits >> 31;
    iBits *= 0xBF58476D1CE4E5B9U;
    iBits ^= iBits >> 29;
    std::string sSuffix;
    for (std::size_t i = 0; i < kSuffixBytes; ++i, iBits /= sizeof aLetters - 1)
        sSuffix += aLetters[iBits % (sizeof aLetters - 1)];
    return sSuffix;
}

// The new file beside the target. Removed when destroyed, unless it has replaced the target.
class TempFile {
public:
    TempFile() = default;
    ~TempFile() {
        if (iFd >= 0) close(iFd);
        if (!sPath.empty() && !bReplaced) unlink(sPath.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& Path() const { return sPath; }
    int Fd() const { return iFd; }
    bool Create(const SaveTarget& rTarget, std::string& rWhy);
    // Syncs the content, closes the file and renames it over the target.
    bool Replace(const SaveTarget& rTarget, std::string& rWhy);

private:
    bool TakeOwnerAndMode(const SaveTarget& rTarget, std::string& rWhy) const;

    std::string sPath;
    int iFd = -1;
    bool bReplaced = false;
};

bool TempFile::Create(const SaveTarget& rTarget, std::string& rWhy) {
    // An existing file's mode is set once the file is ours alone: until then nobody else may read
    // what may be a private file's new content. A new file takes 0666 less the umask.
    const mode_t iMode = rTarget.bExists ? S_IRUSR | S_IWUSR : 0666;
    const std::string sPrefix = (rTarget.sDir == "/" ? "/" : rTarget.sDir + "/") + "." +
                                rTarget.sName.substr(0, kNameMax - 2 - kSuffixBytes) + ".";
    for (int iAttempt = 0; iAttempt < kCreateAttempts; ++iAttempt) {
        const std::string sCandidate = sPrefix + RandomSuffix();
        iFd = open(sCandidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, iMode);
        if (iFd >= 0) {
            sPath = sCandidate;
            return !rTarget.bExists || TakeOwnerAndMode(rTarget, rWhy);
        }
        if (errno != EEXIST && errno != EINTR) break;
    }
    rWhy = "cannot create a file in " + Quoted(rTarget.sDir) + ": " + SystemReason(errno);
    return false;
}

// The old file's owner and group where the process may set them (as root, or a group it is
// in), then its mode: changing the owner clears the set-user-ID and set-group-ID bits.
bool TempFile::TakeOwnerAndMode(const SaveTarget& rTarget, std::string& rWhy) const {
    struct stat oOwn {};
    if (fstat(iFd, &oOwn) == 0 &&
        (oOwn.st_uid != rTarget.oStat.st_uid || oOwn.st_gid != rTarget.oStat.st_gid) &&
        fchown(iFd, rTarget.oStat.st_uid, rTarget.oStat.st_gid) != 0) {
        // Not allowed to give the file away: the group alone, if the process is in it.
        const int iIgnored = fchown(iFd, static_cast<uid_t>(-1), rTarget.oStat.st_gid);
        static_cast<void>(iIgnored);
    }
    if (fchmod(iFd, rTarget.oStat.st_mode & 07777) == 0) return true;
    rWhy = "cannot set the mode of " + Quoted(sPath) + ": " + SystemReason(errno);
    return false;
}

bool TempFile::Replace(const SaveTarget& rTarget, std::string& rWhy) {
    if (fsync(iFd) != 0) {
        rWhy = "cannot sync " + Quoted(sPath) + ": " + SystemReason(errno);
        return false;
    }
    const int iFdToClose = iFd;
    iFd = -1;
    if (close(iFdToClose) != 0) {
        rWhy = "cannot close " + Quoted(sPath) + ": " + SystemReason(errno);
        return false;
    }
    if (rename(sPath.c_str(), rTarget.sPath.c_str()) != 0) {
        rWhy = "cannot rename " + Quoted(sPath) + " to " + Quoted(rTarget.sPath) + ": " +
               SystemReason(errno);
        return false;
    }
    bReplaced = true;
    return true;
}

// Makes the rename itself durable. A file system that cannot sync a directory says EINVAL.
bool SyncDirectory(const SaveTarget& rTarget, std::string& rWhy) {
    const int iFd = open(rTarget.sDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int iError = iFd < 0 ? errno : 0;
    if (iFd >= 0) {
        if (fsync(iFd) != 0 && errno != EINVAL) iError = errno;
        close(iFd);
    }
    if (iError == 0) return true;
    rWhy = Quoted(rTarget.sPath) +
           " holds the new content, but its directory cannot be synced: " + SystemReason(iError);
    return false;
}

}  // namespace

bool XMLNode::SaveTree(const std::string& sFileName, WriteOptions oOptions,
                       std::string& rWhy) const {
    if (!CheckOptions(oOptions, rWhy)) return false;
    SaveTarget oTarget;
    if (!ResolveTarget(sFileName, oTarget, rWhy)) return false;
    TempFile oTemp;
    if (!oTemp.Create(oTarget, rWhy)) return false;
    BufferedSink<FdOutput> oSink{FdOutput(oTemp.Fd(), oTemp.Path())};
    if (!TreeWriter(*this, oOptions).Write(oSink, rWhy)) return false;
    return oTemp.Replace(oTarget, rWhy) && SyncDirectory(oTarget, rWhy);
}
