#pragma once
// The plug-in's analytics property map: wide-text keys to typed values, ordered by key. Texts are
// wide strings as everywhere in the plug-in; they become UTF-8 only at the kit's boundary.
// Plain values: not synchronised, copies are independent.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analytics/properties_node.h"

namespace zu {

enum PropType : int {
    kPropNone = 0,
    kPropInt = 1,
    kPropInt64 = 2,
    kPropDouble = 3,
    kPropBool = 4,
    kPropString = 5,
    kPropStringList = 6,
};

struct PropValue {
    PropType type = kPropNone;
    union {
        int32_t i32;
        int64_t i64;
        double d;
        bool b;
    } payload{};
    std::wstring str;
    std::vector<std::wstring> list;

    static PropValue Int(int32_t value);
    static PropValue Int64(int64_t value);
    static PropValue Double(double value);
    static PropValue Bool(bool value);
    static PropValue String(std::wstring value);
    static PropValue StringList(std::vector<std::wstring> values);

    // Returns the value of an integer tag as 64 bits; nothing for every other tag. Pure.
    std::optional<int64_t> integer() const;
    // Returns the text of a text value; empty text for every other tag. Pure.
    std::wstring text() const { return type == kPropString ? str : std::wstring(); }
};

using PropMap = std::map<std::wstring, PropValue>;

// Returns the map as compact UTF-8 JSON, for the log only. On a failure logs (error)
// "PropMap2JsonStr dump failed: " + the reason and returns empty text. No I/O besides the log;
// any thread.
std::string PropMap2JsonStr(const PropMap& map);

// Returns the map as the kit's property node: keys as UTF-8, both integer tags as integers,
// texts and lists as UTF-8 (the kit's text rule may refuse one), values without a tag left out.
// Pure apart from the kit's refusal lines; any thread.
analytics::PropertiesNode ToPropertiesNode(const PropMap& map);

}  // namespace zu
