/*
 * Runs install tracking end to end. Each fixture case fills a FakeMachine tree, starts a local
 * AnalyticsServer and points the analytics at it through an environment override. It then drives
 * StartInstallTracking and the event helpers and inspects the JSON records the server received.
 * TearDown resets the process-wide manager, stops the server and ends any Qt GUI application, so
 * the next case begins without a screen. Plain tests cover the property-map JSON conversion and
 * the parsing of server-time replies.
 */
#include "installer/tracking/install_tracking.h"

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QScreen>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "analytics/service_urls.h"
#include "installer/core/app_config.h"
#include "installer/core/log.h"
#include "installer/plugin/startup.h"
#include "installer/tracking/data_track_manager.h"
#include "installer/tracking/device_properties.h"
#include "installer/tracking/zu_sensors_wrap.h"
#include "platform/testing/fake_machine.h"
#include "platform/text.h"
#include "tools/analytics_server/analytics_server.h"
#include "zu/testing/files.h"
#include "zu/testing/sandbox.h"

// Qt's offscreen platform does not free its screens when a GUI application ends, and each case
// that needs screens makes and ends its own.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    return "leak:libqoffscreen.so\n"
           "leak:libQt5Gui.so\n"
           "leak:QObject::QObject\n"
           "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n";
}

namespace zu::installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The plug-in's log, opened at info level in the sandbox and read back.
class LogFile {
public:
    LogFile() : m_path(fs::path(zu::testing::sandboxDir()) / "plugin.log") {
        // Info level lets the analytics' INFO lines reach the file that waitFor reads.
        EXPECT_TRUE(log::Open(m_path.string(), log::Severity::Info));
    }
    // Returns whether a line holding `text` was written within `timeout`. Polls; test thread.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Flushed before each read, since lines the worker wrote may still be buffered.
            log::Flush();
            if (zu::testing::readFile(m_path).find(text) != std::string::npos)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            // Polls every 20 ms until the deadline; a 0 ms timeout still reads the file once.
            std::this_thread::sleep_for(20ms);
        }
    }

private:
    fs::path m_path;
};

// The start-up properties the plug-in builds from the configuration shipped with it (compiled
// into this test as the plug-in's resource), without a channel overlay. Its environment is
// production.
PropMap shippedStartupProperties() {
    EXPECT_TRUE(AppConfig::instance().loadConfig());
    PropMap properties;
    int environment = kProductionEnvironment;
    // environment is passed in and out; starting from production and expecting it unchanged checks
    // that the shipped configuration keeps production.
    BuildDataTrackProperties(AppConfig::instance(), OverlayChannel{}, properties, environment);
    EXPECT_EQ(environment, kProductionEnvironment);
    return properties;
}

// The temporary folder as the system reports it, with its trailing separator.
std::wstring temporaryFolder() {
    const fs::path folder = fs::path(zu::testing::sandboxDir()) / "tmp";
    fs::create_directories(folder);
    return platform::utf8ToWide(folder.string() + "/");
}

std::string utf8(const std::wstring& text) {
    return platform::wideToUtf8(text);
}

class InstallerAnalytics : public ::testing::Test {
protected:
    void SetUp() override {
        // The offscreen platform lets QGuiApplication start without a display; it must be set
        // before any application is made.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("ZU_WINDOWS_VERSION", "10.0.19045", 1);
        // The blanks around the serial must be trimmed away before it appears in the records.
        machine.addDiskWithSerial("sda", "8:0", "  WD-WCC4E1234567 ");
        machine.addInterface("eth0", 2, 1, "00:1a:2b:3c:4d:5e");
        machine.write("proc/cpuinfo", "model name\t: Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz\n");
        machine.write("proc/meminfo", "MemTotal:       16314384 kB\n");
        machine.write("etc/os-release", "PRETTY_NAME=\"Microsoft Windows 10 专业版\"\n");
        // Together with the DRM vendor and device ids below, this pci.ids entry lets the platform
        // name the graphics adapter.
        machine.write("hwdata/pci.ids", "10de  NVIDIA Corporation\n\t1b80  GP104 [GeForce GTX 1080]\n");
        machine.write("sys/class/drm/card0/device/vendor", "0x10de\n");
        machine.write("sys/class/drm/card0/device/device", "0x1b80\n");

        ASSERT_TRUE(server.start());
        // Sends every analytics URL to this case's local server.
        setenv(analytics::kAnalyticsUrlOverrideVariable, server.baseUrl().c_str(), 1);
    }
    void TearDown() override {
        // The analytics live for the whole process; the next case starts them over, towards its
        // own server, before any screen exists.
        DataTrackManager::ResetForTesting();
        server.stop();
        // Ends the QGuiApplication, so the next case starts with no application and no screen.
        gui.reset();
    }

    // The GUI application the plug-in finds once the window toolkit has started.
    void startGui() {
        // Statics, because QGuiApplication requires argc and argv to stay valid for its whole
        // life.
        static int argc = 1;
        static char name[] = "installer_tracking_test";
        static char* argv[] = {name, nullptr};
        gui = std::make_unique<QGuiApplication>(argc, argv);
    }

    std::vector<std::string> recordsOf(const char* eventId) const {
        std::vector<std::string> found;
        for (const auto& record : server.records())
            if (record.find(std::string("\"event\":\"") + eventId + "\"") != std::string::npos)
                found.push_back(record);
        return found;
    }

    platform::testing::FakeMachine machine{fs::path(zu::testing::sandboxDir()) / "machine"};
    testserver::AnalyticsServer server;
    LogFile logFile;
    std::unique_ptr<QGuiApplication> gui;
};

// The offscreen screen's logical dots per inch, as the GUI thread reads them.
int offscreenDpi() {
    // Rounded to the integer form densityDpi takes in the records.
    return static_cast<int>(std::lround(QGuiApplication::primaryScreen()->logicalDotsPerInchX()));
}

// Replaces the values that differ per run by markers, after checking their form.
std::string normalised(std::string record) {
    // Each pattern also checks the field's form: a value of another shape, such as a 12-digit
    // time, stays unreplaced and makes the exact comparison fail.
    const std::pair<const char*, const char*> variable[] = {
        {"\"_track_id\":[0-9]{1,9},", "\"_track_id\":N,"},
        {"\"time\":[0-9]{13},", "\"time\":T,"},
        {"\"logTime\":\"[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\"", "\"logTime\":L"},
        {"\"traceid\":\"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\"", "\"traceid\":U"},
        {"\"uuid\":\"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\"", "\"uuid\":U"},
    };
    for (const auto& [pattern, marker] : variable)
        record = std::regex_replace(record, std::regex(pattern), marker);
    return record;
}

TEST_F(InstallerAnalytics, ClickStartInstallRecordOfTheShippedConfiguration) {
    startGui();
    // The application exists before start-up, so the first event already carries the offscreen 800
    // by 600 screen.
    StartInstallTracking(temporaryFolder(), shippedStartupProperties(), kProductionEnvironment);
    TrackClickStartInstall(kUpdateResourceInstall);
    // The flush waits until the upload was tried, so the server's list is complete when read.
    ASSERT_TRUE(FlushInstallTracking(10s));

    const auto records = recordsOf("501480");
    ASSERT_EQ(records.size(), 1u);
    // Keys in byte order, integers bare, texts quoted; the machine's values from the fake tree and
    // the offscreen screen.
    EXPECT_EQ(normalised(records[0]),
              "{\"_track_id\":N,\"distinct_id\":\"WD-WCC4E1234567\",\"event\":\"501480\",\"lib\":{},"
              "\"properties\":{\"cbtVersion\":\"3\",\"cochannelId\":\"300\","
              "\"cpu\":\"Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz\",\"dataAppId\":100311,\"densityDpi\":" +
                  std::to_string(offscreenDpi()) +
                  ",\"displayScreenHeight\":600,\"displayScreenWidth\":800,\"eventId\":\"501480\","
                  "\"gameVersionCode\":\"1.2.1\",\"gameVersionName\":\"1.2.1\","
                  "\"gpu\":\"NVIDIA Corporation GP104 [GeForce GTX 1080]\","
                  "\"hard_disk_serial\":\"WD-WCC4E1234567\",\"imei\":\"WD-WCC4E1234567\",\"logTime\":L,"
                  "\"os_bit\":\"" +
                  utf8(device::GetCpuArch()) +
                  "\",\"phoneModel\":\"Microsoft Windows 10 专业版\",\"phoneSysVersion\":\"10.0.19045\","
                  "\"platformId\":\"300\",\"platformIdSecond\":\"1\",\"ram\":\"16GB\","
                  "\"staticsSdkVersion\":\"1.0.0\",\"terminal\":4,\"topicId\":17,"
                  "\"topicName\":\"ods_event_record\",\"traceid\":U,\"update_resource\":\"启动器安装\","
                  "\"uuid\":U},\"time\":T,\"type\":\"track\"}");
    // The production host with the id in its name would have been asked; the override stands in.
    EXPECT_GE(server.serverTimeRequests(), 1u);
}

TEST_F(InstallerAnalytics, ScreenHandedOverAfterStartReachesLaterEvents) {
    // The plug-in starts when the host loads it, before the window toolkit's application exists.
    StartInstallTracking(temporaryFolder(), shippedStartupProperties(), kProductionEnvironment);
    TrackClickStartInstall(kUpdateResourceInstall);
    // Recorded before any screen exists, so this event carries width and height 0.
    ASSERT_TRUE(FlushInstallTracking(10s));

    startGui();
    // The hand-over updates the super properties already built, so only the later event sees 800
    // by 600 and the offscreen DPI.
    HandOverScreen();
    TrackInstallFinish(kUpdateResourceInstall, true);
    ASSERT_TRUE(FlushInstallTracking(10s));

    const auto before = recordsOf("501480");
    const auto after = recordsOf("501479");
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(before[0].find("\"displayScreenHeight\":0,\"displayScreenWidth\":0,"), std::string::npos);
    EXPECT_NE(after[0].find("\"densityDpi\":" + std::to_string(offscreenDpi()) +
                            ",\"displayScreenHeight\":600,\"displayScreenWidth\":800,"),
              std::string::npos)
        << after[0];
}

TEST_F(InstallerAnalytics, InstallFinishCarriesResultReasonAndDropsBaseKeys) {
    PropMap properties = shippedStartupProperties();
    properties[L"cpu"] = PropValue::String(L"configured cpu");  // the machine's value stays
    StartInstallTracking(temporaryFolder(), properties, kProductionEnvironment);

    ::testing::internal::CaptureStdout();
    // "-override" selects the update value; the failure text travels as fail_reason.
    TrackInstallFinish(UpdateResourceFor(L"setup.exe -override"), false, L"磁盘空间不足，请清理后重试");
    TrackInstallFinish(UpdateResourceFor(L"setup.exe"), true);
    // IP and logTime are base keys, dropped with one stdout line each, while type is kept;
    // is_flush false leaves the upload to the flush below.
    DataTrackManager::track(kEventInstallFinish,
                            {{L"IP", PropValue::String(L"x")},
                             {L"type", PropValue::String(L"游戏下载")},
                             {L"logTime", PropValue::String(L"bogus")}},
                            false);
    const bool sent = FlushInstallTracking(10s);
    // Capture ends before any assertion, so standard output is restored even when sending failed.
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(sent);

    const auto records = recordsOf("501479");
    // The index checks rely on the records reaching the server in queue order.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NE(records[0].find("\"fail_reason\":\"磁盘空间不足，请清理后重试\""), std::string::npos)
        << records[0];
    EXPECT_NE(records[0].find("\"result\":-1,"), std::string::npos) << records[0];
    EXPECT_NE(records[0].find("\"update_resource\":\"启动器更新\""), std::string::npos) << records[0];
    EXPECT_NE(records[1].find("\"result\":1,"), std::string::npos) << records[1];
    EXPECT_EQ(records[1].find("fail_reason"), std::string::npos) << records[1];
    EXPECT_NE(records[1].find("\"update_resource\":\"启动器安装\""), std::string::npos) << records[1];
    // The configured cpu lost to the machine's value in every record.
    for (const auto& record : records)
        EXPECT_NE(record.find("\"cpu\":\"Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz\""), std::string::npos);

    EXPECT_EQ(records[2].find("\"IP\""), std::string::npos) << records[2];
    EXPECT_EQ(records[2].find("bogus"), std::string::npos) << records[2];
    EXPECT_NE(records[2].find("\"type\":\"游戏下载\""), std::string::npos) << records[2];
    EXPECT_NE(out.find("Key IP in Properties of Data Track Event [501479] is invalid, conflict to Base key, "
                       "will be ignored!\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Key logTime in Properties"), std::string::npos);
    EXPECT_EQ(out.find("Key type in Properties"), std::string::npos);
}

TEST_F(InstallerAnalytics, WithoutAnApplicationIdNothingIsSent) {
    PropMap properties = shippedStartupProperties();
    properties.erase(L"dataAppId");  // a configured 0 leaves the key out
    StartInstallTracking(temporaryFolder(), properties, kProductionEnvironment);
    TrackClickStartInstall(kUpdateResourceInstall);
    TrackInstallFinish(kUpdateResourceInstall, true);
    EXPECT_TRUE(FlushInstallTracking(10s));  // nothing was recorded, so nothing is left

    // Init logs this line and sets nothing up; the 0 ms wait still reads the log once.
    EXPECT_TRUE(logFile.waitFor("DataTrack Init: Data AppId Not Valid!", 0ms));
    EXPECT_TRUE(server.uploads().empty());
    // Neither an upload nor a server-time request reached the server.
    EXPECT_EQ(server.serverTimeRequests(), 0u);
}

TEST_F(InstallerAnalytics, FinalFlushIsBoundedAndKeepsWhatItCouldNotSend) {
    StartInstallTracking(temporaryFolder(), shippedStartupProperties(), kProductionEnvironment);
    ASSERT_TRUE(FlushInstallTracking(10s));  // the server time is in; only uploads remain

    // With uploads answered 500, the flush reports failure but still returns.
    server.setUploadStatus(500);
    TrackInstallFinish(kUpdateResourceInstall, true);
    EXPECT_FALSE(FlushInstallTracking(10s));

    server.setUploadStatus(200);
    // Each reply now takes 1.5 s; a 300 ms flush must give up long before that, and the 1200 ms
    // bound leaves room for scheduling.
    server.setDelay(1500ms);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(FlushInstallTracking(300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1200ms);

    // The record that failed and waited goes out with the next upload.
    ASSERT_TRUE(server.waitForRecords(1, 60s));
    EXPECT_EQ(recordsOf("501479").size(), 1u);
}

TEST(PropertyMap, EveryTagBecomesItsKitValue) {
    const PropMap map{
        {L"int", PropValue::Int(-7)},
        {L"big", PropValue::Int64(100311000000LL)},
        {L"ratio", PropValue::Double(0.25)},
        {L"flag", PropValue::Bool(true)},
        {L"text", PropValue::String(L"游戏 \"下载\"")},
        {L"files", PropValue::StringList({L"a.pak", L"b"})},
        {L"nothing", PropValue()},
        {L"Upper", PropValue::Int(1)},
    };
    // Keys come out in byte order, so "Upper" sorts first; the kit node omits the value-less
    // entry, while PropMap2JsonStr below writes it as null.
    EXPECT_EQ(ToPropertiesNode(map).toJson(),
              "{\"Upper\":1,\"big\":100311000000,\"files\":[\"a.pak\",\"b\"],\"flag\":true,\"int\":-7,"
              "\"ratio\":0.25,\"text\":\"游戏 \\\"下载\\\"\"}");
    EXPECT_EQ(PropMap2JsonStr(map),
              "{\"Upper\":1,\"big\":100311000000,\"files\":[\"a.pak\",\"b\"],\"flag\":true,\"int\":-7,"
              "\"nothing\":null,\"ratio\":0.25,\"text\":\"游戏 \\\"下载\\\"\"}");
}

TEST(ServerTime, ReadToWholeSecondsWithOrWithoutMilliseconds) {
    std::tm noon{};
    noon.tm_year = 2030 - 1900;
    noon.tm_mon = 0;
    noon.tm_mday = 1;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    // mktime reads the fields as local time, so the cases hold in any time zone; tm_isdst -1 lets
    // it decide on daylight saving.
    const int64_t noonMs = static_cast<int64_t>(std::mktime(&noon)) * 1000;
    const int64_t arrival = noonMs - 500;  // 11:59:59.500 local
    struct Case {
        const char* body;
        std::optional<int64_t> difference;
    } cases[] = {
        {"2030-01-01 12:00:00", 500},
        {"2030-01-01 12:00:00 500", 500},
        {"2030-01-01 12:00:00.999", 500},
        {"2030-01-01 11:59:58 250", -1500},
        {"2030-01-01T12:00:00", std::nullopt},
        {"1893499200500", std::nullopt},
        {"", std::nullopt},
        {"error", std::nullopt},
    };
    // A reply of 12:00:00 against arrival at 11:59:59.500 gives +500 ms, with any part after a
    // space or dot ignored; 11:59:58 250 gives 58 − 59.5 s = −1500 ms. The T-separated,
    // epoch-number, empty and "error" bodies give no difference.
    for (const auto& c : cases)
        EXPECT_EQ(ZuSensorsWrap::ServerTimeDifference(c.body, arrival), c.difference) << c.body;
}

TEST_F(InstallerAnalytics, ServerClockMovesLogTimeAndFailuresKeepIt) {
    // The server's clock runs one hour ahead, so the measured difference should come to about 3
    // 600 000 ms.
    server.setServerTimeOffset(std::chrono::hours(1));
    StartInstallTracking(temporaryFolder(), shippedStartupProperties(), kProductionEnvironment);
    ASSERT_TRUE(logFile.waitFor("zu_data_track CorrectTime success", 60s));
    const int64_t measured = ZuSensorsWrap::TimeDifference();
    // The 1.5 s tolerance covers whole-second server times and request latency.
    EXPECT_NEAR(static_cast<double>(measured), 3600000.0, 1500.0);

    TrackClickStartInstall(kUpdateResourceInstall);
    ASSERT_TRUE(FlushInstallTracking(10s));
    const auto records = recordsOf("501480");
    ASSERT_EQ(records.size(), 1u);
    std::smatch logTime;
    ASSERT_TRUE(std::regex_search(records[0], logTime, std::regex("\"logTime\":\"([^\"]+)\"")));
    std::tm fields{};
    ASSERT_TRUE(strptime(logTime[1].str().c_str(), "%Y-%m-%d %H:%M:%S", &fields));
    fields.tm_isdst = -1;
    // logTime includes the hour offset, so parsed back as local time it lies about 3600 s after
    // the test's own clock.
    EXPECT_NEAR(static_cast<double>(std::mktime(&fields) - std::time(nullptr)), 3600.0, 5.0);

    const std::wstring url = platform::utf8ToWide(server.baseUrl() + "/getServerTime/java");
    server.setServerTimeStatus(500);
    // Called directly on the test thread; each failure logs a line and leaves the measured
    // difference as it was, as the last check confirms.
    ZuSensorsWrap::CorrectTime(url);
    EXPECT_TRUE(logFile.waitFor("zu_data_track CorrectTime failed, response code : 500", 0ms));
    server.setServerTimeStatus(200);
    server.setServerTimeText(std::string("not a time"));
    ZuSensorsWrap::CorrectTime(url);
    EXPECT_TRUE(logFile.waitFor("zu_data_track CorrectTime failed to parse time string: not a time", 0ms));
    EXPECT_EQ(ZuSensorsWrap::TimeDifference(), measured);
}

}  // namespace
}  // namespace zu::installer
