/*
 * Builds tagged property values and turns a whole property map into either compact JSON for the
 * log or the kit's properties node. Each factory sets the tag and fills only the matching union
 * member or the str/list field. Both converters switch on the tag and read only the member that
 * tag names. Keys become UTF-8 in both outputs; an untagged value is written as null in the JSON
 * but left out of the node.
 */
#include "installer/tracking/prop_map.h"

#include <nlohmann/json.hpp>

#include "installer/core/log.h"
#include "platform/text.h"

namespace zu {

PropValue PropValue::Int(int32_t value) {
    // The default member initialisers zero the payload and leave str and list empty; each factory
    // then writes just one of them.
    PropValue v;
    v.type = kPropInt;
    v.payload.i32 = value;
    return v;
}

PropValue PropValue::Int64(int64_t value) {
    PropValue v;
    v.type = kPropInt64;
    v.payload.i64 = value;
    return v;
}

PropValue PropValue::Double(double value) {
    PropValue v;
    v.type = kPropDouble;
    v.payload.d = value;
    return v;
}

PropValue PropValue::Bool(bool value) {
    PropValue v;
    v.type = kPropBool;
    v.payload.b = value;
    return v;
}

PropValue PropValue::String(std::wstring value) {
    PropValue v;
    v.type = kPropString;
    v.str = std::move(value);
    return v;
}

PropValue PropValue::StringList(std::vector<std::wstring> values) {
    PropValue v;
    v.type = kPropStringList;
    v.list = std::move(values);
    return v;
}

// Both integer tags widen to 64 bits, so Int(-5) and Int64(-5) both give -5.
std::optional<int64_t> PropValue::integer() const {
    if (type == kPropInt)
        return payload.i32;
    if (type == kPropInt64)
        return payload.i64;
    return std::nullopt;
}

std::string PropMap2JsonStr(const PropMap& map) {
    try {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [key, value] : map) {
            // operator[] inserts a null entry for the key, which each case below overwrites.
            nlohmann::json& entry = object[platform::wideToUtf8(key)];
            switch (value.type) {
                case kPropInt:
                    entry = value.payload.i32;
                    break;
                case kPropInt64:
                    entry = value.payload.i64;
                    break;
                case kPropDouble:
                    entry = value.payload.d;
                    break;
                case kPropBool:
                    entry = value.payload.b;
                    break;
                case kPropString:
                    entry = platform::wideToUtf8(value.str);
                    break;
                case kPropStringList: {
                    entry = nlohmann::json::array();
                    for (const auto& text : value.list)
                        entry.push_back(platform::wideToUtf8(text));
                    break;
                }
                default:
                    break;  // no value: null
            }
        }
        // dump() with default arguments is compact and throws when a string is not valid UTF-8,
        // which lands in the catch below.
        return object.dump();
    } catch (const std::exception& error) {
        ZU_LOG_ERROR << "PropMap2JsonStr dump failed: " << error.what();
        return std::string();
    }
}

analytics::PropertiesNode ToPropertiesNode(const PropMap& map) {
    analytics::PropertiesNode node;
    for (const auto& [key, value] : map) {
        const std::string name = platform::wideToUtf8(key);
        switch (value.type) {
            case kPropInt:
            case kPropInt64:
                // The dereference holds because integer() has a value for exactly these two tags.
                node.setInteger(name, *value.integer());
                break;
            case kPropDouble:
                node.setNumber(name, value.payload.d);
                break;
            case kPropBool:
                node.setBool(name, value.payload.b);
                break;
            case kPropString:
                node.setString(name, platform::wideToUtf8(value.str));
                break;
            case kPropStringList: {
                std::vector<std::string> texts;
                for (const auto& text : value.list)
                    texts.push_back(platform::wideToUtf8(text));
                node.setList(name, std::move(texts));
                break;
            }
            // Unlike the JSON, where the key still appears as null, an untagged value adds no key
            // here.
            default:
                break;
        }
    }
    return node;
}

}  // namespace zu
