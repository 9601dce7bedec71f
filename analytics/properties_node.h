#pragma once
// A record's property set: keys kept in ascending byte order, one value per key.
// Not synchronised: one thread at a time; copies are independent.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "analytics/json_text.h"

namespace zu::analytics {

class PropertiesNode {
public:
    using Value = std::variant<double, int64_t, std::string, std::vector<std::string>, DateTime, bool,
                               std::shared_ptr<const PropertiesNode>>;

    // Setters replace an existing value of the same key. Those returning bool return false when the
    // value is refused: the property is then left out and the reason goes to standard error.
    bool setNumber(const std::string& key, double value);  // refuses NaN and infinities
    void setInteger(const std::string& key, int64_t value);
    bool setString(const std::string& key, std::string value);              // text rule of the kit
    bool setList(const std::string& key, std::vector<std::string> values);  // text rule per element
    void setDateTime(const std::string& key, DateTime value);
    void setBool(const std::string& key, bool value);
    void setObject(const std::string& key, PropertiesNode value);

    // Copies every entry of `over` into this node, replacing entries with the same key.
    void merge(const PropertiesNode& over);
    // Removes `key`; returns whether it was there.
    bool erase(const std::string& key);
    // Returns the value of `key`, or null.
    const Value* find(const std::string& key) const;

    bool empty() const { return m_entries.empty(); }
    std::size_t size() const { return m_entries.size(); }
    const std::map<std::string, Value>& entries() const { return m_entries; }

    // Returns the node as compact JSON, entries in byte order of the keys.
    std::string toJson() const;
    // Appends the compact JSON of the node to `out`.
    void appendJson(std::string& out) const;
    // Appends the JSON of `base` with `over` set over it, leaving out `skippedKeys`: the same text
    // as merging a copy and writing it, without the copy.
    static void appendMergedJson(std::string& out, const PropertiesNode& base, const PropertiesNode& over,
                                 const std::vector<std::string>& skippedKeys);

private:
    std::map<std::string, Value> m_entries;  // std::string orders by unsigned bytes
};

}  // namespace zu::analytics
