// SPDX-License-Identifier: MIT
// A status line on standard error while a large file is read: its name, the bytes read of its
// size, the per cent, the speed and the time left, redrawn in place with a carriage return at
// most ten times a second and erased at the end of the file and before any diagnostic, so that
// what standard error says stays as it would be without it. Standard output is never written.
//
// By default there is one only when standard error is a terminal, standard output is not that
// same terminal (rows and the line would mix), and the input is a regular file of 64 MiB or
// more: smaller ones read in well under a second. The bytes read are the input descriptor's
// offset, which a stream reading the descriptor in order moves as it reads (a block ahead of the
// line being read at most); a descriptor that cannot tell its offset (a pipe) gets no line.
#ifndef XMLREADER_TOOLS_PROGRESS_H
#define XMLREADER_TOOLS_PROGRESS_H

#include <cstdint>
#include <string>

namespace xmlreader::detail {

class Progress {
public:
    // Auto: as above; On: for every regular file, whatever standard error is; Off: never.
    enum class Mode { Auto, On, Off };

    explicit Progress(Mode eMode);
    ~Progress() { Clear(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // A file begins, read from iInput (from its offset now); sShown is its name as diagnostics
    // show it. Draws the first line, when the file gets one.
    void Start(int iInput, const std::string& sShown);
    // Often, as the file is read: every so many calls the clock is looked at, and the line
    // redrawn when a tenth of a second has passed.
    void Tick() {
        if (bActive && ++iTicks % kTicksPerLook == 0) Look();
    }
    // Erases the line, if it is shown: before a diagnostic. The next redraw brings it back.
    void Clear();
    // The file ends: the line is erased and not drawn again.
    void Finish() {
        Clear();
        bActive = false;
    }

private:
    static constexpr std::uint64_t kTicksPerLook = 4096;

    void Look();
    void Draw(std::int64_t iNow);

    bool bAllowed = false;  // the terminal part of the decision, made once
    bool bForced = false;   // --progress: any regular file, whatever its size
    bool bActive = false;
    bool bShown = false;
    int iFd = -1;
    std::uint64_t iTicks = 0;
    std::int64_t iStartOffset = 0;
    std::int64_t iStartRead = -1;  // the bytes the process had read at the start, or -1
    std::int64_t iBytes = 0;       // to read, from the start offset
    std::int64_t tStarted = 0;     // nanoseconds, monotonic
    std::int64_t tLastDrawn = 0;   // nanoseconds
    std::string sName;
    std::string sLine;  // the line drawn, kept so that drawing allocates nothing
};

}  // namespace xmlreader::detail

#endif  // XMLREADER_TOOLS_PROGRESS_H
