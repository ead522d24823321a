// SPDX-License-Identifier: MIT
// What XMLreaderSelect's options say, as the selectors and the row writer read it.
#ifndef XMLREADER_TOOLS_SELECT_SETTINGS_H
#define XMLREADER_TOOLS_SELECT_SETTINGS_H

#include <string>
#include <vector>

#include "kit/Progress.h"
#include "kit/Warnings.h"

namespace xmlreader::detail::select {

enum class Format { Tsv, Csv, Json };

struct Settings {
    Format eFormat = Format::Tsv;
    const char* pFormatOption = nullptr;  // the option that chose it, for a usage error
    bool bFields = false;
    std::vector<std::string> vFields;  // as given, each a name or a path
    bool bRecord = false;
    std::string sRecord;
    bool bCrlf = false;
    bool bNoHeader = false;
    bool bLine = false;
    bool bElement = false;
    WarningSet eWarnings = WarningSet::Default;
    bool bWarningsFail = false;  // --werror
    Progress::Mode eProgress = Progress::Mode::Auto;
    int iJobs = 0;  // -j, or 0
    std::vector<std::string> vFiles;
    // Each file's name as diagnostics show it, escaped once, with the arguments.
    std::vector<std::string> vShown;
};

}  // namespace xmlreader::detail::select

#endif  // XMLREADER_TOOLS_SELECT_SETTINGS_H
