// SPDX-License-Identifier: MIT
// Rows of fields, from the events: TSV, CSV and JSON with --fields, and TSV and CSV of the first
// record's value names.
#ifndef XMLREADER_TOOLS_SELECT_FLAT_SELECTOR_H
#define XMLREADER_TOOLS_SELECT_FLAT_SELECTOR_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "XMLreader.h"
#include "kit/NameTable.h"
#include "select/RecordBounds.h"
#include "select/RowText.h"
#include "select/Settings.h"

namespace xmlreader::detail::select {

// A field is a path of steps, the last a value name: the steps form a tree whose root, step 0,
// is the record. While a record is read, each open element of it stands for one step or for
// none: a child stands for step C of its parent's step P when C is P's step of its name and no
// earlier child of that name took it in this record (the first child of a name is the one the
// path means). A value is then one lookup, (step, name), away from its field; the elements that
// stand for no step and their values cost a comparison each. What runs for each event is here,
// to be inlined into the reading loop; what runs once a record or less is in FlatSelector.cpp.
class FlatSelector : public RecordBounds {
public:
    FlatSelector(const Settings& rGiven, RowWriter& rRowWriter);

    // The header, when the fields are given; false when standard output failed.
    bool Start();
    void BeginFile(FileDiagnostics& rFileDiagnostics, Progress& rFileProgress);

    Step Take(const XMLStream& rStream) {
        switch (rStream.GetEvent()) {
            case XMLStream::Event::Open: {
                if (!bInRecord) {
                    if (Begins(rStream)) BeginRecord(rStream);
                    return Step::GoOn;
                }
                const std::size_t iLevel = rStream.GetDepth() - iRecordDepth;
                if (iLevel >= vOpenSteps.size()) vOpenSteps.resize(iLevel + 1);
                vOpenSteps[iLevel] = ChildStep(vOpenSteps[iLevel - 1], rStream.GetName());
                return Step::GoOn;
            }
            case XMLStream::Event::Value: {
                if (!bInRecord) return Step::GoOn;
                const std::uint32_t iStep = vOpenSteps[rStream.GetDepth() - iRecordDepth];
                if (iStep != kNone) TakeValue(iStep, rStream);
                return Step::GoOn;
            }
            case XMLStream::Event::Close:
                if (bInRecord && rStream.GetDepth() == iRecordDepth) return EndRecord();
                return Step::GoOn;
            case XMLStream::Event::End:
            case XMLStream::Event::Note: return Step::GoOn;
        }
        return Step::GoOn;
    }

private:
    struct PathStep {
        std::uint32_t iChildren = 0;  // steps below it
        std::uint64_t iTakenIn = 0;   // the record in which an element took it
    };
    struct Column {
        std::string sValue;
        std::uint64_t iSetIn = 0;  // the record whose value it holds
        std::uint64_t iLine = 0;
    };
    // What the names of values not in the columns may take to be told once a run; past it, a
    // name may be told again.
    static constexpr std::size_t kToldNameBytes = 1 << 20;

    void AddField(const std::string& sField);
    void AddColumn(std::uint32_t iStep, std::string_view sValueName, std::string_view sHeader);

    void BeginRecord(const XMLStream& rStream);

    std::uint32_t ChildStep(std::uint32_t iParent, std::string_view sName) {
        if (iParent == kNone || vSteps[iParent].iChildren == 0) return kNone;
        const std::uint32_t iChild = oChildren.Find(iParent, sName);
        if (iChild == kNone || vSteps[iChild].iTakenIn == iRecordCount) return kNone;
        vSteps[iChild].iTakenIn = iRecordCount;
        return iChild;
    }

    void TakeValue(std::uint32_t iStep, const XMLStream& rStream) {
        std::uint32_t iColumn = oValues.Find(iStep, rStream.GetName());
        if (iColumn == kNone) {
            if (iStep != 0) return;
            if (bCollecting) {
                iColumn = static_cast<std::uint32_t>(vColumns.size());
                AddColumn(0, rStream.GetName(), rStream.GetName());
            } else {
                if (bWarnColumns) NotAColumn(rStream);
                return;
            }
        }
        Column& rColumn = vColumns[iColumn];
        rColumn.sValue.assign(rStream.GetValue());
        rColumn.iSetIn = iRecordCount;
        rColumn.iLine = rStream.GetLine();
    }

    void NotAColumn(const XMLStream& rStream);
    void WriteHeader();
    Step EndRecord();
    Step WriteRow();
    Step WriteJson();

    RowWriter& rWriter;
    const bool bJson;
    bool bCollecting;  // the columns are the value names of the first record, still being read
    const bool bWarnColumns;
    std::vector<PathStep> vSteps;
    NameTable oChildren;  // (step, element name) to the step below it
    NameTable oValues;    // (step, value name) to the column
    std::vector<Column> vColumns;
    std::vector<std::string> vNames;        // the columns' headers: the fields as given
    std::vector<std::string> vKeys;         // JSON: each column's key and colon
    std::vector<std::uint32_t> vOpenSteps;  // by depth in the record: the step, or kNone
    NameTable oTold;                        // the value names told not to be columns
};

}  // namespace xmlreader::detail::select

#endif  // XMLREADER_TOOLS_SELECT_FLAT_SELECTOR_H
