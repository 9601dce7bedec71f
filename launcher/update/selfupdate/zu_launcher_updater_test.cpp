/*
 * Drives ZuLauncherUpdater end to end against a local fault-injecting HTTP server that serves two
 * 2 MiB shell-script installers. Each case emits the updater's update, cancel or installLauncher
 * signals and watches what comes back: finished and failure signals, progress reports and tracking
 * events, all gathered by the fixture into vectors. Installing is judged by the exit code of the
 * application's loop and by the record file the script writes, so an exit code equal to the
 * guard's timeout code means the updater never asked to quit. makeUpdater rebuilds the updater
 * between sub-cases, but collected results are cleared by each case itself.
 */
#include "launcher/update/selfupdate/zu_launcher_updater.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QVariantMap>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zu/testing/qt_event_loop.h"

#include "launcher/foundation/file_util.h"
#include "launcher/foundation/testing/planted_name.h"
#include "launcher/tracking/data_track_manager.h"
#include "launcher/update/testing/download_test_support.h"
#include "tools/fault_server/fault_server.h"
#include "zu/testing/qt_paths.h"

namespace zu {
namespace {

namespace fs = std::filesystem;
using testing::makeRule;
using testing::runFor;
using testing::runUntil;
using testserver::FaultRule;

// URL paths the server answers; the two differ only in file name, so a second update writes a
// distinct target.
constexpr const char* kInstallerPath = "/setup/Installer_tid123.exe";
constexpr const char* kOtherInstallerPath = "/setup/Installer_tid456.exe";
// Both served installers are padded to exactly this size, so progress totals and the "2.00" size
// in the events can be checked against it.
constexpr int64_t kInstallerSize = 2 * 1024 * 1024;

// Runs the application's loop until something ends it or `ms` pass (then with `timeoutCode`);
// returns its result.
int execApplication(int ms, int timeoutCode) {
    QTimer guard;
    guard.setSingleShot(true);
    // The guard ends the loop if nothing else does; e.g. install cases expect 0 from the updater,
    // and 7 or 99 only from this guard.
    QObject::connect(&guard, &QTimer::timeout, [timeoutCode] { QCoreApplication::exit(timeoutCode); });
    guard.start(ms);
    return QCoreApplication::exec();
}

// A shell script of `size` bytes that writes its arguments, one a line, into `record`.
std::string installerScript(const fs::path& record, int64_t size) {
    // Writes to a ".part" name and then renames it, so a test polling for `record` only ever sees
    // its complete text.
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".part'\nmv '" +
                         record.string() + ".part' '" + record.string() + "'\nexit 0\n";
    // Padding lines start with '#', so the one cut short below stays a shell comment; the header
    // itself must be shorter than `size`.
    while (int64_t(script.size()) < size)
        script += "# padding padding padding padding padding padding padding\n";
    // Trims to size-1 and ends with a newline, giving exactly `size` bytes; e.g. for 4096 the
    // 4096th byte is '\n'.
    script.resize(size - 1);
    script += '\n';
    return script;
}

// One progressChanged report; `progress` is per mille of completed over total, e.g. 1048576 of
// 2097152 bytes gives 500.
struct Progress {
    int progress;
    qlonglong completed, total, speed;
    int status;
};

struct Event {
    QString id;
    QVariantMap properties;
};

class LauncherUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureCoreApplication("update_launcher_updater_test");
        DataTrackManager::Create();
        // With DirectConnection the lambda runs in whichever thread emits, so m_events is guarded
        // by m_eventMutex; every tracked event is expected to ask for a flush.
        m_trackConnection = QObject::connect(
            DataTrackManager::instance(), &DataTrackManager::trackEvent, DataTrackManager::instance(),
            [this](const QString& id, const QVariantMap& properties, bool flush) {
                EXPECT_TRUE(flush);
                std::lock_guard<std::mutex> lock(m_eventMutex);
                m_events.push_back({id, properties});
            },
            Qt::DirectConnection);

        // Both installers write the same record file, so its mere presence shows that some
        // installer ran.
        m_root = testing::sandboxFolder("www");
        m_record = fs::path(testing::sandboxDir()) / "installer_args.txt";
        // `+ 1` drops the URL path's leading '/': joining an absolute path onto m_root would
        // replace m_root instead of going under it.
        testing::writeFile(m_root / (kInstallerPath + 1), installerScript(m_record, kInstallerSize));
        testing::writeFile(m_root / (kOtherInstallerPath + 1), installerScript(m_record, kInstallerSize));
        m_server = std::make_unique<testserver::FaultServer>(m_root);
        ASSERT_TRUE(m_server->start());

        // The temp folder is not created here; several cases check that a refused request never
        // creates it.
        m_temp = fs::path(testing::sandboxDir()) / "Game" / "temp";
        makeUpdater();
    }

    void TearDown() override {
        // The updater goes first so none of its transfers is still running when the server stops;
        // the free-space query is reset because the no-space case replaces it with one that
        // reports 0.
        m_updater.reset();
        m_server->stop();
        setFreeSpaceQueryForTesting({});
        // The manager outlives this fixture: its signal must not reach the next case's lambda.
        QObject::disconnect(m_trackConnection);
    }

    // Replaces any earlier updater and routes its three result signals into the fixture's vectors;
    // the vectors are not cleared here, so cases that call it again clear them themselves.
    void makeUpdater() {
        m_updater = std::make_unique<ZuLauncherUpdater>(zu::testing::qPath(m_temp));
        ZuLauncherUpdater* u = m_updater.get();
        QObject::connect(u, &ZuLauncherUpdater::finished,
                         [this](const QString& path) { m_finished.push_back(path); });
        QObject::connect(u, &ZuLauncherUpdater::failure, [this](int code, const QString& msg) {
            m_failures.push_back({code, msg});
        });
        QObject::connect(u, &ZuLauncherUpdater::progressChanged,
                         [this](int p, qlonglong c, qlonglong t, qlonglong s, int status) {
                             m_progress.push_back({p, c, t, s, status});
                         });
    }

    // Makes the served files arrive at `bytesPerSecond`.
    void throttle(int64_t bytesPerSecond) {
        // The rule names no path, so it slows every file; cases call clearRules to lift it.
        m_server->addRule(makeRule([&](FaultRule& r) { r.bytesPerSecond = bytesPerSecond; }));
    }

    // Returns a copy taken under the lock, since the tracking signal may append from another
    // thread.
    std::vector<Event> events() {
        std::lock_guard<std::mutex> lock(m_eventMutex);
        return m_events;
    }
    std::vector<Event> eventsNamed(const char* id) {
        std::vector<Event> found;
        for (const Event& e : events()) {
            if (e.id == QLatin1String(id))
                found.push_back(e);
        }
        return found;
    }
    // The "process" values of the milestone events, in order.
    std::vector<int> milestones() {
        std::vector<int> values;
        for (const Event& e : eventsNamed("502554"))
            values.push_back(e.properties.value("process").toInt());
        return values;
    }

    // True once either finished or failure arrived; the wait condition of most cases.
    bool settled() { return !m_finished.empty() || !m_failures.empty(); }

    // The file the updater should write for `urlPath`, e.g. "/setup/Installer_tid123.exe" gives
    // "<temp>/Installer_tid123.exe".
    QString targetOf(const char* urlPath) const {
        return zu::testing::qPath(m_temp) + "/" + fs::path(urlPath).filename().c_str();
    }

    std::unique_ptr<testserver::FaultServer> m_server;
    std::unique_ptr<ZuLauncherUpdater> m_updater;
    fs::path m_root, m_record, m_temp;

    std::vector<QString> m_finished;
    std::vector<std::pair<int, QString>> m_failures;
    std::vector<Progress> m_progress;
    std::mutex m_eventMutex;
    std::vector<Event> m_events;
    QMetaObject::Connection m_trackConnection;
};

TEST_F(LauncherUpdaterTest, DownloadsTheInstallerStartsItWithOverrideAndQuits) {
    // At 8 MiB/s the 2 MiB file takes about a quarter second, long enough for several progress
    // reports and milestones.
    throttle(8 * 1024 * 1024);
    emit m_updater->update(QString::fromStdString(m_server->url(kInstallerPath)));
    ASSERT_TRUE(runUntil([&] { return settled(); }));
    // Lets late signals arrive, so a second finished or an extra event would show in the checks
    // below.
    runFor(100);

    const QString target = targetOf(kInstallerPath);
    ASSERT_EQ(m_finished, std::vector<QString>{target});
    EXPECT_TRUE(m_failures.empty());
    EXPECT_EQ(testing::readFile(target.toStdString()), testing::readFile(m_root / (kInstallerPath + 1)));

    // Every report is consistent and says "downloading"; the last one is the whole file.
    ASSERT_FALSE(m_progress.empty());
    for (const Progress& p : m_progress) {
        EXPECT_EQ(p.status, 1);
        EXPECT_EQ(p.total, kInstallerSize);
        EXPECT_EQ(p.progress, p.completed * 1000 / p.total);
    }
    // 1000 only when completed equals total.
    EXPECT_EQ(m_progress.back().progress, 1000);

    // Start first, result last; the milestones rise one per report and end at 100.
    const std::vector<Event> all = events();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all.front().id, "502553");
    EXPECT_TRUE(all.front().properties.isEmpty());
    EXPECT_EQ(all.back().id, "502555");
    const QVariantMap result = all.back().properties;
    EXPECT_EQ(result.value("result").userType(), QMetaType::Int);
    EXPECT_EQ(result.value("result").toInt(), 1);
    // The 2097152-byte file is reported as "2.00".
    EXPECT_EQ(result.value("total_size").toString(), "2.00");
    EXPECT_EQ(result.value("fail_reason").toString(), "");
    bool isNumber = false;
    result.value("total_second").toString().toLongLong(&isNumber);
    EXPECT_TRUE(isNumber);
    const std::vector<int> reached = milestones();
    ASSERT_FALSE(reached.empty());
    EXPECT_EQ(reached.back(), 100);
    // Sorted with no equal neighbours means the milestones rise strictly.
    EXPECT_TRUE(std::is_sorted(reached.begin(), reached.end()));
    EXPECT_EQ(std::adjacent_find(reached.begin(), reached.end()), reached.end());
    for (const Event& e : eventsNamed("502554")) {
        EXPECT_EQ(e.properties.value("total_size").toString(), "2.00");
        EXPECT_FALSE(e.properties.contains("download_type"));
        EXPECT_EQ(e.properties.value("speed").userType(), QMetaType::LongLong);
    }

    // Started with "-override"; the launcher is asked to quit with 0.
    emit m_updater->installLauncher(target);
    // 0 comes from the updater asking to quit; 99 would mean the 15 s guard ended the loop.
    EXPECT_EQ(execApplication(15000, 99), 0);
    // The script renames its record into place, so once it exists its whole argument list is
    // written.
    ASSERT_TRUE(runUntil([&] { return fs::exists(m_record); }));
    EXPECT_EQ(testing::readFile(m_record), "-override\n");
}

TEST_F(LauncherUpdaterTest, UnusableAddressesFailWithInvalidParamAndDoNothing) {
    const std::string base = m_server->baseUrl();
    // Empty, a folder with no file name, a parent step and a backslash-separated parent step; each
    // must be refused before any request is made.
    const QString urls[] = {"", QString::fromStdString(base + "/setup/"),
                            QString::fromStdString(base + "/setup/.."),
                            QString::fromStdString(base + "/setup/a\\..\\b.exe")};
    for (const QString& url : urls) {
        SCOPED_TRACE(url.toStdString());
        // Cleared per URL so front() is this URL's own failure.
        m_failures.clear();
        emit m_updater->update(url);
        ASSERT_TRUE(runUntil([&] { return !m_failures.empty(); }));
        EXPECT_EQ(m_failures.front(), std::make_pair(-1, QString("invalid param")));
    }
    runFor(100);
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(m_finished.empty());
    EXPECT_TRUE(m_progress.empty());
    // No request reached the server and the temp folder was never created.
    EXPECT_TRUE(m_server->log().snapshot().empty());
    EXPECT_FALSE(fs::exists(m_temp));
}

TEST(LauncherInstallerAddress, OnlyHttpsOrLoopbackIsTrusted) {
    const struct {
        const char* url;
        bool trusted;
    } cases[] = {
        {"https://cdn.example.com/setup/Installer_tid1.exe", true},
        {"HTTPS://cdn.example.com/Installer.exe", true},
        {"https://192.0.2.1:8443/Installer.exe", true},
        {"http://127.0.0.1:8080/setup/Installer.exe", true},
        {"http://127.255.0.9/Installer.exe", true},
        {"http://127.1/Installer.exe", true},
        {"http://0x7f000001/Installer.exe", true},
        {"http://[::1]:8080/Installer.exe", true},
        {"http://[::ffff:127.0.0.1]/Installer.exe", true},
        {"http://LocalHost:8080/Installer.exe", true},
        {"HTTP://localhost/Installer.exe", true},
        {"http://setup.localhost:8080/Installer.exe", true},
        {"http://cdn.example.com/setup/Installer.exe", false},
        {"http://192.0.2.1/Installer.exe", false},
        {"http://128.0.0.1/Installer.exe", false},
        {"http://[::2]/Installer.exe", false},
        {"http://0.0.0.0/Installer.exe", false},
        // The host decides, not what the text starts with or holds elsewhere.
        {"http://127.0.0.1.example.com/Installer.exe", false},
        {"http://localhost.example.com/Installer.exe", false},
        {"http://127.0.0.1@cdn.example.com/Installer.exe", false},
        {"http://cdn.example.com/127.0.0.1/Installer.exe", false},
        {"http://cdn.example.com/?https://x/Installer.exe", false},
        {"ftp://127.0.0.1/Installer.exe", false},
        {"file:///tmp/Installer.exe", false},
        {"127.0.0.1/Installer.exe", false},
        {"//127.0.0.1/Installer.exe", false},
        {"Installer.exe", false},
    };
    for (const auto& c : cases) {
        QString why;
        EXPECT_EQ(ZuLauncherUpdater::isTrustedInstallerAddress(c.url, &why), c.trusted) << c.url;
        // `why` is filled exactly when the address is refused, and left empty when it is accepted.
        EXPECT_EQ(why.isEmpty(), c.trusted) << c.url << ": " << why.toStdString();
    }
}

// Listens on this machine's first non-loopback IPv4 address, when it has one: a transfer to it
// would connect here, so an empty queue shows that none was tried.
class OutsideListener {
public:
    // Takes the first IPv4 interface that is up and not loopback; if socket, bind, listen or
    // getsockname fails, the socket is closed and the next interface is tried; with none, m_fd
    // stays -1 and the base stays empty.
    OutsideListener() {
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0)
            return;
        for (ifaddrs* a = list; a && m_fd < 0; a = a->ifa_next) {
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_LOOPBACK) ||
                !(a->ifa_flags & IFF_UP))
                continue;
            sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            // Port 0 lets the system pick a free port; getsockname then reads it back for the URL.
            address.sin_port = 0;
            // Non-blocking so accept4 in connected() returns at once when nothing is queued.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            socklen_t size = sizeof address;
            if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                ::listen(fd, 4) == 0 &&
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
                char text[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
                m_base = "http://" + std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
                m_fd = fd;
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
        ::freeifaddrs(list);
    }
    ~OutsideListener() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OutsideListener(const OutsideListener&) = delete;
    OutsideListener& operator=(const OutsideListener&) = delete;

    // "http://ADDRESS:PORT", or "" when the machine has no such address.
    const std::string& baseUrl() const { return m_base; }
    bool connected() const {
        // Takes one queued connection, if any, and closes it; a later call returns false unless
        // another connection arrived.
        const int fd = m_fd < 0 ? -1 : ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    }

private:
    int m_fd = -1;
    std::string m_base;
};

TEST_F(LauncherUpdaterTest, PlainHttpFromAnotherHostFailsAtOnceAndStartsNothing) {
    const OutsideListener outside;
    // A documentation address, and this machine's own outside address when it has one.
    std::vector<std::string> urls{std::string("http://192.0.2.1") + kInstallerPath};
    if (!outside.baseUrl().empty())
        urls.push_back(outside.baseUrl() + kInstallerPath);
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        // A new updater per URL and the vectors and events cleared, so each URL's counts start
        // from zero.
        makeUpdater();
        m_failures.clear();
        m_progress.clear();
        {
            std::lock_guard<std::mutex> lock(m_eventMutex);
            m_events.clear();
        }
        emit m_updater->update(QString::fromStdString(url));
        ASSERT_TRUE(runUntil([&] { return settled(); }));
        runFor(50);
        // Nothing reached the listener: the address was refused before any connection was tried.
        EXPECT_FALSE(outside.connected());
        EXPECT_TRUE(m_finished.empty());
        ASSERT_EQ(m_failures.size(), 1u);
        EXPECT_EQ(m_failures[0], std::make_pair(-1, QString("启动器更新失败，请重试。")));
        EXPECT_TRUE(m_progress.empty());
        EXPECT_EQ(eventsNamed("502553").size(), 1u);
        const auto results = eventsNamed("502555");
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].properties.value("result").toInt(), -1);
        EXPECT_FALSE(results[0].properties.value("fail_reason").toString().isEmpty());
        EXPECT_FALSE(fs::exists(m_temp));

        emit m_updater->installLauncher(targetOf(kInstallerPath));
        // The guard's 7 shows the updater did not quit, and no record shows no installer ran, as
        // nothing was downloaded.
        EXPECT_EQ(execApplication(300, 7), 7);
        EXPECT_FALSE(fs::exists(m_record));
    }
}

TEST_F(LauncherUpdaterTest, LoopbackInstallerIsFetchedDirectlyWhateverProxyIsSet) {
    // A proxy address where nothing listens: a transfer through it fails. The sandbox puts
    // the environment back after the case.
    ::setenv("http_proxy", "http://127.0.0.1:1", 1);
    ::setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    std::string byName = m_server->url(kInstallerPath);
    byName.replace(byName.find("127.0.0.1"), 9, "localhost");
    for (const std::string& url : {m_server->url(kInstallerPath), byName}) {
        SCOPED_TRACE(url);
        makeUpdater();
        m_finished.clear();
        m_failures.clear();
        emit m_updater->update(QString::fromStdString(url));
        ASSERT_TRUE(runUntil([&] { return settled(); }));
        EXPECT_TRUE(m_failures.empty());
        ASSERT_EQ(m_finished.size(), 1u);
        EXPECT_EQ(testing::readFile(m_finished[0].toStdString()),
                  testing::readFile(m_root / (kInstallerPath + 1)));
    }
}

TEST_F(LauncherUpdaterTest, DownloadErrorsGiveTheirCodesMessageAndTheReasonOnlyInTheEvent) {
    // Only /setup/missing.exe answers 404; the installer paths are served normally.
    m_server->addRule(makeRule([](FaultRule& r) {
        r.path = "/setup/missing.exe";
        r.status = 404;
    }));
    // A regular file where the third case needs a folder, so creating "blocked/temp" fails.
    testing::writeFile(fs::path(testing::sandboxDir()) / "blocked", "a file where a folder is expected");
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string path;
        fs::path temp;
        int code;
        QString message;
        bool emptyReason;
    } cases[] = {
        {"no space",
         [] { setFreeSpaceQueryForTesting([](const fs::path&) { return std::optional<uint64_t>(0); }); },
         kInstallerPath, m_temp, -11, "磁盘空间不足。", true},
        {"not found", [] { setFreeSpaceQueryForTesting({}); }, "/setup/missing.exe", m_temp, -1,
         "网络错误，请重试。", false},
        {"temporary folder blocked", [] {}, kInstallerPath,
         fs::path(testing::sandboxDir()) / "blocked" / "temp", -10, "文件写入失败，请检查磁盘权限。", true},
    };
    // Cases run in order: the second resets the free-space query the first set to 0, and the third
    // relies on that reset.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // Set before makeUpdater, which reads m_temp.
        m_temp = c.temp;
        makeUpdater();
        m_failures.clear();
        m_finished.clear();
        {
            std::lock_guard<std::mutex> lock(m_eventMutex);
            m_events.clear();
        }
        emit m_updater->update(QString::fromStdString(m_server->url(c.path)));
        ASSERT_TRUE(runUntil([&] { return settled(); }));
        runFor(50);
        EXPECT_TRUE(m_finished.empty());
        ASSERT_EQ(m_failures.size(), 1u);
        EXPECT_EQ(m_failures[0], std::make_pair(c.code, c.message));
        const auto results = eventsNamed("502555");
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].properties.value("result").toInt(), -1);
        // Only the network error carries a reason text; the two disk cases leave it empty.
        EXPECT_EQ(results[0].properties.value("fail_reason").toString().isEmpty(), c.emptyReason)
            << results[0].properties.value("fail_reason").toString().toStdString();
    }
}

// The installer and its progress record lie in the installation's temp folder, which every
// account may write: a name planted at either is never written through or waited on. The run
// ends with the whole installer or with the write text.
TEST_F(LauncherUpdaterTest, NamesPlantedAtTheInstallerOrItsRecordAreNeverFollowedOrWaitedOn) {
    // The served installer's bytes, compared with what ends up at the target.
    const std::string installer = testing::readFile(m_root / (kInstallerPath + 1));
    const fs::path target = m_temp / fs::path(kInstallerPath).filename();
    // "" plants at the installer itself, ".dwn" at the partial-download file next to it.
    for (const char* suffix : {"", ".dwn"}) {
        for (const testing::PlantCase& c : testing::kPlantCases) {
            SCOPED_TRACE(std::string(c.name) + " at the installer" + suffix);
            // A fresh temp folder per case, so an earlier case's download cannot satisfy this one.
            fs::remove_all(m_temp);
            fs::path at = target;
            at += suffix;
            // Plants c.what at `at`, with save.txt as the file outside the temp folder that
            // outsideKept() checks below.
            const testing::PlantedName planted(c.what, at, fs::path(testing::sandboxDir()) / "save.txt");
            makeUpdater();
            m_finished.clear();
            m_failures.clear();
            emit m_updater->update(QString::fromStdString(m_server->url(kInstallerPath)));
            ASSERT_TRUE(runUntil([&] { return settled(); }));
            // Either outcome passes: a whole regular installer at the target, or the write failure
            // -10 with its message.
            if (m_failures.empty()) {
                EXPECT_EQ(m_finished, std::vector<QString>{targetOf(kInstallerPath)});
                EXPECT_TRUE(testing::regularFileBytes(target) == installer);
            } else {
                EXPECT_EQ(m_failures[0], std::make_pair(-10, QString("文件写入失败，请检查磁盘权限。")));
            }
            EXPECT_TRUE(planted.outsideKept());
        }
    }
}

TEST_F(LauncherUpdaterTest, CancelReportsWhereItStoodAndALaterUpdateResumes) {
    // At 512 KiB/s the 2 MiB transfer lasts about four seconds, leaving time to cancel once 100000
    // bytes are in.
    throttle(512 * 1024);
    const QString url = QString::fromStdString(m_server->url(kInstallerPath));
    emit m_updater->update(url);
    ASSERT_TRUE(runUntil([&] { return !m_progress.empty() && m_progress.back().completed > 100000; }));
    emit m_updater->cancel();
    // Gives the pause report time to arrive before it is read as the last one.
    runFor(300);
    // The pause report is the last one.
    const Progress paused = m_progress.back();
    // A pause is reported as speed 0 with the bytes so far, and sends no result event.
    EXPECT_EQ(paused.speed, 0);
    EXPECT_GT(paused.completed, 0);
    EXPECT_EQ(paused.total, kInstallerSize);
    EXPECT_EQ(paused.progress, paused.completed * 1000 / paused.total);
    EXPECT_EQ(paused.status, 1);
    EXPECT_TRUE(m_finished.empty());
    EXPECT_TRUE(m_failures.empty());
    EXPECT_TRUE(eventsNamed("502555").empty());

    // The partial installer is never started.
    emit m_updater->installLauncher(targetOf(kInstallerPath));
    // The guard's 7 shows the updater refused the partial file.
    EXPECT_EQ(execApplication(500, 7), 7);
    EXPECT_FALSE(fs::exists(m_record));

    // Lifts the throttle and empties the request log, so only the second run's requests are
    // inspected.
    m_server->clearRules();
    m_server->log().clear();
    emit m_updater->update(url);
    ASSERT_TRUE(runUntil([&] { return settled(); }));
    ASSERT_EQ(m_finished.size(), 1u);
    EXPECT_EQ(testing::readFile(m_finished[0].toStdString()),
              testing::readFile(m_root / (kInstallerPath + 1)));
    bool resumed = false;
    for (const auto& record : m_server->requestsFor(kInstallerPath)) {
        // A GET whose Range does not begin with "bytes=0-" asked only for the rest, e.g.
        // "bytes=131072-".
        if (record.method == "GET" && !record.range.empty() && record.range.rfind("bytes=0-", 0) != 0)
            resumed = true;
    }
    EXPECT_TRUE(resumed);
}

TEST_F(LauncherUpdaterTest, ASecondUpdateReplacesTheRunningDownloadAndStartsItsMilestonesAfresh) {
    // At 1 MiB/s, 300000 bytes is about 14% of the file, by which point a milestone of at least 5
    // is expected.
    throttle(1024 * 1024);
    emit m_updater->update(QString::fromStdString(m_server->url(kInstallerPath)));
    ASSERT_TRUE(runUntil([&] { return !milestones().empty() && m_progress.back().completed > 300000; }));
    const size_t firstMilestones = milestones().size();
    EXPECT_GE(milestones().back(), 5);

    // Lifts the throttle so the replacing download ends quickly.
    m_server->clearRules();
    emit m_updater->update(QString::fromStdString(m_server->url(kOtherInstallerPath)));
    ASSERT_TRUE(runUntil([&] { return settled(); }));
    runFor(300);

    ASSERT_EQ(m_finished, std::vector<QString>{targetOf(kOtherInstallerPath)});
    EXPECT_TRUE(m_failures.empty());
    // Two starts but one result: the replaced download sends none.
    EXPECT_EQ(eventsNamed("502553").size(), 2u);
    EXPECT_EQ(eventsNamed("502555").size(), 1u);
    const std::vector<int> all = milestones();
    ASSERT_GT(all.size(), firstMilestones);
    EXPECT_EQ(all.back(), 100);
    // The first download may pass another milestone before the replacement reaches its thread;
    // from the second start event on, the milestones count afresh.
    const std::vector<Event> recorded = events();
    std::vector<int> afterSecondStart;
    int starts = 0;
    for (const Event& e : recorded) {
        if (e.id == QLatin1String("502553"))
            ++starts;
        if (starts == 2 && e.id == QLatin1String("502554"))
            afterSecondStart.push_back(e.properties.value("process").toInt());
    }
    ASSERT_FALSE(afterSecondStart.empty());
    EXPECT_EQ(afterSecondStart.front(), 1);  // the second download's first milestone
    EXPECT_EQ(afterSecondStart.back(), 100);
    // The first download's partial data stays for a later resume.
    EXPECT_TRUE(fs::exists(targetOf(kInstallerPath).toStdString() + ".dwn"));
}

TEST_F(LauncherUpdaterTest, InstallLauncherWithoutACompleteDownloadStartsNothingAndStays) {
    // A 4096-byte installer at the target name that this updater never downloaded; install must
    // still refuse it.
    testing::writeFile(m_temp / "Installer_tid123.exe", installerScript(m_record, 4096));
    const QString paths[] = {zu::testing::qPath(m_temp / "absent.exe"),
                             zu::testing::qPath(m_temp / "Installer_tid123.exe"), ""};
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        emit m_updater->installLauncher(path);
        // Each path waits 300 ms; 7 means the guard, not the updater, ended the loop.
        EXPECT_EQ(execApplication(300, 7), 7);
    }
    // Gives any late-started script time to write its record before the check.
    runFor(200);
    EXPECT_FALSE(fs::exists(m_record));
}

TEST_F(LauncherUpdaterTest, InstallerChangedAfterItsDownloadIsNotStarted) {
    emit m_updater->update(QString::fromStdString(m_server->url(kInstallerPath)));
    ASSERT_TRUE(runUntil([&] { return settled(); }));
    ASSERT_EQ(m_finished.size(), 1u);
    const QString target = targetOf(kInstallerPath);
    {
        // One appended byte changes the file after finished was reported; install must notice and
        // refuse it.
        std::ofstream grown(target.toStdString(), std::ios::app | std::ios::binary);
        grown << "x";
    }
    emit m_updater->installLauncher(target);
    EXPECT_EQ(execApplication(300, 7), 7);
    runFor(200);
    EXPECT_FALSE(fs::exists(m_record));
}

TEST_F(LauncherUpdaterTest, DestroyedDuringADownloadEndsCleanly) {
    // At 256 KiB/s the download lasts about eight seconds, so the reset lands mid-transfer.
    throttle(256 * 1024);
    emit m_updater->update(QString::fromStdString(m_server->url(kInstallerPath)));
    ASSERT_TRUE(runUntil([&] { return !m_progress.empty(); }));
    m_updater.reset();
    // Events run for 300 ms after destruction, so a late finished, failure or result event would
    // be caught.
    runFor(300);
    EXPECT_TRUE(m_finished.empty());
    EXPECT_TRUE(m_failures.empty());
    EXPECT_TRUE(eventsNamed("502555").empty());
}

}  // namespace
}  // namespace zu
