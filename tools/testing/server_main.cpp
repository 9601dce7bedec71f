#include "tools/testing/server_main.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace zu::testserver {

std::optional<ServerOptions> ServerOptions::parse(int argc, char** argv,
                                                  const std::vector<std::string>& known,
                                                  std::string* problem) {
    ServerOptions options;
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
        options.m_pairs.emplace_back(name, argv[++i]);
    }
    return options;
}

std::string ServerOptions::value(const std::string& name, const std::string& fallback) const {
    std::string result = fallback;
    for (const auto& [n, v] : m_pairs) {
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
    return parseNumber(given.back(), min, max);
}

std::optional<long> parseNumber(const std::string& text, long min, long max) {
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || number < min || number > max)
        return std::nullopt;
    return number;
}

StopSignals::StopSignals() {
    sigemptyset(&m_signals);
    sigaddset(&m_signals, SIGINT);
    sigaddset(&m_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &m_signals, nullptr);
}

int StopSignals::wait() {
    int received = 0;
    while (sigwait(&m_signals, &received) != 0) {
    }
    return received;
}

bool writePortFile(const std::string& path, int port) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::out | std::ios::trunc);
        out << port << "\n";
        if (!out.flush())
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace zu::testserver
