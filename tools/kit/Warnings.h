// SPDX-License-Identifier: MIT
// What the tools say alike about a file, on standard error: its error, FILE:LINE: error: TEXT
// (ToolOutput.h); the notes of its stream as warnings, FILE:LINE: warning: TEXT, at most ten of
// a kind and then one line that counts the rest, and a tool's own warnings the same way; and the
// notes that tell why a read may have failed, FILE:LINE: note: TEXT, after the error line. Built
// on XMLreader.h only.
#ifndef XMLREADER_TOOLS_WARNINGS_H
#define XMLREADER_TOOLS_WARNINGS_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "XMLreader.h"

namespace xmlreader::detail {

// Which notes are shown as warnings: none; Replaced, ClosingName, SelfClosing and Tail (what
// is most likely a mistake); or those and Attributes and Skipped (everything a tree does not
// keep).
enum class WarningSet { None, Default, All };

// "none", "default" or "all"; false, changing nothing, for anything else.
bool ParseWarningSet(std::string_view sText, WarningSet& rSet);

// Whether the set shows notes of this kind as warnings. OpenComment and ByteOrderMark are never
// warnings: they come before a failure and are told with it.
bool Shows(WarningSet eSet, XMLStream::Note eKind);

// The diagnostics of one file as its stream is read. Warnings are printed as they come, so
// that what is kept does not grow with the file: a count and the first text of each kind, and
// the notes that wait for an error line.
class FileDiagnostics {
public:
    // The name is printed as it is given: escaped already, as PrintError's FILE (ToolOutput.h).
    FileDiagnostics(std::string sShownName, WarningSet eShown)
        : sFile(std::move(sShownName)), eSet(eShown) {}

    // At a Note event of the stream: a warning of the set is printed, the first ten of its
    // kind, or counted; OpenComment and ByteOrderMark are kept for Fail; any other note is let
    // go. Only a note that is printed or kept is put into words.
    void Take(const XMLStream& rStream) {
        Take(rStream.GetNote(), rStream.GetLine(), [&rStream] { return rStream.GetNoteText(); });
    }
    // The same for a note of kind eKind on line iLine told without a stream: fText() gives its
    // text, as GetNoteText would.
    template <class TextOf>
    void Take(XMLStream::Note eKind, std::uint64_t iLine, const TextOf& fText) {
        if (eKind == XMLStream::Note::OpenComment || eKind == XMLStream::Note::ByteOrderMark) {
            vFailureNotes.emplace_back(iLine, fText());
            return;
        }
        if (!Shows(eSet, eKind)) return;
        // Put into words only when it is printed.
        if (aKinds[static_cast<std::size_t>(eKind)].iSeen >= kShownPerKind) {
            Count(static_cast<std::size_t>(eKind), 0, {});
            return;
        }
        Count(static_cast<std::size_t>(eKind), iLine, fText());
    }
    // A warning of the tool's own, of one kind of its own beside the notes' kinds and in the
    // default set: printed (the first ten) or counted, and counted in Warnings, as they are.
    void Warn(std::uint64_t iLine, std::string sText);
    // Whether Take would print a line for the stream's note, and Warn for a warning: so that
    // what else a tool draws on standard error can make way first.
    bool Prints(const XMLStream& rStream) const {
        const XMLStream::Note eKind = rStream.GetNote();
        return Shows(eSet, eKind) && aKinds[static_cast<std::size_t>(eKind)].iSeen < kShownPerKind;
    }
    bool PrintsOwn() const {
        return eSet != WarningSet::None && aKinds[kOwnKind].iSeen < kShownPerKind;
    }
    // The read failed: the error line, then the notes kept for it.
    void Fail(std::uint64_t iLine, const std::string& sText);
    // The end of the file's diagnostics: for each kind with more than ten warnings, in the
    // order of the enumeration and the tool's own kind last, FILE: note: N more warnings like
    // 'TEXT' (its first warning).
    void Finish() const;
    // The warnings of the set so far, printed or not.
    std::uint64_t Warnings() const { return iWarnings; }

    static constexpr std::uint64_t kShownPerKind = 10;

private:
    struct Kind {
        std::uint64_t iSeen = 0;
        std::string sFirst;
    };
    static constexpr std::size_t kNoteKinds =
        static_cast<std::size_t>(XMLStream::Note::ByteOrderMark) + 1;
    static constexpr std::size_t kOwnKind = kNoteKinds;

    void Count(std::size_t iKind, std::uint64_t iLine, std::string sText);

    std::string sFile;
    WarningSet eSet;
    std::uint64_t iWarnings = 0;
    std::array<Kind, kNoteKinds + 1> aKinds{};
    std::vector<std::pair<std::uint64_t, std::string>> vFailureNotes;
};

}  // namespace xmlreader::detail

#endif  // XMLREADER_TOOLS_WARNINGS_H
