#pragma once
// What the programs of the local test servers share in their main functions: "--name value"
// options, usage errors, the stop signals, the port file, the request log and the serving until
// a stop signal.
#include <signal.h>

#include <fstream>
#include <mutex>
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

// The frame of a test server's main: its name and usage line for messages on standard error,
// its options, and serving until a stop signal. Make it first in main: it blocks the stop
// signals before any server thread starts. Main thread.
class ServerProgram {
public:
    static constexpr int kFailed = 1;
    static constexpr int kBadUsage = 2;

    // `usage` is what follows the program's name in the usage text ("--root DIR [--port N]").
    ServerProgram(std::string name, std::string usage);

    // Parses argv[1..] (see ServerOptions::parse). Returns false after printing the problem and
    // the usage text. No other I/O.
    bool parse(int argc, char** argv, const std::vector<std::string>& known);
    // The options parse() read. No I/O.
    const ServerOptions& options() const { return m_options; }
    // Returns the value of option `name`, or nothing after printing the usage text when it is
    // missing or empty.
    std::optional<std::string> required(const std::string& name) const;
    // Returns the value of --port (0, the default, picks a free port), or nothing after
    // printing the usage text for a value that is no port.
    std::optional<int> port() const;

    // Prints "NAME: problem" and the usage text; returns kBadUsage.
    int usage(const std::string& problem) const;
    // Prints "NAME: message"; returns kFailed.
    int fail(const std::string& message) const;

    // Starts `server` (its start(port) returns the port it listens on, 0 or less on failure) on
    // 127.0.0.1:`port`, writes the --port-file when one was given, says where it listens, serves
    // until SIGINT or SIGTERM and stops it. Returns main's exit code.
    template <class Server>
    int serve(Server& server, int port) {
        if (const int failed = listening(port, server.start(port)))
            return failed;
        waitForStop();
        server.stop();
        return 0;
    }

    // Waits until SIGINT or SIGTERM arrives; returns the signal.
    int waitForStop() { return m_stopSignals.wait(); }

private:
    // After a start on `port` that gave `bound`: 0 once the port file is written and the
    // address printed, else the exit code after saying what failed.
    int listening(int port, int bound) const;

    StopSignals m_stopSignals;  // first: blocked before anything else happens
    std::string m_name;
    std::string m_usage;
    ServerOptions m_options;
};

// One line per record, from any thread: appended to a file, or written to standard output when
// no file is named. Each line is flushed as it is written. Does I/O.
class LineLog {
public:
    // `path` empty: standard output. A file that cannot be opened takes no lines.
    explicit LineLog(const std::string& path);
    void write(const std::string& line);

private:
    std::mutex m_mutex;
    std::ofstream m_file;
    std::ostream* m_out;
};

}  // namespace zu::testserver
