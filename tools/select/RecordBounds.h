// SPDX-License-Identifier: MIT
// What the two selectors share: what one says after an event, where records begin and end, and
// the error that stops a file.
#ifndef XMLREADER_TOOLS_SELECT_RECORD_BOUNDS_H
#define XMLREADER_TOOLS_SELECT_RECORD_BOUNDS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "XMLreader.h"
#include "kit/NameTable.h"
#include "kit/Progress.h"
#include "kit/Warnings.h"
#include "select/Settings.h"

namespace xmlreader::detail::select {

// No step, column, element, value or group: what a NameTable answers for a name it lacks.
constexpr std::uint32_t kNone = NameTable::kMissing;

// What a selector says after an event.
enum class Step {
    GoOn,
    Stop,          // the file stops with the selector's error
    OutputFailed,  // standard output cannot be written: the run ends
};

// Where records begin and end, and what a selector shares: its error and the file's
// diagnostics.
class RecordBounds {
public:
    explicit RecordBounds(const Settings& rGiven) : rSettings(rGiven) {}

    void BeginFile(FileDiagnostics& rFileDiagnostics, Progress& rFileProgress);
    std::uint64_t ErrorLine() const { return iErrorLine; }
    const std::string& Error() const { return sError; }

protected:
    // At an Open outside a record: whether it begins one. Inline, as it runs for each element
    // between the records.
    bool Begins(const XMLStream& rStream) const {
        return rSettings.bRecord ? rStream.GetName() == rSettings.sRecord : rStream.GetDepth() == 1;
    }
    Step Fail(std::uint64_t iLine, std::string sText);
    void Warn(std::uint64_t iLine, std::string sText);

    const Settings& rSettings;
    bool bInRecord = false;
    std::size_t iRecordDepth = 0;
    std::uint64_t iRecordLine = 0;
    std::uint64_t iRecordCount = 0;  // the records begun in the run: the current one's number
    std::string sRecordName;

private:
    FileDiagnostics* pDiagnostics = nullptr;
    Progress* pProgress = nullptr;
    std::uint64_t iErrorLine = 0;
    std::string sError;
};

}  // namespace xmlreader::detail::select

#endif  // XMLREADER_TOOLS_SELECT_RECORD_BOUNDS_H
