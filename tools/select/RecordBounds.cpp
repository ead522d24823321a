// SPDX-License-Identifier: MIT
#include "select/RecordBounds.h"

#include <utility>

namespace xmlreader::detail::select {

// Sets up the state of one file and holds the error that stops it. BeginFile must come before
// Warn, which uses both pointers; iRecordCount is not reset, so record numbers run on across
// files.
void RecordBounds::BeginFile(FileDiagnostics& rFileDiagnostics, Progress& rFileProgress) {
    pDiagnostics = &rFileDiagnostics;
    pProgress = &rFileProgress;
    bInRecord = false;
    iErrorLine = 0;
    sError.clear();
}

Step RecordBounds::Fail(std::uint64_t iLine, std::string sText) {
    iErrorLine = iLine;
    sError = std::move(sText);
    return Step::Stop;
}

void RecordBounds::Warn(std::uint64_t iLine, std::string sText) {
    // The progress display is cleared first, so that the warning does not mix with it.
    if (pDiagnostics->PrintsOwn()) pProgress->Clear();
    pDiagnostics->Warn(iLine, std::move(sText));
}

}  // namespace xmlreader::detail::select
