// The download driver as a real process: killed mid-download and started again, it must end
// with the exact file and no record.
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "launcher/update/testing/download_test_support.h"
#include "platform/process.h"
#include "tools/fault_server/fault_server.h"
#include "zu/testing/deadline.h"

namespace zu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ChildProcess;
using testserver::FaultRule;
using testserver::FaultServer;

// The driver binary sits in the build's binary folder, given at compile time by ZU_BIN_DIR.
const std::string kDriver = std::string(ZU_BIN_DIR) + "/zu_download_driver";

// The JSON lines a driver printed so far (log lines are skipped).
class DriverRun {
public:
    // Starts the driver with its output captured. started() is false when ChildProcess::start gave
    // no process.
    explicit DriverRun(const std::vector<std::string>& arguments) {
        platform::StartOptions options;
        options.program = kDriver;
        options.arguments = arguments;
        options.captureOutput = true;
        m_child = ChildProcess::start(options);
    }
    bool started() const { return m_child != nullptr; }
    ChildProcess& child() { return *m_child; }

    // Reads output until `predicate` holds for a line or the output ends; returns the line.
    std::optional<nlohmann::json> readUntil(const std::function<bool(const nlohmann::json&)>& predicate,
                                            std::chrono::milliseconds limit = 20s) {
        // One deadline covers every read of this call. A partial line stays in m_pending, so the
        // next call goes on from it.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            size_t newline;
            while ((newline = m_pending.find('\n')) != std::string::npos) {
                const std::string line = m_pending.substr(0, newline);
                m_pending.erase(0, newline + 1);
                // Log lines do not begin with '{' and are skipped. Parsing without exceptions
                // marks broken JSON as discarded, and it is skipped too.
                if (line.empty() || line[0] != '{')
                    continue;
                auto parsed = nlohmann::json::parse(line, nullptr, false);
                if (!parsed.is_discarded() && predicate(parsed))
                    return parsed;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms)
                return std::nullopt;
            // Appends whatever output arrives, waiting at most the time left before the deadline.
            const auto result = m_child->readOutput(m_pending, left);
            if (result == ChildProcess::ReadResult::Closed || result == ChildProcess::ReadResult::Failed) {
                // Once output is closed or failed with no complete line pending, nothing more can
                // match. Otherwise the loop first drains the lines still pending.
                if (m_pending.find('\n') == std::string::npos)
                    return std::nullopt;
            }
        }
    }
    std::optional<nlohmann::json> readEnd() {
        // The first line whose event is not "progress", such as finished or error. A line without
        // any event also counts, since value() yields "".
        return readUntil([](const nlohmann::json& line) { return line.value("event", "") != "progress"; });
    }

private:
    std::unique_ptr<ChildProcess> m_child;
    std::string m_pending;
};

class DownloadDriverTest : public testing::ServedFileTest {
protected:
    // Serves a body of kSize bytes (3145728) at /big.bin for the runs below.
    DownloadDriverTest() : ServedFileTest(kSize, "/big.bin", 3) {}

    void SetUp() override {
        ServedFileTest::SetUp();
        m_target = testing::sandboxFolder("client") / "big.bin";
    }

    std::vector<std::string> arguments() const {
        // Every run uses the same URL, target and size, so a restarted run finds the previous
        // run's data file and its .dwn record.
        return {url(), m_target.string(), "--size", std::to_string(kSize), "--progress-ms", "20"};
    }

    static constexpr int64_t kSize = 3 * 1024 * 1024;
    fs::path m_target;
};

TEST_F(DownloadDriverTest, KilledMidDownloadAndRestartedEndsWithTheExactFile) {
    // At 1,500,000 bytes a second the 3145728-byte body takes about two seconds, so each kill
    // lands mid-transfer.
    FaultRule slow;
    slow.bytesPerSecond = 1500000;
    slow.times = 3;  // the three runs that get killed; the last one goes at full speed
    m_server->addRule(slow);

    std::vector<std::string> asked;
    int64_t killedAt = 0;
    // Each run is killed once its progress reaches the threshold: around 200 KB, 900 KB and 1.8
    // MB.
    for (int64_t killAfter : {200000, 900000, 1800000}) {
        SCOPED_TRACE(killAfter);
        DriverRun run(arguments());
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.readUntil([&](const nlohmann::json& line) {
            return line.value("event", "") == "progress" && line.value("downloaded", 0LL) >= killAfter;
        }));
        run.child().kill();
        ASSERT_TRUE(run.child().waitForExit(zu::testing::kLongWait));

        // Whatever the moment of the kill: the record never claims bytes the file lacks, and
        // what it claims is right.
        const std::string data = testing::readFile(m_target);
        // The record beside the data file holds the counted bytes as decimal text.
        const long long recorded = std::stoll(testing::readFile(m_target.string() + ".dwn"));
        EXPECT_LE(recorded, static_cast<long long>(data.size()));
        // The record never goes backwards: each run starts from the offset where the previous one
        // was killed.
        EXPECT_GE(recorded, killedAt);
        // Every byte the record claims matches the served body at the same place.
        EXPECT_EQ(data.substr(0, static_cast<size_t>(recorded)),
                  m_body.substr(0, static_cast<size_t>(recorded)));
        // Each run asks from the previous record to the last byte. The first run asks
        // "bytes=0-3145727".
        asked.push_back("bytes=" + std::to_string(killedAt) + "-" + std::to_string(kSize - 1));
        killedAt = recorded;
    }

    DriverRun last(arguments());
    ASSERT_TRUE(last.started());
    const auto end = last.readEnd();
    ASSERT_TRUE(end);
    EXPECT_EQ((*end)["event"], "finished");
    ASSERT_TRUE(last.child().waitForExit(zu::testing::kLongWait));
    EXPECT_EQ(last.child().exitCode(), 0);
    // The unthrottled fourth run asks from the third run's record onward, so four ranges are
    // expected.
    asked.push_back("bytes=" + std::to_string(killedAt) + "-" + std::to_string(kSize - 1));

    // The finished file equals the body, its record is gone, and the server saw exactly the four
    // expected ranges in order.
    EXPECT_TRUE(testing::readFile(m_target) == m_body);
    EXPECT_FALSE(fs::exists(m_target.string() + ".dwn"));
    EXPECT_EQ(ranges(), asked);
}

TEST_F(DownloadDriverTest, ReportsTheEndAsItsExitStatus) {
    const fs::path blocker = testing::sandboxFolder("blocked") / "file";
    testing::writeFile(blocker, "x");
    // Each case names the arguments, the expected exit status and the exact end line, compared as
    // compact JSON.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        std::string endLine;  // "" when none is printed
    } cases[] = {
        {"finished", arguments(), 0, R"({"event":"finished"})"},
        {"error",
         {m_server->url("/missing.bin"), m_target.string() + ".2"},
         1,
         R"({"code":-1,"event":"error","message":"network error:404"})"},
        {"local error",
         {url(), (blocker / "x.bin").string(), "--size", "10"},
         1,
         R"({"code":-10,"event":"error","message":""})"},
        {"bad usage", {url()}, 64, ""},
        {"bad number", {url(), m_target.string(), "--size", "ten"}, 64, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverRun run(c.arguments);
        ASSERT_TRUE(run.started());
        const auto end = run.readEnd();
        // The exit status is checked after the end line, once the process has exited.
        ASSERT_TRUE(run.child().waitForExit(zu::testing::kLongWait));
        EXPECT_EQ(run.child().exitCode(), c.exitCode);
        if (c.endLine.empty()) {
            EXPECT_FALSE(end);
        } else {
            ASSERT_TRUE(end);
            EXPECT_EQ(end->dump(), c.endLine);
        }
    }
}

}  // namespace
}  // namespace zu
