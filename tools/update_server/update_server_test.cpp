#include "tools/update_server/update_server.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zu/testing/deadline.h"
#include "zu/testing/files.h"
#include "zu/testing/sandbox.h"

// Declared by hand so posix_spawn can pass this test's environment on to the child program.
extern char** environ;

namespace fs = std::filesystem;
using zu::testserver::UpdateFault;
using zu::testserver::UpdateServer;

namespace {

using zu::testing::writeFile;

// Writes version manifests for projectType 3 and 2, an exact project manifest for 1.0.1 and a
// fallback project_manifest.json. It also writes one file a level above the folder, so a request
// that escapes the folder would be noticed. Both the fixture and the program test use it.
fs::path manifestFolder() {
    const fs::path dir = fs::path(zu::testing::sandboxDir()) / "manifests";
    writeFile(dir / "version_manifest_3.json", R"({"data":{"hotVersion":"1.0.1","hotVersionId":"g3"}})");
    writeFile(dir / "version_manifest_2.json", R"({"data":{"pkgForceUpdate":false,"appUrl":""}})");
    writeFile(dir / "project_manifest.json", R"({"data":{"hotVersionId":"any"}})");
    writeFile(dir / "project_manifest_1.0.1.json", R"({"data":{"hotVersionId":"exact"}})");
    // Outside the folder: a request must never reach it.
    writeFile(dir.parent_path() / "project_manifest_secret.json", "secret");
    return dir;
}

class UpdateServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With the default port 0 the server picks a free port; the assertion catches the -1
        // failure before any test body runs.
        port = server.start();
        ASSERT_GT(port, 0);
    }
    // Uses a fresh client for each call, with a 5 second read timeout, so an unexpected hang fails
    // the test instead of blocking it. Sends traceid t-1, which the logging test looks for in the
    // recorded headers.
    httplib::Result get(const std::string& target) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(std::chrono::seconds(5));
        return client.Get(target.c_str(), {{"traceid", "t-1"}});
    }

    // A member initializer, so the manifest files exist before SetUp calls start.
    UpdateServer server{manifestFolder().string()};
    int port = 0;
};

TEST_F(UpdateServerTest, AnswersFromTheManifestFolderUnderAnyHostPrefix) {
    struct Case {
        std::string target;
        int status;
        std::string bodyPart;
    };
    // projectType 7 has no file and a missing projectType names none, so both give 404.
    // targetVersion 2.0 falls back to project_manifest.json ("any"). The "..%2F" case decodes to
    // "../project_manifest_secret" and still gets the fallback, not the file outside the folder.
    // For the 404 cases bodyPart is empty, and find("") returns 0, so only the status is really
    // checked.
    const std::vector<Case> cases = {
        {"/u.update/open-api/version/manifest?projectType=3", 200, "g3"},
        {"/u-bak.update/open-api/version/manifest?projectType=2", 200, "pkgForceUpdate"},
        {"/open-api/version/manifest?projectType=3", 200, "g3"},
        {"/u.update/open-api/version/manifest?projectType=7", 404, ""},
        {"/u.update/open-api/version/manifest", 404, ""},
        {"/u.update/open-api/project/manifest?targetVersion=1.0.1", 200, "exact"},
        {"/u.update/open-api/project/manifest?targetVersion=2.0", 200, "any"},
        {"/u.update/open-api/project/manifest?targetVersion=..%2Fproject_manifest_secret", 200, "any"},
        {"/u.update/open-api/other", 404, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const auto result = get(c.target);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        EXPECT_NE(result->body.find(c.bodyPart), std::string::npos);
    }
}

TEST_F(UpdateServerTest, LogsQueryInOrderDecodedWithHeadersAndPrefix) {
    get("/u-bak.update/open-api/version/manifest?zeta=1&alpha=%E9%9B%BE%20x&zeta=2&empty=&bare");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.prefix, "/u-bak.update");
    EXPECT_EQ(r.path, "/open-api/version/manifest");
    EXPECT_EQ(r.target,
              "/u-bak.update/open-api/version/manifest?zeta=1&alpha=%E9%9B%BE%20x&zeta=2&empty=&bare");
    const std::vector<std::pair<std::string, std::string>> query = {
        {"zeta", "1"}, {"alpha", "雾 x"}, {"zeta", "2"}, {"empty", ""}, {"bare", ""}};
    EXPECT_EQ(r.query, query);
    bool sawTraceId = false;
    for (const auto& [name, value] : r.headers)
        sawTraceId |= name == "traceid" && value == "t-1";
    EXPECT_TRUE(sawTraceId);

    // The /_control request itself is not logged, so the log still holds one entry. The query is
    // serialised as an array of pairs, so [1][1] is alpha's value, while headers form an object
    // keyed by name.
    const auto log = nlohmann::json::parse(get("/_control/requests")->body);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["query"][1][1], "雾 x");
    EXPECT_EQ(log[0]["headers"]["traceid"], "t-1");
    get("/_control/clear");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateServerTest, FailsAsToldForAGivenNumberOfRequests) {
    struct Case {
        UpdateFault fault;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {UpdateFault::ServerError, 500, "internal error"},
        {UpdateFault::EmptyObject, 200, "{}"},
        {UpdateFault::NotJson, 200, "<html>not a manifest</html>"},
    };
    const std::string target = "/u.update/open-api/version/manifest?projectType=3";
    for (const Case& c : cases) {
        // A count of 2 means two failed answers, then the third request is served from the file
        // again ("g3"). That lets each case start with no fault left over.
        server.setFault(c.fault, 2);
        for (int i = 0; i < 2; ++i) {
            const auto failed = get(target);
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->status, c.status);
            EXPECT_EQ(failed->body, c.body);
        }
        EXPECT_NE(get(target)->body.find("g3"), std::string::npos);
    }
    // The same switch over HTTP, for the demo.
    EXPECT_EQ(get("/_control/fault?mode=500&count=1")->status, 200);
    EXPECT_EQ(get(target)->status, 500);
    EXPECT_EQ(get(target)->status, 200);
    EXPECT_EQ(get("/_control/fault?mode=bogus")->status, 400);
}

TEST_F(UpdateServerTest, HangsUntilReleasedAndStopsWhileHanging) {
    server.setFault(UpdateFault::Hang);
    httplib::Client client("127.0.0.1", port);
    // The hang outlasts this 300 ms read timeout, so Get fails. The 250 ms lower bound leaves
    // slack for timer precision.
    client.set_read_timeout(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Get("/u.update/open-api/version/manifest?projectType=3"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));

    std::thread waiting([this] {
        httplib::Client patient("127.0.0.1", port);
        patient.set_read_timeout(std::chrono::seconds(30));
        const auto result = patient.Get("/u.update/open-api/version/manifest?projectType=3");
        // Released requests are answered with 504. The check is conditional because a failed read
        // is not what this case tests.
        if (result) {
            EXPECT_EQ(result->status, 504);
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + zu::testing::kLongWait;
    // Waits until the server has logged both the timed-out request and the patient one. Releasing
    // earlier could come before the second request hangs, and it would then stay hung until stop.
    while (server.requests().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(server.requests().size(), 2u);
    server.releaseHungRequests();
    waiting.join();

    // A request still hanging at stop does not hold the server up.
    client.Get("/u.update/open-api/version/manifest?projectType=3");
    const auto stopStart = std::chrono::steady_clock::now();
    server.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, zu::testing::kLongWait);
}

TEST(UpdateServerProgram, ServesLogsAndStopsOnSigterm) {
    const fs::path dir = manifestFolder();
    const fs::path portFile = dir.parent_path() / "port", logFile = dir.parent_path() / "requests.log";
    const std::string program = std::string(ZU_BIN_DIR) + "/zu_update_server";
    std::vector<std::string> args = {program,       "--manifests",     dir.string(), "--fault",       "empty",
                                     "--port-file", portFile.string(), "--log",      logFile.string()};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The program serves the manifest folder with the "empty" fault and writes its port and a
    // request log next to that folder.
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    int port = 0;
    // Polls the port file every 10 ms, 500 times. A failed read of a missing or empty file leaves
    // port at 0, so the loop keeps going.
    for (int i = 0; i < 500 && port == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream(portFile) >> port;
    }
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    // project_manifest.json exists, so a "{}" body shows that the --fault flag took effect. The
    // query b=2&a=1 is not in alphabetical order, which checks that the log keeps the order sent.
    const auto result = client.Get("/u.update/open-api/project/manifest?b=2&a=1", {{"traceid", "t-9"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body, "{}");

    // SIGTERM must end the program with exit status 0. Each log line is then one request as a JSON
    // object.
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream log(logFile);
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    const auto entry = nlohmann::json::parse(line);
    EXPECT_EQ(entry["query"], nlohmann::json::parse(R"([["b","2"],["a","1"]])"));
    EXPECT_EQ(entry["headers"]["traceid"], "t-9");
}

}  // namespace
