/*
 * Holds a record's properties in a map sorted by key and writes them as compact JSON. Setters for
 * text and floating values run the kit's rules first. A refused value is reported on standard
 * error and leaves any earlier value untouched. JSON output walks the map through a variant
 * visitor, and nested nodes recurse through appendJson. appendMergedJson writes two nodes as one
 * by walking both sorted maps together.
 */
#include "analytics/properties_node.h"

#include <cmath>
#include <iostream>

#include "analytics/kit_console.h"
#include "analytics/property_rules.h"

namespace zu::analytics {

bool PropertiesNode::setNumber(const std::string& key, double value) {
    if (!std::isfinite(value)) {
        // JSON has no form for these; writing one would spoil the whole batch.
        writeError("Number property '" + key + "' is not a finite number");
        return false;
    }
    m_entries[key] = value;
    return true;
}

void PropertiesNode::setInteger(const std::string& key, int64_t value) {
    m_entries[key] = value;
}

bool PropertiesNode::setString(const std::string& key, std::string value) {
    // The refusal check runs before the assignment, so a refused value leaves the old entry of the
    // same key in place.
    if (auto refusal = textRefusal(key, value)) {
        writeError(*refusal);
        return false;
    }
    m_entries[key] = std::move(value);
    return true;
}

bool PropertiesNode::setList(const std::string& key, std::vector<std::string> values) {
    // Every element is checked before anything is stored, so one bad element refuses the whole
    // list.
    for (const auto& element : values) {
        if (auto refusal = textRefusal(key, element)) {
            writeError(*refusal);
            return false;
        }
    }
    m_entries[key] = std::move(values);
    return true;
}

void PropertiesNode::setDateTime(const std::string& key, DateTime value) {
    m_entries[key] = value;
}

void PropertiesNode::setBool(const std::string& key, bool value) {
    m_entries[key] = value;
}

void PropertiesNode::setObject(const std::string& key, PropertiesNode value) {
    // The nested node is held as shared_ptr to const. Copies of this node share it, but since it
    // cannot be changed through any of them, copies still behave independently.
    m_entries[key] = std::make_shared<const PropertiesNode>(std::move(value));
}

void PropertiesNode::merge(const PropertiesNode& over) {
    for (const auto& [key, value] : over.m_entries)
        m_entries[key] = value;
}

// Returns true only when an entry was actually removed.
bool PropertiesNode::erase(const std::string& key) {
    return m_entries.erase(key) > 0;
}

const PropertiesNode::Value* PropertiesNode::find(const std::string& key) const {
    const auto it = m_entries.find(key);
    // The pointer stays valid while the entry exists. A later setter on the same key changes the
    // value it points to.
    return it == m_entries.end() ? nullptr : &it->second;
}

std::string PropertiesNode::toJson() const {
    std::string out;
    appendJson(out);
    return out;
}

namespace {

struct ValueWriter {
    std::string& out;
    void operator()(double value) const { appendJsonNumber(out, value); }
    // to_string prints int64 extremes exactly, for example -9223372036854775808, with no rounding
    // through double.
    void operator()(int64_t value) const { out += std::to_string(value); }
    void operator()(const std::string& value) const { appendJsonString(out, value); }
    void operator()(const std::vector<std::string>& values) const {
        out.push_back('[');
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i)
                out.push_back(',');
            appendJsonString(out, values[i]);
        }
        out.push_back(']');
    }
    // Date-times become quoted strings in the process's local zone, so the same record prints
    // differently under a different TZ.
    void operator()(const DateTime& value) const { appendJsonString(out, formatLocalDateTime(value)); }
    void operator()(bool value) const { out += value ? "true" : "false"; }
    void operator()(const std::shared_ptr<const PropertiesNode>& node) const { node->appendJson(out); }
};

// `first` is shared across calls so that a comma is written before every entry but the first.
void appendEntry(std::string& out, bool& first, const std::string& key, const PropertiesNode::Value& value) {
    if (!first)
        out.push_back(',');
    first = false;
    // Valid keys need no escaping, so this writes them unchanged; a key with a quote or a
    // control byte (super properties are not checked) still yields valid JSON.
    appendJsonString(out, key);
    out.push_back(':');
    std::visit(ValueWriter{out}, value);
}

}  // namespace

// The entries come out in map order, so equal nodes always give identical text.
void PropertiesNode::appendJson(std::string& out) const {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, value] : m_entries)
        appendEntry(out, first, key, value);
    out.push_back('}');
}

void PropertiesNode::appendMergedJson(std::string& out, const PropertiesNode& base,
                                      const PropertiesNode& over,
                                      const std::vector<std::string>& skippedKeys) {
    // A linear scan over the skip list. Skipping happens after the winner for a key is chosen, so
    // a skipped key is dropped whether it came from base, from over, or from both.
    const auto skipped = [&](const std::string& key) {
        for (const auto& skippedKey : skippedKeys) {
            if (key == skippedKey)
                return true;
        }
        return false;
    };
    out.push_back('{');
    bool first = true;
    auto b = base.m_entries.begin();
    auto o = over.m_entries.begin();
    // Both maps are sorted the same way: walk them together, `over` winning on equal keys.
    while (b != base.m_entries.end() || o != over.m_entries.end()) {
        const PropertiesNode::Value* value;
        const std::string* key;
        // Base's entry is taken only when its key is strictly smaller. Example: base {a, cpu},
        // over {0first, cpu} gives 0first from over first ('0' sorts before 'a'), then a from
        // base, then at the equal key cpu both iterators advance and over's value is written.
        if (o == over.m_entries.end() || (b != base.m_entries.end() && b->first < o->first)) {
            key = &b->first;
            value = &b->second;
            ++b;
        } else {
            if (b != base.m_entries.end() && b->first == o->first)
                ++b;
            key = &o->first;
            value = &o->second;
            ++o;
        }
        if (!skipped(*key))
            appendEntry(out, first, *key, *value);
    }
    out.push_back('}');
}

}  // namespace zu::analytics
