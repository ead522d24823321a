// SPDX-License-Identifier: MIT
#include "kit/Warnings.h"

#include <cinttypes>
#include <cstdio>

#include "kit/ToolOutput.h"

namespace xmlreader::detail {

using Note = XMLStream::Note;

// Turns a tool's warning setting into a choice of note kinds and prints one file's diagnostics
// within a limit for each kind. Count prints the first ten warnings of a kind and only tallies the
// rest, which Finish sums up from the first text kept. Fail prints the error followed by the notes
// saved for it.
bool ParseWarningSet(std::string_view sText, WarningSet& rSet) {
    if (sText == "none") {
        rSet = WarningSet::None;
    } else if (sText == "default") {
        rSet = WarningSet::Default;
    } else if (sText == "all") {
        rSet = WarningSet::All;
    } else {
        return false;
    }
    return true;
}

bool Shows(WarningSet eSet, Note eKind) {
    switch (eKind) {
        case Note::Replaced:
        case Note::ClosingName:
        case Note::SelfClosing:
        case Note::Tail: return eSet != WarningSet::None;
        case Note::Attributes:
        case Note::Skipped: return eSet == WarningSet::All;
        case Note::OpenComment:
        case Note::ByteOrderMark:
        // Only ReadSubtree gives it, which the tools do not call; it counts notes of other kinds.
        case Note::Dropped: return false;
    }
    return false;
}

void FileDiagnostics::Warn(std::uint64_t iLine, std::string sText) {
    if (eSet != WarningSet::None) Count(kOwnKind, iLine, std::move(sText));
}

void FileDiagnostics::Count(std::size_t iKind, std::uint64_t iLine, std::string sText) {
    ++iWarnings;
    Kind& rKind = aKinds[iKind];
    // Counted before the test, so the tenth is printed and the eleventh is not; past the limit
    // iLine and sText go unused, which lets Take pass 0 and an empty text.
    if (++rKind.iSeen > kShownPerKind) return;
    std::fprintf(stderr, "%s:%" PRIu64 ": warning: %s\n", sFile.c_str(), iLine, sText.c_str());
    if (rKind.iSeen == 1) rKind.sFirst = std::move(sText);
}

void FileDiagnostics::Fail(std::uint64_t iLine, const std::string& sText) {
    PrintError(sFile.c_str(), iLine, sText);
    for (const auto& [iNoteLine, sNote] : vFailureNotes)
        std::fprintf(stderr, "%s:%" PRIu64 ": note: %s\n", sFile.c_str(), iNoteLine, sNote.c_str());
    // Emptied so that a later Fail does not repeat these notes.
    vFailureNotes.clear();
}

void FileDiagnostics::Finish() const {
    for (const Kind& rKind : aKinds) {
        // With 12 seen, the line reports 2 more.
        if (rKind.iSeen <= kShownPerKind) continue;
        std::fprintf(stderr, "%s: note: %" PRIu64 " more warnings like '%s'\n", sFile.c_str(),
                     rKind.iSeen - kShownPerKind, rKind.sFirst.c_str());
    }
}

}  // namespace xmlreader::detail
