/*
 * Shared pieces of the test servers' main functions. ServerProgram blocks the stop signals in its
 * first member before anything else, parses "--name value" pairs into ServerOptions, and prints
 * usage text for bad options. serve starts the server, and listening writes the port file and
 * prints the address before the wait for SIGINT/SIGTERM. ServerOptions keeps pairs in command-line
 * order, so value and number take the last one given. LineLog serialises lines from many threads
 * with a mutex.
 */
#include "tools/testing/server_main.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace zu::testserver {

std::optional<ServerOptions> ServerOptions::parse(int argc, char** argv,
                                                  const std::vector<std::string>& known,
                                                  std::string* problem) {
    ServerOptions options;
    // Each option consumes two argv entries, so a trailing name with no value is rejected.
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        bool isKnown = false;
        for (const std::string& k : known)
            isKnown = isKnown || k == name;
        if (!isKnown) {
            *problem = "unknown option " + name;
            return std::nullopt;
        }
        if (i + 1 >= argc) {
            *problem = "missing value for " + name;
            return std::nullopt;
        }
        // Repeats are kept in order; values returns them all, while value and number use the last.
        options.m_pairs.emplace_back(name, argv[++i]);
    }
    return options;
}

std::string ServerOptions::value(const std::string& name, const std::string& fallback) const {
    std::string result = fallback;
    for (const auto& [n, v] : m_pairs) {
        // No early break: later pairs overwrite earlier ones. Example: "--port 1 --port 2" gives
        // "2".
        if (n == name)
            result = v;
    }
    return result;
}

std::vector<std::string> ServerOptions::values(const std::string& name) const {
    std::vector<std::string> result;
    for (const auto& [n, v] : m_pairs) {
        if (n == name)
            result.push_back(v);
    }
    return result;
}

std::optional<long> ServerOptions::number(const std::string& name, long fallback, long min, long max) const {
    const std::vector<std::string> given = values(name);
    if (given.empty())
        return fallback;
    // Only the last value is checked, so an earlier malformed repeat is ignored.
    return parseNumber(given.back(), min, max);
}

std::optional<long> parseNumber(const std::string& text, long min, long max) {
    // Empty text is rejected up front, because strtol would parse nothing and still leave `end` at
    // the terminator.
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    // errno is cleared first, since strtol sets it only on overflow and a stale ERANGE would
    // reject a good number.
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    // Trailing characters such as "80x" are rejected. strtol itself accepts leading whitespace and
    // a sign, so "+80" passes.
    if (*end != '\0' || errno == ERANGE || number < min || number > max)
        return std::nullopt;
    return number;
}

StopSignals::StopSignals() {
    sigemptyset(&m_signals);
    sigaddset(&m_signals, SIGINT);
    sigaddset(&m_signals, SIGTERM);
    // The mask is inherited by threads created afterwards, which is why this must run before any
    // server thread starts.
    pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
}

int StopSignals::wait() {
    int received = 0;
    // Repeats until sigwait reports success.
    while (sigwait(&m_signals, &received) != 0) {
    }
    return received;
}

bool writePortFile(const std::string& path, int port) {
    // The number is written under another name and renamed over `path`, so a polling reader sees
    // either no file or the whole line.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::out | std::ios::trunc);
        out << port << "\n";
        if (!out.flush())
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

ServerProgram::ServerProgram(std::string name, std::string usage)
    : m_name(std::move(name)), m_usage(std::move(usage)) {}

bool ServerProgram::parse(int argc, char** argv, const std::vector<std::string>& known) {
    std::string problem;
    auto options = ServerOptions::parse(argc, argv, known, &problem);
    if (!options) {
        usage(problem);
        return false;
    }
    m_options = std::move(*options);
    return true;
}

std::optional<std::string> ServerProgram::required(const std::string& name) const {
    std::string value = m_options.value(name);
    // An option given with an empty value counts as missing.
    if (value.empty()) {
        usage(name + " is required");
        return std::nullopt;
    }
    return value;
}

std::optional<int> ServerProgram::port() const {
    // An absent --port yields the fallback 0; a non-number or a value outside 0..65535 yields
    // nothing.
    const auto port = m_options.number("--port", 0, 0, 65535);
    if (!port) {
        usage("bad port " + m_options.value("--port"));
        return std::nullopt;
    }
    return static_cast<int>(*port);
}

int ServerProgram::usage(const std::string& problem) const {
    std::cerr << m_name << ": " << problem << "\n"
              << "usage: " << m_name << " " << m_usage << "\n";
    return kBadUsage;
}

int ServerProgram::fail(const std::string& message) const {
    std::cerr << m_name << ": " << message << "\n";
    return kFailed;
}

int ServerProgram::listening(int port, int bound) const {
    // A bound port of 0 or less means the server's start failed.
    if (bound <= 0)
        return fail("cannot listen on 127.0.0.1:" + std::to_string(port));
    const std::string portFile = m_options.value("--port-file");
    // Without --port-file, nothing is written and only the address is printed.
    if (!portFile.empty() && !writePortFile(portFile, bound))
        return fail("cannot write " + portFile);
    std::cerr << m_name << ": listening on http://127.0.0.1:" << bound << "\n";
    return 0;
}

// Output defaults to standard output; a named file that fails to open leaves m_file in a failed
// state, and lines written to it are dropped.
LineLog::LineLog(const std::string& path) : m_out(&std::cout) {
    if (!path.empty()) {
        m_file.open(path, std::ios::app);
        m_out = &m_file;
    }
}

void LineLog::write(const std::string& line) {
    // The lock keeps lines from different threads from interleaving; endl flushes each one.
    std::lock_guard<std::mutex> lock(m_mutex);
    *m_out << line << std::endl;
}

}  // namespace zu::testserver
