/*
 * Checks ConfigUtil end to end. Most cases copy a probe program into a sandbox folder and run it
 * as a child process, so each run loads the configuration afresh, looks for chid_info.json beside
 * itself, prints its members as JSON on standard output and writes its log to standard error.
 * Other cases load a ConfigUtil directly from a written config file and a chosen program folder.
 * Channel files are built compressed with gzipped or zlibbed, and a local HTTP server shows that
 * the update hosts built from a path prefix answer as two distinct addresses.
 */
#include "launcher/foundation/config_util.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <zlib.h>

#include "launcher/foundation/gzip.h"
#include "zu/testing/files.h"
#include "zu/testing/qt_event_loop.h"
#include "zu/testing/sandbox.h"

namespace fs = std::filesystem;

namespace {

using zu::testing::writeFile;

fs::path sandbox() {
    return fs::path(zu::testing::sandboxDir());
}

void ensureApplication() {
    zu::testing::ensureCoreApplication("foundation_config_test");
}

// Compresses text into the gzip form the channel file must take; a failed compression fails the
// calling test instead of being returned as an error.
std::string gzipped(const std::string& text) {
    std::string out;
    const std::uint32_t size = static_cast<std::uint32_t>(text.size());
    EXPECT_TRUE(zu::gzip(reinterpret_cast<const unsigned char*>(text.data()), size, out));
    return out;
}

// Builds a raw zlib stream at level 9 rather than gzip, to show the channel reader accepts that
// framing too. compressBound gives the largest possible size, and the string is then cut to the
// size compress2 writes back.
std::string zlibbed(const std::string& text) {
    uLongf size = compressBound(text.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(text.data()),
              text.size(), 9);
    out.resize(size);
    return out;
}

// A configuration with values that tell the embedded and the overlaid ones apart.
QJsonObject testConfig() {
    // appCode testclient, version 9.8.7, channelId 11 and cochannelId 555 differ from the shipped
    // values, so seeing them in a probe's output shows that the override file was read and the
    // overlay skipped.
    return QJsonObject{
        {"appCode", "testclient"},
        {"version", "9.8.7"},
        {"gameName", "雾港传说"},
        {"channelId", "11"},
        {"cochannelId", "555"},
        {"platformId", "300"},
        {"updateEnv", 3},
        {"dataEnv", 1},
        {"dataAppId", 100311},
        {"gameRequestSpace", 20},
        {"cms_host", "example.com"},
        {"hotupdate_prefix", "https://hot"},
        {"hotupdate_host", "example.com"},
        {"customManagedPaths", QJsonArray{"$dataPath/LocalAssets", "$dataPath/LocalStorage"}},
    };
}

// Each call with the default name writes the same sandbox path, so the file holds whatever the
// latest test wrote.
fs::path writeConfig(const QJsonObject& config, const std::string& name = "config.json") {
    const fs::path path = sandbox() / "configs" / name;
    writeFile(path, QJsonDocument(config).toJson().toStdString());
    return path;
}

QString qpath(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// values is the probe's standard output parsed as a JSON object, empty when the output is not one;
// log is its standard error, where the loading messages appear.
struct ProbeRun {
    QJsonObject values;
    QString log;
};

// Runs a copy of the probe program from `programDir`, as the launcher runs from its folder.
ProbeRun runProbe(const fs::path& programDir, const fs::path& configOverride = {},
                  const QStringList& extraEnvironment = {}) {
    ensureApplication();
    fs::create_directories(programDir);
    const fs::path program = programDir / "config_util_probe";
    // The copy's own folder is its program folder, so chid_info.json is looked for in programDir;
    // overwrite lets a folder be reused.
    fs::copy_file(fs::path(ZU_BIN_DIR) / "config_util_probe", program, fs::copy_options::overwrite_existing);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A value inherited from the shell running the tests would otherwise replace the embedded
    // configuration in the shipped-configuration case.
    environment.remove(zu::ConfigUtil::kConfigOverrideVariable);
    if (!configOverride.empty())
        environment.insert(zu::ConfigUtil::kConfigOverrideVariable, qpath(configOverride));
    // Each entry is split at its first '=', so a value may itself contain '='; "LC_ALL=C" sets
    // LC_ALL to C.
    for (const QString& entry : extraEnvironment)
        environment.insert(entry.section('=', 0, 0), entry.section('=', 1));
    process.setProcessEnvironment(environment);
    process.start(qpath(program), QStringList());
    // A probe that does not finish within 30 seconds fails here instead of holding up the suite.
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0);
    ProbeRun run;
    // Unparsable output gives an empty object, so every member check after it fails visibly.
    run.values = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    run.log = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// With no override variable and no channel file, the probe reports the configuration compiled into
// the resources unchanged, and its log shows the failed open of the channel file.
TEST(ConfigUtil, ShippedConfigurationWithoutChannelFile) {
    const ProbeRun run = runProbe(sandbox() / "Game" / "Launcher");
    const QJsonObject& v = run.values;
    EXPECT_EQ(v["appCode"].toString(), "qmvclient");
    EXPECT_EQ(v["launcherAppCode"].toString(), "qmvlauncher");
    EXPECT_EQ(v["clientName"].toString(), "MistharborTales");
    EXPECT_EQ(v["gameName"].toString(), QString::fromUtf8("雾港传说"));
    EXPECT_EQ(v["gameNameEn"].toString(), "MistharborTales");
    EXPECT_EQ(v["version"].toString(), "1.2.1");
    EXPECT_EQ(v["channelId"].toString(), "1");
    EXPECT_EQ(v["cochannelId"].toString(), "300");
    EXPECT_EQ(v["packageName"].toString(), "com.vostra.lumo.pc");
    EXPECT_EQ(v["sdkType"].toInt(), 4);
    // The value is 20 × 2^30 = 21474836480, the scaling MembersAndRawValues shows for a configured
    // 20.
    EXPECT_EQ(v["gameRequestSpace"].toVariant().toLongLong(), 21474836480LL);
    EXPECT_EQ(v["dataEnv"].toInt(), 3);
    EXPECT_EQ(v["gameId"].toString(), "100311");
    EXPECT_EQ(v["zoneId"].toString(), "1");
    EXPECT_EQ(v["platformId"].toString(), "300");
    EXPECT_EQ(v["packageVersionCode"].toString(), "21");
    EXPECT_EQ(v["branchCode"].toString(), "");
    EXPECT_EQ(v["cmsCode"].toString(), "qmvpclauncher");
    EXPECT_FALSE(v["deviceId"].toString().isEmpty());  // disk serial, MAC or a stored UUID
    EXPECT_EQ(v["operationHost"].toString(), "http://cms.example.com");
    // The third entry repeats the first, as a two-host list gives once the rotation wraps.
    EXPECT_EQ(v["updateHosts"].toArray(),
              (QJsonArray{"https://hotupdate.example.com", "https://hotupdate-bak.example.com",
                          "https://hotupdate.example.com"}));
    EXPECT_TRUE(run.log.contains("Open chid_info.json Failed!")) << run.log.toStdString();
}

TEST(ConfigUtil, ChannelFileOverlay) {
    const fs::path config = writeConfig(testConfig());
    // An empty cochannelId falls back to platformId 300, but an empty channelId is kept as it is.
    // A fraction and a boolean both read as empty text, so cochannel again falls back to 300.
    // Uncompressed, truncated and empty files fail decompression and change nothing. A value
    // holding CR, LF or NUL is refused on its own, while the other member still applies.
    struct Case {
        const char* name;
        std::optional<std::string> channelFile;
        QString channelId;
        QString cochannelId;
        const char* log;
    } cases[] = {
        {"no file", std::nullopt, "11", "555", "Open chid_info.json Failed!"},
        {"both members", gzipped(R"({"channelId":"7","cochannelId":"701","other":1})"), "7", "701", ""},
        {"empty cochannel falls back to platform", gzipped(R"({"channelId":"7","cochannelId":""})"), "7",
         "300", ""},
        {"empty channel replaces too", gzipped(R"({"channelId":""})"), "", "555", ""},
        {"only channel keeps cochannel", gzipped(R"({"channelId":"8"})"), "8", "555", ""},
        {"whole numbers as decimal text", gzipped(R"({"channelId":1001,"cochannelId":6})"), "1001", "6", ""},
        {"fraction and boolean as empty text", gzipped(R"({"channelId":1.5,"cochannelId":true})"), "", "300",
         ""},
        {"zlib stream", zlibbed(R"({"cochannelId":"702"})"), "11", "702", ""},
        {"plain json rejected", std::string(R"({"channelId":"7","cochannelId":"701"})"), "11", "555",
         "Channel Info Ungzip Failed!"},
        {"truncated gzip rejected", gzipped(R"({"channelId":"7","cochannelId":"701"})").substr(0, 20), "11",
         "555", "Channel Info Ungzip Failed!"},
        {"gzip of broken json", gzipped(R"({"channelId":)"), "11", "555",
         "Parse Channel Info Json Failed! ("},
        {"empty file", std::string(), "11", "555", "Channel Info Ungzip Failed!"},
        {"line feed in channel refused", gzipped(R"({"channelId":"8\nappKey=evil","cochannelId":"701"})"),
         "11", "701", "Channel Info channelId Holds A Line Break Or NUL, Ignored."},
        {"carriage return in cochannel refused", gzipped(R"({"channelId":"8","cochannelId":"7\r01"})"), "8",
         "555", "Channel Info cochannelId Holds A Line Break Or NUL, Ignored."},
        {"NUL in channel refused", gzipped(R"({"channelId":"8\u0000"})"), "11", "555",
         "Channel Info channelId Holds A Line Break Or NUL, Ignored."},
    };
    int index = 0;
    for (const Case& c : cases) {
        // A distinct folder per case keeps an earlier case's chid_info.json from being read in a
        // later case that has none.
        const fs::path programDir = sandbox() / ("case" + std::to_string(index++)) / "Launcher";
        if (c.channelFile)
            writeFile(programDir / "chid_info.json", *c.channelFile);
        const ProbeRun run = runProbe(programDir, config);
        EXPECT_EQ(run.values["appCode"].toString(), "testclient") << c.name;
        EXPECT_EQ(run.values["channelId"].toString(), c.channelId) << c.name;
        EXPECT_EQ(run.values["cochannelId"].toString(), c.cochannelId) << c.name;
        // An empty expected log always matches, since every string contains the empty string.
        EXPECT_TRUE(run.log.contains(c.log)) << c.name << ": " << run.log.toStdString();
    }
}

// A symbolic link to a valid channel file and a FIFO named chid_info.json must both be treated
// like a missing file. The link's target is not read, and the FIFO, which has no writer, must not
// leave the probe blocked in open.
TEST(ConfigUtil, ChannelFileThatIsNoRegularFileIsNeitherFollowedNorWaitedOn) {
    const fs::path config = writeConfig(testConfig());
    const fs::path outside = sandbox() / "outside-channel.json";
    writeFile(outside, gzipped(R"({"channelId":"7","cochannelId":"701"})"));
    for (const bool fifo : {false, true}) {
        const fs::path programDir = sandbox() / (fifo ? "fifo" : "link") / "Launcher";
        fs::create_directories(programDir);
        if (fifo)
            ASSERT_EQ(::mkfifo((programDir / "chid_info.json").c_str(), 0666), 0);
        else
            fs::create_symlink(outside, programDir / "chid_info.json");
        const ProbeRun run = runProbe(programDir, config);
        EXPECT_EQ(run.values["channelId"].toString(), "11") << (fifo ? "FIFO" : "link");
        EXPECT_EQ(run.values["cochannelId"].toString(), "555") << (fifo ? "FIFO" : "link");
        EXPECT_TRUE(run.log.contains("Open chid_info.json Failed!")) << run.log.toStdString();
    }
}

// Each literal is wrapped in an array because fromJson takes only an object or an array at the top
// level. The table walks the integer limits: 2^63 - 1 and -(2^63 - 1) come back as text, while
// 2^63 and -2^63 are refused. 1e3 is a whole number and reads as "1000"; 1.5 and 1e20 are not
// accepted.
TEST(ConfigUtil, ChannelValueTextOfEveryJsonKind) {
    struct Case {
        const char* json;
        QString text;
    } cases[] = {
        {R"("渠道")", "渠道"},
        {R"("")", ""},
        {"1001", "1001"},
        {"-7", "-7"},
        {"1e3", "1000"},
        {"9223372036854775807", "9223372036854775807"},
        {"9223372036854775808", ""},
        {"-9223372036854775807", "-9223372036854775807"},
        {"-9223372036854775808", ""},
        {"-9223372036854775809", ""},
        {"-9223372036854775808.5", ""},
        {"-1e19", ""},
        {"-1e30", ""},
        {"1.5", ""},
        {"1e20", ""},
        {"true", ""},
        {"null", ""},
        {"[1]", ""},
        {"{}", ""},
    };
    for (const Case& c : cases) {
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + c.json + "]");
        ASSERT_TRUE(document.isArray()) << c.json;
        EXPECT_EQ(zu::channelValueText(document.array().at(0)), c.text) << c.json;
    }
}

// Under LANG=C and LC_ALL=C the probe must still find its non-ASCII folder and configuration file
// name, report the folder unchanged and carry the channel's non-ASCII text through.
TEST(ConfigUtil, ChineseProgramFolderUnderTheCLocale) {
    const fs::path programDir = sandbox() / "雾港传说" / "启动器";
    writeFile(programDir / "chid_info.json", gzipped(R"({"channelId":"渠道","cochannelId":"9"})"));
    const ProbeRun run = runProbe(programDir, writeConfig(testConfig(), "配置.json"), {"LANG=C", "LC_ALL=C"});
    EXPECT_EQ(run.values["programDir"].toString(), qpath(programDir));
    EXPECT_EQ(run.values["appCode"].toString(), "testclient");
    EXPECT_EQ(run.values["channelId"].toString(), QString::fromUtf8("渠道"));
    EXPECT_EQ(run.values["cochannelId"].toString(), "9");
}

// The trace id is made once per process. instance() and a freshly constructed ConfigUtil return
// the same text, while this process and each probe run get their own. The 36 characters are 32 hex
// digits and four dashes.
TEST(ConfigUtil, TraceIdIsStableInARunAndNewInTheNext) {
    ensureApplication();
    const QString id = zu::ConfigUtil::instance()->traceId();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(id)
                    .hasMatch())
        << id.toStdString();
    EXPECT_EQ(zu::ConfigUtil().traceId(), id);
    EXPECT_EQ(zu::ConfigUtil::instance(), zu::ConfigUtil::instance());

    const QString first = runProbe(sandbox() / "run1").values["traceId"].toString();
    const QString second = runProbe(sandbox() / "run2").values["traceId"].toString();
    EXPECT_EQ(first.size(), 36);
    EXPECT_NE(first, second);
    EXPECT_NE(first, id);
}

// Loads into a local object with a program folder that does not exist, so only the configuration
// file counts.
TEST(ConfigUtil, MembersAndRawValues) {
    QJsonObject json = testConfig();
    json["cochannelId"] = "";
    json["dataAppId"] = "100312";  // text is read as well as a number
    json["updateEnv"] = "3";       // wrong type reads as 0
    zu::ConfigUtil config;
    config.load(qpath(writeConfig(json)), qpath(sandbox() / "no-program-folder"));

    // The emptied cochannelId falls back to platformId 300.
    EXPECT_EQ(config.cochannelId(), "300");
    EXPECT_EQ(config.dataAppId(), 100312);
    EXPECT_EQ(config.gameId(), "100312");
    EXPECT_EQ(config.updateEnv(), 0);
    // testConfig's gameRequestSpace of 20 reads as 20 × 1073741824 = 21474836480.
    EXPECT_EQ(config.gameRequestSpace(), 21474836480LL);
    EXPECT_EQ(config.gameName(), QString::fromUtf8("雾港传说"));

    // The default applies to absent keys, while the one-argument form gives a null variant. A JSON
    // array comes back as a list that converts to a QStringList.
    EXPECT_EQ(config.getValue("missing", 5), QVariant(5));
    EXPECT_TRUE(config.getValue("missing").isNull());
    EXPECT_EQ(config.getValue("dsn", "").toString(), "");
    EXPECT_EQ(config.getValue("version", "0").toString(), "9.8.7");
    EXPECT_EQ(config.getValue("customManagedPaths").toStringList(),
              (QStringList{"$dataPath/LocalAssets", "$dataPath/LocalStorage"}));
}

TEST(ConfigUtil, UpdateHostsRotateWithinTheEnvironmentsList) {
    struct Case {
        const char* name;
        QJsonValue env;
        QJsonValue prefix;
        QJsonValue host;
        QStringList hosts;  // empty: the environment has none
    } cases[] = {
        {"production",
         3,
         "https://hot",
         "example.com",
         {"https://hot.example.com", "https://hot-bak.example.com"}},
        {"test",
         1,
         "https://hot",
         "example.com",
         {"https://hot-test.example.com", "https://hot-bak-test.example.com"}},
        {"slash and dot cut, blanks trimmed",
         3,
         " https://hot/. ",
         " example.com ",
         {"https://hot.example.com", "https://hot-bak.example.com"}},
        {"built-in defaults",
         3,
         QJsonValue(),
         QJsonValue(),
         {"https://hotupdate.example.com", "https://hotupdate-bak.example.com"}},
        {"unknown environment", 2, "https://hot", "example.com", {}},
    };
    for (const Case& c : cases) {
        QJsonObject json = testConfig();
        json["updateEnv"] = c.env;
        json.remove("hotupdate_prefix");
        json.remove("hotupdate_host");
        if (!c.prefix.isNull())
            json["hotupdate_prefix"] = c.prefix;
        if (!c.host.isNull())
            json["hotupdate_host"] = c.host;
        zu::ConfigUtil config;
        config.load(qpath(writeConfig(json)), qpath(sandbox()));
        // Without hosts, both reading and switching must be harmless and keep giving empty text.
        if (c.hosts.isEmpty()) {
            EXPECT_EQ(config.updateHost(), "") << c.name;
            config.switchHost();
            EXPECT_EQ(config.updateHost(), "") << c.name;
            continue;
        }
        EXPECT_EQ(config.updateHost(), c.hosts[0]) << c.name;
        EXPECT_EQ(config.updateHost(), c.hosts[0]) << c.name << ": reading does not move on";
        config.switchHost();
        EXPECT_EQ(config.updateHost(), c.hosts[1]) << c.name;
        config.switchHost();
        EXPECT_EQ(config.updateHost(), c.hosts[0]) << c.name;
        // The 16-bit counter wraps without reads in between and still lands in the list.
        for (int i = 0; i < 32769; ++i)
            config.switchHost();
        // The two earlier switches plus 32769 more make an odd total past the int16 limit of
        // 32767, so the counter has wrapped negative, and the read must still fold it onto the
        // second host.
        EXPECT_EQ(config.updateHost(), c.hosts[1]) << c.name;
        // Rebuilding resets the rotation as well as the lists.
        config.initUpdateHosts();
        EXPECT_EQ(config.updateHost(), c.hosts[0]) << c.name << ": rebuilding starts over";
    }
}

// Only environment 3 gets the plain content host. Environments 1 and 2 both get cms-test, even
// though 2 has no update hosts.
TEST(ConfigUtil, OperationHostMarksEveryNonProductionEnvironment) {
    for (const auto& [env, expected] : {std::pair<int, const char*>{3, "http://cms.example.com"},
                                        {1, "http://cms-test.example.com"},
                                        {2, "http://cms-test.example.com"}}) {
        QJsonObject json = testConfig();
        json["updateEnv"] = env;
        zu::ConfigUtil config;
        config.load(qpath(writeConfig(json)), qpath(sandbox()));
        EXPECT_EQ(config.operationHost(), expected) << env;
    }
}

// Missing, truncated and empty config files all leave every member empty and skip the channel
// overlay, even though a valid chid_info.json sits in the program folder.
TEST(ConfigUtil, UnreadableConfigurationLeavesEverythingEmpty) {
    ensureApplication();
    struct Case {
        const char* name;
        std::optional<std::string> content;
    } cases[] = {
        {"missing", std::nullopt}, {"broken", std::string("{\"appCode\": ")}, {"empty", std::string()}};
    for (const Case& c : cases) {
        const fs::path path = sandbox() / "configs" / (std::string(c.name) + ".json");
        if (c.content)
            writeFile(path, *c.content);
        const fs::path programDir = sandbox() / c.name;
        writeFile(programDir / "chid_info.json", gzipped(R"({"channelId":"7"})"));
        zu::ConfigUtil config;
        config.load(qpath(path), qpath(programDir));
        EXPECT_EQ(config.appCode(), "") << c.name;
        EXPECT_EQ(config.channelId(), "") << c.name << ": no overlay without a configuration";
        EXPECT_EQ(config.updateHost(), "") << c.name;
        EXPECT_TRUE(config.getValue("appCode").isNull()) << c.name;
    }
}

// Local update servers: the hosts are "<prefix>.<domain>" and "<prefix>-bak.<domain>", so a
// prefix that ends in a path segment gives two distinct addresses on one local server
// (http://127.0.0.1:PORT/u.update and http://127.0.0.1:PORT/u-bak.update), and the
// requests' "/open-api/..." paths follow them.
TEST(ConfigUtil, PathPrefixGivesTwoWorkingLocalUpdateHosts) {
    ensureApplication();
    httplib::Server server;
    // The route captures the first path segment and echoes it, so each response shows which of the
    // two hosts the request reached.
    server.Get(R"(/([^/]+)/open-api/version/manifest)", [](const httplib::Request& request,
                                                           httplib::Response& response) {
        response.set_content("{\"host\":\"" + request.matches[1].str() + "\"}", "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // listen_after_bind blocks until stop(), so it runs on its own thread, which is joined at the
    // end.
    std::thread serving([&server] { server.listen_after_bind(); });

    QJsonObject json = testConfig();
    json["hotupdate_prefix"] = QString("http://127.0.0.1:%1/u").arg(port);
    json["hotupdate_host"] = "update";
    zu::ConfigUtil config;
    config.load(qpath(writeConfig(json)), qpath(sandbox()));

    auto network = std::make_unique<QNetworkAccessManager>();
    // Runs a local event loop until the reply finishes. On error it returns the error text, so the
    // comparison shows what went wrong.
    const auto fetch = [&network](const QString& base) {
        QNetworkReply* reply = network->get(QNetworkRequest(QUrl(base + "/open-api/version/manifest")));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QString body = reply->error() == QNetworkReply::NoError ? QString::fromUtf8(reply->readAll())
                                                                      : reply->errorString();
        reply->deleteLater();
        return body;
    };
    EXPECT_EQ(config.updateHost(), QString("http://127.0.0.1:%1/u.update").arg(port));
    EXPECT_EQ(fetch(config.updateHost()), "{\"host\":\"u.update\"}");
    config.switchHost();
    EXPECT_EQ(fetch(config.updateHost()), "{\"host\":\"u-bak.update\"}");

    network.reset();  // closes its kept-alive connections, so the server can stop at once
    server.stop();
    serving.join();
}

}  // namespace
