// SPDX-License-Identifier: MIT
// Whole records, as JSON: what XMLreaderSelect --json writes without --fields.
#ifndef XMLREADER_TOOLS_SELECT_NESTED_SELECTOR_H
#define XMLREADER_TOOLS_SELECT_NESTED_SELECTOR_H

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

// The record's own values, as strings in the order of their first lines, then its children as
// arrays of objects under their names, in the order of the children, each child the same way.
// The record is kept as it is read, with the order of its values, which its tree would not keep;
// it is written with a stack of its own, as deep as the record. What runs for each event is
// here, to be inlined into the reading loop; the writing and the errors are in
// NestedSelector.cpp.
class NestedSelector : public RecordBounds {
public:
    NestedSelector(const Settings& rGiven, RowWriter& rRowWriter)
        : RecordBounds(rGiven), rWriter(rRowWriter) {}

    Step Take(const XMLStream& rStream) {
        switch (rStream.GetEvent()) {
            case XMLStream::Event::Open:
                if (!bInRecord) {
                    if (Begins(rStream)) BeginRecord(rStream);
                    return Step::GoOn;
                }
                return OpenChild(rStream);
            case XMLStream::Event::Value:
                if (!bInRecord) return Step::GoOn;
                return TakeValue(rStream);
            case XMLStream::Event::Close:
                if (!bInRecord) return Step::GoOn;
                vOpen.pop_back();
                if (!vOpen.empty()) return Step::GoOn;
                bInRecord = false;
                return Write();
            case XMLStream::Event::End:
            case XMLStream::Event::Note: return Step::GoOn;
        }
        return Step::GoOn;
    }

private:
    // Texts are kept in sText, as where they begin and how long they are.
    struct Text {
        std::size_t iBegin = 0;
        std::size_t iBytes = 0;
    };
    struct Element {
        Text oName;
        std::uint64_t iLine;
        std::uint32_t iFirstValue = kNone;
        std::uint32_t iLastValue = kNone;
        std::uint32_t iFirstGroup = kNone;
        std::uint32_t iLastGroup = kNone;
        std::uint32_t iNextInGroup = kNone;
    };
    struct Value {
        Text oName;
        Text oValue;
        std::uint64_t iLine;
        std::uint32_t iNext = kNone;
    };
    // The children of an element that have one name.
    struct Group {
        Text oName;
        std::uint32_t iFirstChild;
        std::uint32_t iLastChild;
        std::uint32_t iNext = kNone;
    };
    // An object being written: the group it is writing and the next child of that group.
    struct Frame {
        std::uint32_t iElement;
        std::uint32_t iGroup;      // kNone before the first group
        std::uint32_t iNextChild;  // in iGroup
        bool bKeys;                // a key is written already
    };
    // The keys of the table: (element, name) of a value, and of a group.
    static std::uint32_t ValueKey(std::uint32_t iElement) { return 2 * iElement; }
    static std::uint32_t GroupKey(std::uint32_t iElement) { return 2 * iElement + 1; }

    Text Keep(std::string_view sBytes) {
        const Text oText{sText.size(), sBytes.size()};
        sText.append(sBytes);
        return oText;
    }
    std::string_view View(Text oText) const {
        return std::string_view(sText).substr(oText.iBegin, oText.iBytes);
    }

    void BeginRecord(const XMLStream& rStream);

    // Whether the name is taken at the record's level by the key of --line or --element.
    bool KeyOfOption(std::uint32_t iElement, std::string_view sName) const {
        return iElement == 0 &&
               ((rSettings.bLine && sName == "line") || (rSettings.bElement && sName == "element"));
    }
    Step Both(const XMLStream& rStream);
    Step Taken(const XMLStream& rStream);

    Step OpenChild(const XMLStream& rStream) {
        const std::uint32_t iParent = vOpen.back();
        const std::string_view sName = rStream.GetName();
        if (oNames.Find(ValueKey(iParent), sName) != kNone) return Both(rStream);
        if (KeyOfOption(iParent, sName)) return Taken(rStream);
        const auto iChild = static_cast<std::uint32_t>(vElements.size());
        vElements.push_back({Keep(sName), rStream.GetLine()});
        const auto iNewGroup = static_cast<std::uint32_t>(vGroups.size());
        const std::uint32_t iGroup = oNames.Insert(GroupKey(iParent), sName, iNewGroup);
        if (iGroup == iNewGroup) {
            vGroups.push_back({vElements[iChild].oName, iChild, iChild});
            Element& rParent = vElements[iParent];
            if (rParent.iLastGroup == kNone)
                rParent.iFirstGroup = iGroup;
            else
                vGroups[rParent.iLastGroup].iNext = iGroup;
            rParent.iLastGroup = iGroup;
        } else {
            vElements[vGroups[iGroup].iLastChild].iNextInGroup = iChild;
            vGroups[iGroup].iLastChild = iChild;
        }
        vOpen.push_back(iChild);
        return Step::GoOn;
    }

    Step TakeValue(const XMLStream& rStream) {
        const std::uint32_t iElement = vOpen.back();
        const std::string_view sName = rStream.GetName();
        if (oNames.Find(GroupKey(iElement), sName) != kNone) return Both(rStream);
        if (KeyOfOption(iElement, sName)) return Taken(rStream);
        const auto iNewValue = static_cast<std::uint32_t>(vValues.size());
        const std::uint32_t iValue = oNames.Insert(ValueKey(iElement), sName, iNewValue);
        if (iValue != iNewValue) {
            // A later value replaces the earlier one, in the earlier one's place.
            vValues[iValue].oValue = Keep(rStream.GetValue());
            vValues[iValue].iLine = rStream.GetLine();
            return Step::GoOn;
        }
        const Text oName = Keep(sName);
        vValues.push_back({oName, Keep(rStream.GetValue()), rStream.GetLine()});
        Element& rElement = vElements[iElement];
        if (rElement.iLastValue == kNone)
            rElement.iFirstValue = iValue;
        else
            vValues[rElement.iLastValue].iNext = iValue;
        rElement.iLastValue = iValue;
        return Step::GoOn;
    }

    // A key and its colon, after a comma unless it is the object's first.
    static bool Key(std::string& rOut, bool& rKeys, std::string_view sKey);
    // '{' and the element's values.
    Step OpenObject(std::string& rOut, std::uint32_t iElement, bool& rKeys);
    Step Unwritten(std::uint64_t iLine, const char* pWhat, std::string_view sBytes);
    // Pre-order, with a frame for each object open.
    Step Write();

    RowWriter& rWriter;
    std::string sText;
    std::vector<Element> vElements;  // the record's, 0 the record
    std::vector<Value> vValues;
    std::vector<Group> vGroups;
    NameTable oNames;                  // (ValueKey or GroupKey, name) to the value or group
    std::vector<std::uint32_t> vOpen;  // the record's open elements, outermost first
    std::vector<Frame> vFrames;        // kept from one record to the next
};

}  // namespace xmlreader::detail::select

#endif  // XMLREADER_TOOLS_SELECT_NESTED_SELECTOR_H
