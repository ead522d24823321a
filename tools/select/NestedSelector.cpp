// SPDX-License-Identifier: MIT
#include "select/NestedSelector.h"

#include "common/Escape.h"

namespace xmlreader::detail::select {

// Collects one record into flat vectors that link to each other by index, then writes it as one
// line of JSON. BeginRecord empties the previous record's data and makes the record element 0, the
// only one open; Write runs once the record has closed and follows the links from there. Names or
// values that cannot be written end the file through Fail, after the partial row is dropped.
void NestedSelector::BeginRecord(const XMLStream& rStream) {
    bInRecord = true;
    ++iRecordCount;
    iRecordLine = rStream.GetLine();
    sText.clear();
    vElements.clear();
    vValues.clear();
    vGroups.clear();
    oNames.Clear();
    vOpen.clear();
    vElements.push_back({Keep(rStream.GetName()), iRecordLine});
    vOpen.push_back(0);
}

// Values and child elements share one JSON object, so a name used for both would give a duplicate
// key; reading stops instead.
Step NestedSelector::Both(const XMLStream& rStream) {
    const std::string sShown = Shown(rStream.GetName(), false);
    return Fail(rStream.GetLine(),
                "'" + sShown + "' is both a value and an element (use --fields)");
}

Step NestedSelector::Taken(const XMLStream& rStream) {
    const std::string_view sName = rStream.GetName();
    return Fail(rStream.GetLine(), "'" + std::string(sName) +
                                       "' is both a value and the key of --" + std::string(sName) +
                                       " (use --fields)");
}

bool NestedSelector::Key(std::string& rOut, bool& rKeys, std::string_view sKey) {
    if (rKeys) rOut += ',';
    rKeys = true;
    if (!AppendJson(rOut, sKey)) return false;
    rOut += ':';
    return true;
}

// Writes no closing brace, as Write adds it after the groups. rKeys comes back telling whether a
// comma must precede the next key.
Step NestedSelector::OpenObject(std::string& rOut, std::uint32_t iElement, bool& rKeys) {
    rOut += '{';
    rKeys = false;
    if (iElement == 0 && rSettings.bLine) {
        rOut.append("\"line\":").append(std::to_string(iRecordLine));
        rKeys = true;
    }
    if (iElement == 0 && rSettings.bElement) {
        rOut.append(rKeys ? ",\"element\":" : "\"element\":");
        rKeys = true;
        const std::string_view sName = View(vElements[0].oName);
        if (!AppendJson(rOut, sName)) return Unwritten(iRecordLine, "name", sName);
    }
    // The links give first-seen order: a repeated name has replaced its value in place, so a=1,
    // b=2, a=3 gives "a":"3","b":"2".
    for (std::uint32_t i = vElements[iElement].iFirstValue; i != kNone; i = vValues[i].iNext) {
        const Value& rValue = vValues[i];
        if (!Key(rOut, rKeys, View(rValue.oName)))
            return Unwritten(rValue.iLine, "name", View(rValue.oName));
        if (!AppendJson(rOut, View(rValue.oValue)))
            return Unwritten(rValue.iLine, "value", View(rValue.oValue));
    }
    return Step::GoOn;
}

// The row already holds text up to the bad bytes, so it is dropped before the error is set.
Step NestedSelector::Unwritten(std::uint64_t iLine, const char* pWhat, std::string_view sBytes) {
    rWriter.DropRow();
    return Fail(iLine, NotUtf8(pWhat, sBytes));
}

// Uses an explicit stack, so deep nesting does not use up the call stack. A record with value a=1
// and two empty children b gives {"a":"1","b":[{},{}]}.
Step NestedSelector::Write() {
    rWriter.BeginRow();
    std::string& rOut = rWriter.Text();
    vFrames.clear();
    bool bKeys = false;
    if (OpenObject(rOut, 0, bKeys) != Step::GoOn) return Step::Stop;
    vFrames.push_back({0, kNone, kNone, bKeys});
    while (!vFrames.empty()) {
        Frame& rFrame = vFrames.back();
        if (rFrame.iNextChild != kNone) {
            const std::uint32_t iChild = rFrame.iNextChild;
            // Advanced before the push below, which may reallocate vFrames and leave rFrame
            // dangling.
            rFrame.iNextChild = vElements[iChild].iNextInGroup;
            if (iChild != vGroups[rFrame.iGroup].iFirstChild) rOut += ',';
            if (OpenObject(rOut, iChild, bKeys) != Step::GoOn) return Step::Stop;
            vFrames.push_back({iChild, kNone, kNone, bKeys});
            continue;
        }
        // The current group has no child left, so its array closes before the next group or the
        // object's end.
        if (rFrame.iGroup != kNone) rOut += ']';
        const std::uint32_t iGroup = rFrame.iGroup == kNone ? vElements[rFrame.iElement].iFirstGroup
                                                            : vGroups[rFrame.iGroup].iNext;
        if (iGroup == kNone) {
            rOut += '}';
            vFrames.pop_back();
            continue;
        }
        rFrame.iGroup = iGroup;
        rFrame.iNextChild = vGroups[iGroup].iFirstChild;
        const Group& rGroup = vGroups[iGroup];
        if (!Key(rOut, rFrame.bKeys, View(rGroup.oName))) {
            const std::uint64_t iLine = vElements[rGroup.iFirstChild].iLine;
            return Unwritten(iLine, "name", View(rGroup.oName));
        }
        rOut += '[';
    }
    rOut += '\n';
    return rWriter.EndRow() ? Step::GoOn : Step::OutputFailed;
}

}  // namespace xmlreader::detail::select
