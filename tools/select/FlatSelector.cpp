// SPDX-License-Identifier: MIT
#include "select/FlatSelector.h"

#include "common/Escape.h"

namespace xmlreader::detail::select {

// Writes one flat row or JSON object for each record, with columns that are either named by the
// settings or collected from the first record that ends. Named fields are split at slashes into a
// tree of steps, whose root, step 0, is the record itself, and Start writes their header at once.
// Otherwise the header waits for the first EndRecord. BeginRecord raises iRecordCount, and the
// writers take a column's value as present only when its iSetIn equals that count, so old values
// need no clearing between records.
FlatSelector::FlatSelector(const Settings& rGiven, RowWriter& rRowWriter)
    : RecordBounds(rGiven),
      rWriter(rRowWriter),
      bJson(rGiven.eFormat == Format::Json),
      bCollecting(!rGiven.bFields),
      bWarnColumns(!rGiven.bFields && rGiven.eWarnings != WarningSet::None) {
    vSteps.emplace_back();
    for (const std::string& sField : rGiven.vFields) AddField(sField);
}

bool FlatSelector::Start() {
    if (!rSettings.bFields) return true;
    WriteHeader();
    return rWriter.EndRow();
}

void FlatSelector::BeginFile(FileDiagnostics& rFileDiagnostics, Progress& rFileProgress) {
    RecordBounds::BeginFile(rFileDiagnostics, rFileProgress);
    // A first record that did not end gives no columns: the next one does.
    if (bCollecting) {
        oValues.Clear();
        vColumns.clear();
        vNames.clear();
    }
}

void FlatSelector::AddField(const std::string& sField) {
    std::uint32_t iStep = 0;
    std::string_view sRest = sField;
    // For a/b/c, a becomes a step under 0 and b a step under a; what is left, c, names the value
    // in the last step. A field without a slash is a value directly in step 0.
    for (std::size_t iSlash; (iSlash = sRest.find('/')) != std::string_view::npos;) {
        const std::string_view sChild = sRest.substr(0, iSlash);
        const auto iNew = static_cast<std::uint32_t>(vSteps.size());
        const std::uint32_t iChild = oChildren.Insert(iStep, sChild, iNew);
        // Getting iNew back means the child was added, so its entry in vSteps must follow at that
        // index. Otherwise the step exists already, as when a/b and a/c share a.
        if (iChild == iNew) {
            vSteps.emplace_back();
            ++vSteps[iStep].iChildren;
        }
        iStep = iChild;
        sRest.remove_prefix(iSlash + 1);
    }
    AddColumn(iStep, sRest, sField);
}

void FlatSelector::AddColumn(std::uint32_t iStep, std::string_view sValueName,
                             std::string_view sHeader) {
    // The index is taken before the column is appended, so it is that of the new column.
    oValues.Insert(iStep, sValueName, static_cast<std::uint32_t>(vColumns.size()));
    vColumns.emplace_back();
    vNames.emplace_back(sHeader);
    if (!bJson) return;
    std::string sKey;
    AppendJson(sKey, sHeader);  // the fields were found to be UTF-8 with the arguments
    vKeys.push_back(sKey + ':');
}

void FlatSelector::BeginRecord(const XMLStream& rStream) {
    bInRecord = true;
    iRecordDepth = rStream.GetDepth();
    iRecordLine = rStream.GetLine();
    ++iRecordCount;
    // Copied, because the row is written at the record's end, when the stream has read on.
    if (rSettings.bElement) sRecordName.assign(rStream.GetName());
    if (vOpenSteps.empty()) vOpenSteps.resize(1);
    vOpenSteps[0] = 0;
}

void FlatSelector::NotAColumn(const XMLStream& rStream) {
    const std::string_view sName = rStream.GetName();
    if (oTold.Find(0, sName) != kNone) return;
    // Caps the memory spent on names: one that no longer fits is not remembered, and so is warned
    // of again when it recurs.
    if (oTold.NameBytes() + sName.size() <= kToldNameBytes) oTold.Insert(0, sName, 0);
    Warn(rStream.GetLine(), "value '" + Shown(sName, false) +
                                "' is not a column (first seen here); name it with --fields");
}

void FlatSelector::WriteHeader() {
    if (bJson || rSettings.bNoHeader) return;
    rWriter.BeginRow();
    if (rSettings.bLine) rWriter.Field("line");
    if (rSettings.bElement) rWriter.Field("element");
    for (const std::string& sName : vNames) rWriter.Field(sName);
    rWriter.EndLine();
}

Step FlatSelector::EndRecord() {
    bInRecord = false;
    if (bCollecting) {
        // Cleared before the header and row are written: the column set is now final.
        bCollecting = false;
        WriteHeader();
    }
    return bJson ? WriteJson() : WriteRow();
}

Step FlatSelector::WriteRow() {
    rWriter.BeginRow();
    if (rSettings.bLine) rWriter.Field(std::to_string(iRecordLine));
    if (rSettings.bElement) rWriter.Field(sRecordName);
    // A column not set in this record gives an empty field, which keeps the later fields in their
    // places.
    for (const Column& rColumn : vColumns)
        rWriter.Field(rColumn.iSetIn == iRecordCount ? std::string_view(rColumn.sValue)
                                                     : std::string_view());
    rWriter.EndLine();
    return rWriter.EndRow() ? Step::GoOn : Step::OutputFailed;
}

Step FlatSelector::WriteJson() {
    rWriter.BeginRow();
    std::string& rText = rWriter.Text();
    rText += '{';
    bool bKeys = false;
    if (rSettings.bLine) {
        rText.append("\"line\":").append(std::to_string(iRecordLine));
        bKeys = true;
    }
    if (rSettings.bElement) {
        rText.append(bKeys ? ",\"element\":" : "\"element\":");
        bKeys = true;
        if (!AppendJson(rText, sRecordName)) {
            // The object is already partly built in the writer's text, so it is dropped before the
            // failure is reported.
            rWriter.DropRow();
            return Fail(iRecordLine, NotUtf8("name", sRecordName));
        }
    }
    for (std::size_t i = 0; i < vColumns.size(); ++i) {
        const Column& rColumn = vColumns[i];
        // Unlike in a row, an unset column is left out altogether, so an absent value differs from
        // an empty one.
        if (rColumn.iSetIn != iRecordCount) continue;
        if (bKeys) rText += ',';
        bKeys = true;
        rText += vKeys[i];
        if (!AppendJson(rText, rColumn.sValue)) {
            rWriter.DropRow();
            return Fail(rColumn.iLine, NotUtf8("value", rColumn.sValue));
        }
    }
    rText += "}\n";
    return rWriter.EndRow() ? Step::GoOn : Step::OutputFailed;
}

}  // namespace xmlreader::detail::select
