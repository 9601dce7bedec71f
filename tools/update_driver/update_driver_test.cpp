// zu_update_driver as a real process against the local file server: a whole download, a pause
// and a second run that resumes, and an update with nothing to do.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "launcher/update/testing/game_update_test_support.h"
#include "platform/process.h"
#include "zu/testing/deadline.h"

namespace zu {
namespace {

using namespace zu::testing;
using namespace std::chrono_literals;
using nlohmann::json;

// exitCode stays empty when the driver could not be started.
struct DriverResult {
    std::optional<int> exitCode;
    std::vector<json> lines;  // the JSON lines, log lines left out
};

class UpdateDriverTest : public ::testing::Test, public GameUpdateFixture {
public:
    // Sits in the fixture's sandbox folder and is rewritten by writeManifest for each test.
    fs::path manifest = fs::u8path(sandboxDir()) / "manifest.json";

    void SetUp() override { ASSERT_TRUE(server.start(1)); }

    void writeManifest(const QVariantList& fileList) {
        const QJsonObject object{{"fileList", QJsonArray::fromVariantList(fileList)}};
        writeFile(manifest, QJsonDocument(object).toJson().toStdString());
    }

    // Starts the built driver with the manifest, the server's base URL, the launcher folder and
    // any extra arguments, then collects the captured output and the exit code.
    DriverResult run(std::vector<std::string> extra = {}) {
        platform::StartOptions options;
        options.program = std::string(ZU_BIN_DIR) + "/zu_update_driver";
        options.arguments = {"--manifest",     manifest.string(), "--hosts",
                             server.baseUrl(), "--app-dir",       launcherDir.string()};
        options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
        options.captureOutput = true;
        std::unique_ptr<platform::ChildProcess> child = platform::ChildProcess::start(options);
        DriverResult result;
        // A failed start returns with no exit code, so the exit-code checks fail instead of the
        // test crashing.
        if (!child)
            return result;
        std::string output;
        // Reads in one-second slices and stops on close, on a failed read or after 30 seconds in
        // all, so a hung driver cannot hold the test forever.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            const auto r = child->readOutput(output, 1s);
            if (r == platform::ChildProcess::ReadResult::Closed ||
                r == platform::ChildProcess::ReadResult::Failed ||
                std::chrono::steady_clock::now() > deadline) {
                break;
            }
        }
        // Output is read to the end before waiting, so the child never blocks on a full pipe while
        // nobody reads.
        child->waitForExit(zu::testing::kLongWait);
        result.exitCode = child->exitCode();
        size_t start = 0;
        // Keeps only lines that begin with {"event", the driver's JSON lines; other captured text
        // is skipped, and a final piece with no newline is never parsed.
        for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = output.substr(start, end - start);
            if (line.rfind("{\"event\"", 0) == 0)
                result.lines.push_back(json::parse(line));
        }
        return result;
    }

    // Builds the same ordered fields the driver prints, so whole lines can be compared with ==.
    static json progressLine(int p, int64_t done, int64_t total, int64_t speed, int status) {
        return {{"event", "progress"}, {"progress", p},  {"completedBytes", done},
                {"totalBytes", total}, {"speed", speed}, {"status", status}};
    }
};

TEST_F(UpdateDriverTest, FirstDownloadPrintsEveryReportAndTheEnd) {
    QVariantList files{srcEntry("Game.exe", noise(50000, 1)), srcEntry("资源/图.bin", noise(7000, 2))};
    files += mergeEntries("merge/p.blob", {{"m/0", 1000}, {"m/1", 2000}}, 10);
    writeManifest(files);

    const DriverResult result = run();
    EXPECT_EQ(result.exitCode, 0);
    ASSERT_GE(result.lines.size(), 4u);
    // The first report's total is 50000 + 7000 + 1000 + 2000 = 60000 bytes, the sum of the plain
    // files and the merge parts.
    EXPECT_EQ(result.lines.front(), progressLine(0, 0, 60000, 0, 4));
    EXPECT_EQ(result.lines.back(), json({{"event", "finished"}}));
    // The report just before finished carries these fixed values.
    EXPECT_EQ(result.lines[result.lines.size() - 2], progressLine(1000, 0, 0, 0, 3));
    EXPECT_EQ(readFile(client / fs::u8path("资源/图.bin")), noise(7000, 2));
    EXPECT_TRUE(fs::exists(client / "local_filelist.json"));
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(UpdateDriverTest, PausedRunResumesInTheNext) {
    const std::string content = noise(400000, 3);
    writeManifest({slowSrcEntry("big.bin", content, 400000)});

    // Asks for a pause once 50000 of the 400000 bytes are done; the driver must then exit with 3.
    const DriverResult paused = run({"--pause-after-bytes", "50000"});
    EXPECT_EQ(paused.exitCode, 3);
    ASSERT_GE(paused.lines.size(), 2u);
    const json& last = paused.lines.back();
    EXPECT_EQ(last["status"], 1);
    EXPECT_EQ(last["speed"], 0);
    EXPECT_GE(last["completedBytes"].get<int64_t>(), 50000);
    // The partial file stays in temp for the next run to pick up.
    EXPECT_TRUE(fs::exists(temp / "big.bin.dwn"));

    server.clearRules();
    const DriverResult resumed = run();
    EXPECT_EQ(resumed.exitCode, 0);
    ASSERT_GE(resumed.lines.size(), 3u);
    // Credited at once from what the first run kept, then only the rest was asked for.
    const int64_t credited = resumed.lines[1]["completedBytes"].get<int64_t>();
    EXPECT_GE(credited, 50000);
    const auto requests = server.requestsFor("/src/big.bin");
    // One request per run: the first fetch and the resumed one.
    ASSERT_EQ(requests.size(), 2u);
    // If the first run kept 65536 bytes, the second asks for "bytes=65536-399999", the remainder
    // up to the last index of 400000 bytes.
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(credited) + "-399999");
    EXPECT_EQ(readFile(client / "big.bin"), content);
}

TEST_F(UpdateDriverTest, UpdateWithNothingOutdatedPrintsOnlyTheEnd) {
    const QVariantMap file = srcEntry("a.bin", "abc");
    writeManifest({file});
    // The local list already names the same entry, so the update finds nothing to fetch.
    writeFile(client / "local_filelist.json", fileListText({file}));
    const DriverResult result = run({"--type", "游戏更新"});
    EXPECT_EQ(result.exitCode, 0);
    // Not one progress report comes before finished.
    EXPECT_EQ(result.lines, std::vector<json>{json({{"event", "finished"}})});
}

TEST_F(UpdateDriverTest, FailurePrintsCodeAndMessage) {
    QVariantMap file = srcEntry("a.bin", "abc");
    // Points the entry at a path the server does not hold, so the download fails.
    file["url"] = "src/missing.bin";
    writeManifest({file});
    const DriverResult result = run();
    EXPECT_EQ(result.exitCode, 1);
    ASSERT_FALSE(result.lines.empty());
    // The failure line is the last one, with the code and message reported by the updater.
    EXPECT_EQ(result.lines.back(), json({{"event", "failure"}, {"code", -1}, {"msg", "网络错误，请重试。"}}));
}

}  // namespace
}  // namespace zu
