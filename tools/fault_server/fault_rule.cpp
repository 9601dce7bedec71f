/*
 * Parses a comma-separated fault description into a FaultRule and prints a rule back in the same
 * key=value form. It also keeps an ordered set of rules that pick consults once per request.
 * parseFaultRule maps each key to a setter bound to one field of a local rule. FaultRuleSet holds
 * per-rule counters under one mutex, so each pick both counts the request and decides which rule
 * acts.
 */
#include "tools/fault_server/fault_rule.h"

#include <charconv>
#include <functional>
#include <map>
#include <sstream>

namespace zu::testserver {
namespace {

template <typename T>
bool parseInteger(const std::string& text, T& out) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, out);
    // The whole text must be a number of T: "1x", "", a leading '+' or space are refused, and a
    // value outside T's range fails.
    return result.ec == std::errc() && result.ptr == end;
}

}  // namespace

std::string FaultRule::describe() const {
    std::ostringstream s;
    // Only fields that differ from their defaults are written, each after a space.
    if (host >= 0)
        s << " host=" << host;
    if (!path.empty())
        s << " path=" << path;
    if (skipFirst > 0)
        s << " skip=" << skipFirst;
    if (times >= 0)
        s << " times=" << times;
    if (status != 0)
        s << " status=" << status;
    if (ignoreRange)
        s << " ignore-range";
    if (rangeShift != 0)
        s << " range-shift=" << rangeShift;
    if (shortReplyAfter >= 0)
        s << " short=" << shortReplyAfter;
    if (dropAfter >= 0)
        s << " drop=" << dropAfter;
    // stall-ms is written only together with stall-after, and piece-gap-ms only with piece-max.
    if (stallAfter >= 0)
        s << " stall-after=" << stallAfter << " stall-ms=" << stallFor.count();
    if (headerDelay.count() > 0)
        s << " header-delay-ms=" << headerDelay.count();
    if (pieceMax > 0)
        s << " piece-max=" << pieceMax << " piece-gap-ms=" << pieceGap.count();
    if (bytesPerSecond > 0)
        s << " rate=" << bytesPerSecond;
    const std::string text = s.str();
    // substr drops the first leading space; a default rule gives an empty string.
    return text.empty() ? std::string() : text.substr(1);
}

std::optional<FaultRule> parseFaultRule(const std::string& text, std::string* error) {
    FaultRule rule;
    using Setter = std::function<bool(const std::string&)>;
    auto millis = [](std::chrono::milliseconds& out) {
        // Captures out by reference, so each setter writes straight into rule, which outlives the
        // map.
        return [&out](const std::string& v) {
            int64_t ms = 0;
            // Negative durations are refused, so "stall-ms=-5" fails.
            if (!parseInteger(v, ms) || ms < 0)
                return false;
            out = std::chrono::milliseconds(ms);
            return true;
        };
    };
    // Signed fields accept negatives, so "times=-1" means forever again; pieceMax is size_t, so
    // "piece-max=-1" fails to parse.
    auto integer = [](auto& out) { return [&out](const std::string& v) { return parseInteger(v, out); }; };
    const std::map<std::string, Setter> setters = {
        {"host", integer(rule.host)},
        {"path",
         [&rule](const std::string& v) {
             rule.path = v;
             return true;
         }},
        {"skip", integer(rule.skipFirst)},
        {"times", integer(rule.times)},
        {"status", integer(rule.status)},
        {"ignore-range",
         [&rule](const std::string& v) {
             // A bare key, as in "ignore-range", gives an empty value and turns the flag on; any
             // value other than "1" turns it off.
             rule.ignoreRange = v.empty() || v == "1";
             return true;
         }},
        {"range-shift", integer(rule.rangeShift)},
        {"short", integer(rule.shortReplyAfter)},
        {"drop", integer(rule.dropAfter)},
        {"stall-after", integer(rule.stallAfter)},
        {"stall-ms", millis(rule.stallFor)},
        {"header-delay-ms", millis(rule.headerDelay)},
        {"piece-max", integer(rule.pieceMax)},
        {"piece-gap-ms", millis(rule.pieceGap)},
        {"rate", integer(rule.bytesPerSecond)},
    };
    std::istringstream items(text);
    std::string item;
    // Items apply in order, so a repeated key keeps its last value; empty items from ",," are
    // skipped.
    while (std::getline(items, item, ',')) {
        if (item.empty())
            continue;
        const auto eq = item.find('=');
        const std::string key = item.substr(0, eq);
        // A key without '=' gets an empty value, which fails to parse for every numeric key.
        const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        const auto setter = setters.find(key);
        if (setter == setters.end()) {
            if (error)
                *error = "unknown rule key \"" + key + "\"";
            // Parsing stops at the first bad item and returns no partial rule; error names only
            // that item.
            return std::nullopt;
        }
        if (!setter->second(value)) {
            if (error)
                *error = "bad value for \"" + key + "\": \"" + value + "\"";
            return std::nullopt;
        }
    }
    return rule;
}

void FaultRuleSet::add(const FaultRule& rule) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back({rule});
}

void FaultRuleSet::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

FaultRule FaultRuleSet::pick(int host, const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Entry* chosen = nullptr;
    // Every matching entry is counted even after one has been chosen, so later rules keep their
    // own request counts.
    for (Entry& entry : m_entries) {
        const FaultRule& rule = entry.rule;
        if ((rule.host >= 0 && rule.host != host) || (!rule.path.empty() && rule.path != path))
            continue;
        ++entry.seen;
        // With skipFirst 2 and times 1, seen 3 is due and acts; at seen 4 acted is already 1, so
        // the rule is retired.
        const bool due = entry.seen > rule.skipFirst && (rule.times < 0 || entry.acted < rule.times);
        // Only the first due rule in insertion order acts; a later due rule counts the request as
        // seen but not as acted.
        if (due && !chosen) {
            ++entry.acted;
            chosen = &entry;
        }
    }
    // The rule is returned as a copy, so later add or clear calls leave it unchanged; no match
    // gives a default rule, a plain reply.
    return chosen ? chosen->rule : FaultRule{};
}

}  // namespace zu::testserver
