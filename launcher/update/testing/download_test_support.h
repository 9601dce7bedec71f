#pragma once
// Helpers of the download tests: a signal recorder on a loop thread of its own, file contents
// and a served folder.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "launcher/foundation/winsignal/winsignal.h"
#include "tools/fault_server/fault_server.h"
#include "zu/testing/deadline.h"
#include "zu/testing/files.h"
#include "zu/testing/sandbox.h"

namespace zu::testing {

// Records events and body bytes delivered to it; waits for them from the test thread.
class SignalProbe : public winSignal::EventLoopObject {
public:
    ~SignalProbe() override {
        // Calls already queued touch the members: let them run while the members live.
        DisconnectAll();
        InvokeMethod([] {}, winSignal::BlockingQueuedConnection);
    }

    // Appends an event name. Any thread.
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
        m_changed.notify_all();
    }

    // Appends body bytes. Any thread.
    void addData(const std::vector<char>& bytes) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_data.append(bytes.data(), bytes.size());
        ++m_chunks;
        m_changed.notify_all();
    }

    // Returns whether `condition` held within `limit`; it runs under the probe's lock.
    bool waitUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, condition);
    }

    // Returns whether `count` events arrived within `limit`.
    bool waitForEvents(size_t count, std::chrono::milliseconds limit = kLongWait) {
        return waitUntil([&] { return m_events.size() >= count; }, limit);
    }

    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::string data() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_data;
    }
    size_t dataSize() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_data.size();
    }
    // Unlocked views for waitUntil conditions.
    const std::vector<std::string>& eventsLocked() const { return m_events; }
    size_t dataSizeLocked() const { return m_data.size(); }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::string m_data;
    size_t m_chunks = 0;
};

// Returns `size` bytes of reproducible noise.
inline std::string noise(size_t size, unsigned seed = 7) {
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xff);
    return bytes;
}

// A folder below the sandbox, made fresh.
inline std::filesystem::path sandboxFolder(const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(sandboxDir()) / name;
    std::filesystem::create_directories(folder);
    return folder;
}

// libcurl's global state for the whole test program.
class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { curl_global_init(CURL_GLOBAL_DEFAULT); }
    void TearDown() override { curl_global_cleanup(); }
};
inline ::testing::Environment* const curlEnvironment =
    ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

// Returns a fault rule set up by `set`.
inline testserver::FaultRule makeRule(const std::function<void(testserver::FaultRule&)>& set) {
    testserver::FaultRule rule;
    set(rule);
    return rule;
}

// A fault server over a sandbox folder that holds one file of reproducible noise.
class ServedFileTest : public ::testing::Test {
protected:
    ServedFileTest(size_t fileSize, std::string path, unsigned seed = 7)
        : m_path(std::move(path)), m_body(noise(fileSize, seed)) {}

    void SetUp() override {
        m_root = sandboxFolder("www");
        writeFile(m_root / m_path.substr(1), m_body);
        m_server = std::make_unique<testserver::FaultServer>(m_root);
        ASSERT_TRUE(m_server->start());
    }
    void TearDown() override { m_server->stop(); }

    std::string url() const { return m_server->url(m_path); }

    // The Range headers of the GET requests for `path` (the served file by default).
    std::vector<std::string> ranges(const std::string& path = "") const {
        std::vector<std::string> asked;
        for (const auto& record : m_server->requestsFor(path.empty() ? m_path : path)) {
            if (record.method == "GET")
                asked.push_back(record.range);
        }
        return asked;
    }

    // Makes `rule` the server's only rule, with an empty request log.
    void replaceRules(const testserver::FaultRule& rule) {
        m_server->clearRules();
        m_server->log().clear();
        m_server->addRule(rule);
    }

    const std::string m_path;  // of the served file, from '/'
    const std::string m_body;
    std::filesystem::path m_root;
    std::unique_ptr<testserver::FaultServer> m_server;
};

}  // namespace zu::testing
