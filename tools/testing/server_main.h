#pragma once
// What the programs of the local test servers share in their main functions: "--name value"
// options, the stop signals and the port file.
#include <signal.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zu::testserver {

// The "--name value" pairs of a command line, each name one that the program knows.
class ServerOptions {
public:
    // Parses argv[1..]. Returns nothing, with the reason in `problem`, on a name not in `known`
    // or a name without a value. No I/O.
    static std::optional<ServerOptions> parse(int argc, char** argv, const std::vector<std::string>& known,
                                              std::string* problem);

    // Returns the last value given for `name`, or `fallback`. No I/O.
    std::string value(const std::string& name, const std::string& fallback = std::string()) const;
    // Returns every value given for `name`, in order. No I/O.
    std::vector<std::string> values(const std::string& name) const;
    // Returns the last value of `name` as a decimal number, `fallback` when the option is absent,
    // nothing when the value is no number or lies outside [min, max]. No I/O.
    std::optional<long> number(const std::string& name, long fallback, long min, long max) const;

private:
    std::vector<std::pair<std::string, std::string>> m_pairs;
};

// Returns `text` as a decimal number within [min, max], or nothing. No I/O.
std::optional<long> parseNumber(const std::string& text, long min, long max);

// Blocks SIGINT and SIGTERM in the calling thread, and so in every thread it starts later, so
// that only wait() receives them. Make it first in main, before any server thread starts.
class StopSignals {
public:
    StopSignals();
    // Waits until SIGINT or SIGTERM arrives; returns the signal. Main thread.
    int wait();

private:
    sigset_t m_signals;
};

// Writes `port` and a newline to `path` whole, under another name first and then renamed, so a
// reader that polls for the file never sees half a number. Returns whether it could. Does I/O.
bool writePortFile(const std::string& path, int port);

}  // namespace zu::testserver
