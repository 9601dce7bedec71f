#include "uninstaller/zu_uninstall_worker.h"

#include "launcher/foundation/testing/full_disk.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "uninstaller/self_remover.h"
#include "uninstaller/testing/child_program.h"
#include "uninstaller/testing/installation_fixture.h"
#include "uninstaller/zu_uninstaller.h"
#include "zu/testing/deadline.h"
#include "zu/testing/files.h"
#include "zu/testing/mount_namespace.h"
#include "zu/testing/qt_event_loop.h"
#include "zu/testing/qt_paths.h"
#include "zu/testing/sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace zu {
namespace {
namespace fs = std::filesystem;
using testing::InstallationFixture;
using ::testing::IsEmpty;

struct Report {
    int progress, deleted, total;
    QString name;
    int status;
};

// Qt messages of the run, so failed removals can be seen in the log.
std::mutex g_logMutex;
QStringList g_log;
void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.append(message);
}

class UninstallWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        zu::testing::ensureCoreApplication("uninstaller_test");
        // A folder of its own, so no case sees what an earlier one left in a shared sandbox.
        sandbox = fs::path(zu::testing::sandboxDir()) /
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        install = sandbox / "games" / "MistharborTales";
        qInstallMessageHandler(recordMessage);
    }
    void TearDown() override { qInstallMessageHandler(nullptr); }

    // The environment of an uninstaller placed in `root`/Launcher.
    UninstallEnvironment environmentAt(const fs::path& root) const {
        UninstallEnvironment environment = UninstallEnvironment::current();
        environment.programDir = zu::testing::qPath(root / "Launcher");
        environment.programFile = zu::testing::qPath(root / "Launcher/uninstall.exe");
        return environment;
    }

    // Runs the worker on this thread and returns its reports; `error` receives an error's text.
    std::vector<Report> run(ZuUninstallWorker& worker, QString* error = nullptr) {
        std::vector<Report> reports;
        QObject::connect(&worker, &ZuUninstallWorker::onProgress, [&](int p, int d, int t, QString n, int s) {
            reports.push_back({p, d, t, n, s});
        });
        QObject::connect(&worker, &ZuUninstallWorker::error, [&](QString message) {
            if (error)
                *error = message;
        });
        worker.uninstall();
        return reports;
    }

    // Runs a worker of the uninstaller in `root`/Launcher with the shipped names; returns whether
    // it finished; `error` receives an error's text.
    bool runsToItsEnd(const fs::path& root, QString* error = nullptr) {
        ZuUninstallWorker worker(environmentAt(root));
        worker.setNames(shippedNames());
        bool finished = false;
        QObject::connect(&worker, &ZuUninstallWorker::finish, [&] { finished = true; });
        run(worker, error);
        return finished;
    }

    static GameNames shippedNames() {
        const testing::InstalledGame game;
        const auto t = [](const std::string& s) { return QString::fromStdString(s); };
        return {t(game.appName), t(game.appNameEn), t(game.gameAppCode), t(game.gameCompanyName),
                t(game.gameProductName)};
    }

    // What a run leaves to the clean-up script: nothing but the running program, which stays as
    // it would on Windows where it is in use, the removal marker and their folder.
    static std::vector<std::string> leftBehind(const InstallationFixture& fixture) {
        std::vector<std::string> left = fixture.leftovers();
        const std::string program = "file " + (fixture.launcherDir() / "uninstall.exe").string();
        EXPECT_EQ(std::count(left.begin(), left.end(), program), 1) << "the running program stays";
        for (const std::string& kept :
             {program, "file " + (fixture.launcherDir() / ".uninstall_pending").string(),
              "file " + fixture.launcherDir().string()})
            left.erase(std::remove(left.begin(), left.end(), kept), left.end());
        return left;
    }

    // Runs the uninstall.exe of `launcherDir` to its end; returns its exit code (-1 when it was
    // killed or did not end) and its output in `output`.
    static int runUninstaller(const fs::path& launcherDir, std::vector<std::string> arguments,
                              std::string& output) {
        platform::StartOptions options = testing::childProgram((launcherDir / "uninstall.exe").string(),
                                                               std::move(arguments), launcherDir.string());
        options.captureOutput = true;
        auto process = platform::ChildProcess::start(options);
        if (!process)
            return -1;
        while (process->readOutput(output, std::chrono::seconds(30)) ==
               platform::ChildProcess::ReadResult::Data) {
        }
        if (!process->waitForExit(std::chrono::seconds(30)))
            return -1;
        return process->exitCode().value_or(-1);
    }

    // Writes the clean-up script that the uninstaller in `root`/Launcher leaves, for process
    // `pid`; returns its path.
    fs::path writeCleanUpScript(const fs::path& root, qint64 pid) const {
        const fs::path script = sandbox / "cleanup.sh";
        const QString rootText = zu::testing::qPath(root);
        const ZuUninstallWorker worker(environmentAt(root));
        zu::testing::writeFile(
            script,
            SelfRemover::shellScriptText(rootText, worker.filesLeftForCleanUp(rootText), pid).toStdString());
        return script;
    }

    // Runs the clean-up script for `root` to its end, as it runs once the uninstaller has ended.
    void runCleanUpScript(const fs::path& root) const {
        // Process 0 has no /proc entry: the script does not wait.
        const fs::path script = writeCleanUpScript(root, 0);
        auto process = platform::ChildProcess::start(testing::childProgram("/bin/sh", {script.string()}));
        ASSERT_TRUE(process);
        ASSERT_TRUE(process->waitForExit(zu::testing::kLongWait));
    }

    static QStringList log() {
        std::lock_guard<std::mutex> lock(g_logMutex);
        return g_log;
    }

    fs::path sandbox, install;
};

TEST_F(UninstallWorkerTest, NineEntriesReportEveryNinthOfTheDeletion) {
    InstallationFixture fixture(install);
    fixture.registerUninstallEntry(install);
    for (const char* file :
         {"Launcher/uninstall.exe", "Launcher/Launcher.exe", "Client/a", "Client/b", "Client/c", "temp/d"})
        zu::testing::writeFile(install / file, "x");
    zu::testing::writeFile(install / ".hidden", "not counted");
    ASSERT_EQ(fixture.visibleEntryCount(), 9);

    ZuUninstallWorker worker(environmentAt(install));
    worker.setNames(shippedNames());
    const std::vector<Report> reports = run(worker);

    ASSERT_EQ(reports.size(), 4u + 9u + 1u);
    const auto fixed = [&](size_t i, int p, int d, int t, int s) {
        EXPECT_EQ(reports[i].progress, p) << i;
        EXPECT_EQ(reports[i].deleted, d) << i;
        EXPECT_EQ(reports[i].total, t) << i;
        EXPECT_EQ(reports[i].status, s) << i;
        EXPECT_EQ(reports[i].name, "") << i;
    };
    fixed(0, 0, 0, 0, 1);
    fixed(1, 0, 0, 9, 2);
    fixed(2, 50, 0, 9, 2);
    fixed(3, 100, 0, 9, 2);
    QStringList names;
    for (int i = 1; i <= 9; ++i) {
        const Report& r = reports[3 + i];
        EXPECT_EQ(r.progress, 100 + i * 100);
        EXPECT_EQ(r.deleted, i);
        EXPECT_EQ(r.total, 9);
        EXPECT_EQ(r.status, 3);
        names.append(r.name);
    }
    names.sort();
    EXPECT_EQ(names, QStringList({"Client", "Launcher", "Launcher.exe", "a", "b", "c", "d", "temp",
                                  "uninstall.exe"}));
    fixed(13, 1000, 9, 9, 3);
    EXPECT_EQ(worker.verifiedRoot(), zu::testing::qPath(install));
    EXPECT_FALSE(fs::exists(install / ".hidden")) << "hidden entries go in a pass without reports";
    EXPECT_TRUE(fs::exists(install));
}

TEST_F(UninstallWorkerTest, NoEntriesReportOnlyTheFixedValues) {
    fs::create_directories(install);
    ZuUninstallWorker worker(environmentAt(install));
    std::vector<Report> reports;
    QObject::connect(&worker, &ZuUninstallWorker::onProgress, [&](int p, int d, int t, QString n, int s) {
        reports.push_back({p, d, t, n, s});
    });
    bool finished = false;
    QObject::connect(&worker, &ZuUninstallWorker::finish, [&] { finished = true; });
    worker.removeInstallation(zu::testing::qPath(install));
    ASSERT_EQ(reports.size(), 4u);
    const int expected[][4] = {{0, 0, 0, 2}, {50, 0, 0, 2}, {100, 0, 0, 2}, {1000, 0, 0, 3}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(reports[i].progress, expected[i][0]) << i;
        EXPECT_EQ(reports[i].deleted, expected[i][1]) << i;
        EXPECT_EQ(reports[i].total, expected[i][2]) << i;
        EXPECT_EQ(reports[i].status, expected[i][3]) << i;
    }
    EXPECT_TRUE(finished);

    // Entries that appear after the count: progress stops at 1000 and nothing divides by zero.
    reports.clear();
    ZuUninstallWorker late(environmentAt(install));
    QObject::connect(&late, &ZuUninstallWorker::onProgress, [&](int p, int d, int t, QString n, int s) {
        reports.push_back({p, d, t, n, s});
        if (s == 2 && p == 100)
            zu::testing::writeFile(install / "late.txt", "appeared");
    });
    late.removeInstallation(zu::testing::qPath(install));
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_EQ(reports[3].name, "late.txt");
    EXPECT_EQ(reports[3].progress, 1000);
    EXPECT_EQ(reports[3].deleted, 1);
    EXPECT_EQ(reports[3].total, 0);
}

// Everything the installer, the launcher and the game created is gone; what belongs to others
// stays: another game's LocalLow folder, other uninstall entries, other keys of the
// organisation, a sibling installation.
TEST_F(UninstallWorkerTest, RemovesTheInstallationAndLeavesEverythingElse) {
    // Names the installer can write here but Windows would refuse: a quote and a backslash.
    for (const fs::path& root :
         {install, sandbox / "games" / "雾港 custom folder", sandbox / "games" / "say \"hi\" back\\slash"}) {
        InstallationFixture fixture(root);
        fixture.install();
        fixture.plantSentinels();
        ASSERT_THAT(fixture.damagedSentinels(), IsEmpty());
        ASSERT_GT(fixture.leftovers().size(), 20u);

        ZuUninstallWorker worker(environmentAt(root));
        worker.setNames(shippedNames());
        QString error;
        const std::vector<Report> reports = run(worker, &error);
        EXPECT_EQ(error, "");
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().progress, 1000);
        EXPECT_EQ(reports.back().deleted, reports.back().total);

        EXPECT_THAT(leftBehind(fixture), IsEmpty()) << root;
        EXPECT_THAT(fixture.damagedSentinels(), IsEmpty()) << root;
        EXPECT_TRUE(fs::exists(InstallationFixture::home() / "AppData/LocalLow/vostra"))
            << "the company's folder holds another game";
    }
}

// Names that are empty or not one component remove nothing beyond their own targets.
TEST_F(UninstallWorkerTest, BadNamesNeverWidenTheRemoval) {
    for (const QString& bad : {QString(), QStringLiteral(".."), QStringLiteral("a/b")}) {
        InstallationFixture fixture(install);
        fixture.install();
        fixture.plantSentinels();
        GameNames names = shippedNames();
        names.appName = bad;
        names.gameCompanyName = bad;
        names.gameProductName = bad;
        names.gameAppCode = bad;
        ZuUninstallWorker worker(environmentAt(install));
        worker.setNames(names);
        run(worker);
        EXPECT_THAT(fixture.damagedSentinels(), IsEmpty()) << bad.toStdString();
        const platform::Registry registry = platform::Registry::fromEnvironment();
        EXPECT_TRUE(registry.keyExists(platform::RegistryHive::CurrentUser, "Software\\VyGame"));
        EXPECT_TRUE(registry.keyExists(platform::RegistryHive::CurrentUser, "Software\\Morvel"));
        EXPECT_TRUE(fs::exists(InstallationFixture::programsMenu()));
        EXPECT_TRUE(fs::exists(InstallationFixture::home() / "AppData/LocalLow/Unity"));
        EXPECT_FALSE(fs::exists(install / "Client")) << "the checked installation itself goes";
    }

    // Without an English name there is no entry to check the root against: nothing is removed.
    fs::remove_all(install);
    InstallationFixture fixture(install);
    fixture.install();
    GameNames names = shippedNames();
    names.appNameEn = "";
    ZuUninstallWorker worker(environmentAt(install));
    worker.setNames(names);
    QString error;
    run(worker, &error);
    EXPECT_EQ(error, ZuUninstallWorker::refusalMessage());
    EXPECT_TRUE(fs::exists(install / "Client/MistharborTales.exe"));
    EXPECT_EQ(worker.verifiedRoot(), "");
}

// A root that fails its checks (here the home folder, registered as the install folder)
// ends the run with an error before anything is removed.
TEST_F(UninstallWorkerTest, RefusedRootRemovesNothing) {
    const fs::path home = InstallationFixture::home();
    InstallationFixture fixture(home);
    fixture.install();
    zu::testing::writeFile(home / "Documents/letter.txt", "mine");
    ZuUninstallWorker worker(environmentAt(home));
    worker.setNames(shippedNames());
    QString error;
    const std::vector<Report> reports = run(worker, &error);
    EXPECT_EQ(error, ZuUninstallWorker::refusalMessage());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, 1);
    EXPECT_EQ(zu::testing::readFile(home / "Documents/letter.txt"), "mine");
    EXPECT_TRUE(fs::exists(home / "Client/MistharborTales.exe"));
    EXPECT_TRUE(platform::Registry::fromEnvironment().keyExists(platform::RegistryHive::CurrentUser,
                                                                fixture.uninstallKey()));
    EXPECT_TRUE(log().join('\n').contains("home folder"));
}

// Links inside the installation are removed as links; what they point to stays.
TEST_F(UninstallWorkerTest, LinksOutOfTheTreeAreRemovedNotFollowed) {
    InstallationFixture fixture(install);
    fixture.install();
    const fs::path outside = sandbox / "outside";
    zu::testing::writeFile(outside / "precious/data.txt", "keep");
    fs::create_directory_symlink(outside / "precious", install / "Client/linked folder");
    fs::create_symlink(outside / "precious/data.txt", install / "Client/linked file");
    fs::create_symlink(sandbox / "nowhere", install / "Client/broken link");
    ZuUninstallWorker worker(environmentAt(install));
    worker.setNames(shippedNames());
    run(worker);
    EXPECT_THAT(leftBehind(fixture), IsEmpty());
    EXPECT_EQ(zu::testing::readFile(outside / "precious/data.txt"), "keep");
}

// Hidden entries go in a last pass, and with them the folders that hold only them; the reports
// still count the visible entries alone.
TEST_F(UninstallWorkerTest, FoldersHoldingOnlyHiddenEntriesGoInALastPass) {
    InstallationFixture fixture(install);
    fixture.install();
    zu::testing::writeFile(install / "Client/Cache/.lock", "held");
    ZuUninstallWorker worker(environmentAt(install));
    worker.setNames(shippedNames());
    bool finished = false;
    QObject::connect(&worker, &ZuUninstallWorker::finish, [&] { finished = true; });
    const std::vector<Report> reports = run(worker);
    EXPECT_TRUE(finished);
    EXPECT_EQ(reports.back().deleted, reports.back().total);
    EXPECT_THAT(leftBehind(fixture), IsEmpty());
}

// A file that cannot be deleted, hidden or not, ends the run with an error naming the folder;
// the uninstaller stays with the uninstall entry, or with the removal mark when an earlier run
// already took the entry, and once the file can go a second run finishes.
TEST_F(UninstallWorkerTest, FileThatCannotGoKeepsTheEntryForASecondRun) {
    struct Case {
        const char* held;
        bool entryGone;  // an earlier run finished: this one only takes the leftovers
    };
    const Case cases[] = {
        {"Launcher/Launcher.exe", false}, {"Client/.keep", false}, {".cfg/a", false}, {"Client/.keep", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.held) + (c.entryGone ? ", entry gone" : ""));
        fs::remove_all(sandbox);
        InstallationFixture fixture(install);
        fixture.install();
        if (c.entryGone) {
            ASSERT_TRUE(runsToItsEnd(install));
        }
        const fs::path held = install / c.held;
        zu::testing::writeFile(held, "held");
        if (!zu::testing::setImmutable(held, true))
            GTEST_SKIP() << "this file system cannot make a file undeletable";
        const platform::Registry registry = platform::Registry::fromEnvironment();
        QString error;
        bool finished = false;
        {
            ZuUninstallWorker worker(environmentAt(install));
            worker.setNames(shippedNames());
            QObject::connect(&worker, &ZuUninstallWorker::finish, [&] { finished = true; });
            const std::vector<Report> reports = run(worker, &error);
            EXPECT_FALSE(reports.back().status == ZuUninstallWorker::kDeletingFiles &&
                         reports.back().name.isEmpty())
                << "no closing report";
            EXPECT_TRUE(worker.verifiedRoot().isEmpty()) << "nothing for the clean-up script";
        }
        zu::testing::setImmutable(held, false);
        EXPECT_FALSE(finished);
        EXPECT_EQ(error, ZuUninstallWorker::failureMessage(zu::testing::qPath(install)));
        EXPECT_TRUE(error.contains(zu::testing::qPath(install)));
        EXPECT_NE(registry.keyExists(platform::RegistryHive::CurrentUser, fixture.uninstallKey()),
                  c.entryGone);
        EXPECT_TRUE(fs::exists(held));
        EXPECT_TRUE(fs::exists(install / "Launcher/uninstall.exe"));

        error.clear();
        EXPECT_TRUE(runsToItsEnd(install, &error)) << error.toStdString();
        EXPECT_THAT(leftBehind(fixture), IsEmpty());
        EXPECT_FALSE(registry.keyExists(platform::RegistryHive::CurrentUser, fixture.uninstallKey()));
    }
}

// The registry store refuses to remove the keys or the access grant (its disk is full, or a FIFO
// stands at a hive's lock): the files go, but the run is not finished: the entry, what the store
// could not remove and this program stay, the window is told what failed, and a second run once
// the store can be written finishes.
TEST_F(UninstallWorkerTest, KeysTheStoreRefusesKeepTheEntryForASecondRun) {
    const fs::path store = platform::Registry::fromEnvironment().root();
    const fs::path filler = store / "filler";
    const struct {
        const char* what;
        fs::path planted;  // a FIFO, or the filler of the store's small disk
        bool userHive;     // the keys' hive refuses
        bool machineHive;  // the access grants' hive refuses
        int error;
    } cases[] = {
        {"a FIFO at the lock of the user's hive", store / "HKEY_CURRENT_USER.lock", true, false, ENXIO},
        {"a FIFO at the lock of the machine's hive", store / "HKEY_LOCAL_MACHINE.lock", false, true, ENXIO},
        {"the store's disk full", filler, true, true, ENOSPC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto runs = [&] {
            fs::remove_all(sandbox);
            InstallationFixture fixture(install);
            fixture.install();
            // The entry always stays; the other keys and the grant when their hive refuses.
            std::vector<std::string> kept = {"key " + fixture.uninstallKey()};
            for (const std::string& left : fixture.leftovers()) {
                if ((c.userHive && left.rfind("key ", 0) == 0) ||
                    (c.machineHive && left.rfind("access grant ", 0) == 0))
                    kept.push_back(left);
            }
            ASSERT_EQ(kept.size(), 1u + (c.userHive ? 6 : 0) + (c.machineHive ? 1 : 0));
            if (c.planted == filler) {
                ASSERT_TRUE(testing::fillDisk(store));
            } else {
                fs::remove(c.planted);
                ASSERT_EQ(::mkfifo(c.planted.c_str(), 0644), 0);
            }
            QString error;
            bool finished = false;
            {
                ZuUninstallWorker worker(environmentAt(install));
                worker.setNames(shippedNames());
                QObject::connect(&worker, &ZuUninstallWorker::finish, [&] { finished = true; });
                run(worker, &error);
                EXPECT_TRUE(worker.verifiedRoot().isEmpty()) << "nothing for the clean-up script";
            }
            EXPECT_FALSE(finished);
            EXPECT_EQ(error, ZuUninstallWorker::registryFailureMessage(c.error));
            for (const std::string& left : kept)
                EXPECT_THAT(fixture.leftovers(), ::testing::Contains(left));
            EXPECT_TRUE(fs::exists(install / "Launcher/uninstall.exe"));
            EXPECT_FALSE(fs::exists(install / "Client"));

            fs::remove(c.planted);
            error.clear();
            EXPECT_TRUE(runsToItsEnd(install, &error)) << error.toStdString();
            EXPECT_THAT(leftBehind(fixture), IsEmpty());
        };
        if (c.planted != filler) {
            runs();
            continue;
        }
        const std::string failure = testing::withMount(testing::MountKind::Tmpfs, {}, store, runs, "1m");
        if (!failure.empty())
            GTEST_SKIP() << "mounting is not permitted here: " << failure;
    }
    EXPECT_NE(ZuUninstallWorker::registryFailureMessage(ENOSPC),
              ZuUninstallWorker::registryFailureMessage(ENXIO))
        << "a full disk is told as such";
}

// Something that cannot go stands at the removal mark's own name: without the mark the entry may
// not go, so the run is not finished and this program stays; a second run once it can go
// finishes. Anything else there gives way to the mark.
TEST_F(UninstallWorkerTest, WhatStandsAtTheMarksNameGivesWayOrTheRunIsNotFinished) {
    const struct {
        const char* what;
        bool folder;
        bool immutable;
    } cases[] = {
        {"an immutable folder", true, true},
        {"an immutable file", false, true},
        {"a folder", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(sandbox);
        InstallationFixture fixture(install);
        fixture.install();
        const fs::path mark = install / "Launcher/.uninstall_pending";
        if (c.folder)
            fs::create_directories(mark / "inside");
        else
            zu::testing::writeFile(mark, "someone else's");
        if (c.immutable && !zu::testing::setImmutable(mark, true))
            GTEST_SKIP() << "this file system cannot make a file undeletable";
        const platform::Registry registry = platform::Registry::fromEnvironment();
        QString error;
        const bool finished = runsToItsEnd(install, &error);
        if (c.immutable)
            zu::testing::setImmutable(mark, false);
        if (c.immutable) {
            EXPECT_FALSE(finished);
            EXPECT_EQ(error, ZuUninstallWorker::failureMessage(zu::testing::qPath(install)));
            EXPECT_TRUE(registry.keyExists(platform::RegistryHive::CurrentUser, fixture.uninstallKey()));
            EXPECT_TRUE(fs::exists(install / "Launcher/uninstall.exe"));
            error.clear();
            EXPECT_TRUE(runsToItsEnd(install, &error)) << error.toStdString();
        } else {
            EXPECT_TRUE(finished) << error.toStdString();
        }
        EXPECT_FALSE(registry.keyExists(platform::RegistryHive::CurrentUser, fixture.uninstallKey()));
        EXPECT_EQ(
            fs::is_regular_file(fs::symlink_status(mark)) ? zu::testing::readFile(mark) : "no mark file",
            install.string());
        EXPECT_THAT(leftBehind(fixture), IsEmpty());
    }
}

// The clean-up step never ran (the player logged out before closing the window): the entry is
// gone, yet the uninstaller left behind finishes the folder, and it touches nothing that a new
// installation registered meanwhile.
TEST_F(UninstallWorkerTest, RemovalWhoseCleanUpNeverRanCanBeFinished) {
    InstallationFixture fixture(install);
    fixture.install();
    fixture.plantSentinels();
    const platform::Registry registry = platform::Registry::fromEnvironment();
    bool finished = false;
    {
        ZuUninstallWorker worker(environmentAt(install));
        worker.setNames(shippedNames());
        QObject::connect(&worker, &ZuUninstallWorker::finish, [&] { finished = true; });
        run(worker);
    }
    ASSERT_TRUE(finished);
    EXPECT_FALSE(registry.keyExists(platform::RegistryHive::CurrentUser, fixture.uninstallKey()));
    ASSERT_TRUE(fs::exists(install / "Launcher/uninstall.exe"));

    // The game installed again elsewhere: its entry and the launcher's settings are its own.
    const fs::path reinstalled = sandbox / "games" / "Again";
    fixture.registerUninstallEntry(reinstalled);
    const std::string settings = "Software\\VyGame\\" + fixture.game().appName;
    registry.setString(platform::RegistryHive::CurrentUser, settings, "version", "1.0");
    zu::testing::writeFile(install / "Client/late.log", "written after the walk");

    finished = false;
    QString error;
    ZuUninstallWorker again(environmentAt(install));
    again.setNames(shippedNames());
    QObject::connect(&again, &ZuUninstallWorker::finish, [&] { finished = true; });
    run(again, &error);
    ASSERT_TRUE(finished) << error.toStdString();
    EXPECT_FALSE(fs::exists(install / "Client"));
    EXPECT_TRUE(registry.keyExists(platform::RegistryHive::CurrentUser, fixture.uninstallKey()));
    EXPECT_EQ(registry.readString(platform::RegistryHive::CurrentUser, settings, "version"), "1.0");

    // The clean-up script of the second run takes the rest.
    runCleanUpScript(install);
    EXPECT_FALSE(fs::exists(install));
    EXPECT_THAT(fixture.damagedSentinels(), IsEmpty());
}

// A file system mounted inside the installation, or a folder bound there, under a visible or a
// hidden name, keeps its files: the walk does not enter it (the run ends with the error, the
// entry stays) and neither does the clean-up script.
TEST_F(UninstallWorkerTest, MountInsideTheInstallationKeepsItsFiles) {
    for (const char* name : {"Client/Screenshots", "Client/.shots", ".cache", "Launcher/.x/y"}) {
        for (const testing::MountKind kind : {testing::MountKind::Tmpfs, testing::MountKind::Bind}) {
            SCOPED_TRACE(std::string(name) +
                         (kind == testing::MountKind::Tmpfs ? ", tmpfs" : ", bind mount"));
            fs::remove_all(sandbox);
            InstallationFixture fixture(install);
            fixture.install();
            const fs::path outside = sandbox / "Pictures";
            const fs::path mountPoint = install / name;
            for (int i = 0; i < 60; ++i)
                zu::testing::writeFile(outside / ("shot" + std::to_string(i) + ".png"), "picture");
            QString error;
            int kept = 0, keptByScript = 0;
            const std::string failure = testing::withMount(kind, outside, mountPoint, [&] {
                if (kind == testing::MountKind::Tmpfs)
                    fs::copy(outside, mountPoint, fs::copy_options::recursive);
                ZuUninstallWorker worker(environmentAt(install));
                worker.setNames(shippedNames());
                run(worker, &error);
                kept = testing::entriesIn(mountPoint);
                runCleanUpScript(install);
                keptByScript = testing::entriesIn(mountPoint);
            });
            if (!failure.empty())
                GTEST_SKIP() << "mounting is not permitted here: " << failure;
            EXPECT_EQ(kept, 60);
            EXPECT_EQ(keptByScript, 60);
            EXPECT_EQ(testing::entriesIn(outside), 60);
            EXPECT_EQ(error, ZuUninstallWorker::failureMessage(zu::testing::qPath(install)));
            EXPECT_TRUE(platform::Registry::fromEnvironment().keyExists(platform::RegistryHive::CurrentUser,
                                                                        fixture.uninstallKey()));
            EXPECT_TRUE(log().join('\n').contains("not entering the mount point"));
        }
    }
}

// The clean-up script stopped part way (the player logs out) has met nothing but what the
// program left for it: a large hidden folder in the launcher folder went with the program's
// walk, and a second run finishes whatever the script did not.
TEST_F(UninstallWorkerTest, CleanUpCutShortLeavesWhatASecondRunFinishes) {
    constexpr int kFolders = 200;
    const fs::path hidden = install / "Launcher/.cache";
    struct Case {
        const char* what;
        bool programRuns;  // the script waits for a program that still runs
        std::function<bool()> cutNow;
    };
    const Case cases[] = {
        {"while it waits for the program to end", true, [] { return true; }},
        {"while it removes a large hidden folder", false,
         [&] { return fs::exists(hidden) && testing::entriesIn(hidden) < kFolders; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(sandbox);
        InstallationFixture fixture(install);
        fixture.install();
        for (int i = 0; i < kFolders * kFolders; ++i)
            zu::testing::writeFile(hidden / std::to_string(i / kFolders) / std::to_string(i), "x");
        ASSERT_TRUE(runsToItsEnd(install));

        auto program = platform::ChildProcess::start(
            c.programRuns ? testing::childProgram(ZU_TEST_CHILD, {"sleep", "60000"})
                          : testing::childProgram("/bin/true"));
        ASSERT_TRUE(program);
        ASSERT_TRUE(c.programRuns || program->waitForExit(zu::testing::kLongWait));
        const fs::path script = writeCleanUpScript(install, program->pid());
        // In a session of its own, so that it ends with every process it started, as at a logout.
        auto shell =
            platform::ChildProcess::start(testing::childProgram("setsid", {"/bin/sh", script.string()}));
        ASSERT_TRUE(shell);
        const auto deadline = std::chrono::steady_clock::now() + zu::testing::kLongWait;
        while (!shell->waitForExit(std::chrono::milliseconds(0)) &&
               std::chrono::steady_clock::now() < deadline) {
            // Once it leads its session, so that the kill reaches all of it.
            if (::getpgid(shell->pid()) == shell->pid() && c.cutNow()) {
                ASSERT_EQ(::kill(-shell->pid(), SIGKILL), 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(shell->waitForExit(zu::testing::kLongWait));
        program->kill();
        program->waitForExit(zu::testing::kLongWait);

        if (fs::exists(install)) {
            EXPECT_THAT(leftBehind(fixture), IsEmpty()) << "the script met more than the program left it";
            ASSERT_TRUE(fs::exists(install / "Launcher/uninstall.exe"));
            QString error;
            ASSERT_TRUE(runsToItsEnd(install, &error)) << error.toStdString();
            runCleanUpScript(install);
        }
        EXPECT_FALSE(fs::exists(install));
        EXPECT_FALSE(platform::Registry::fromEnvironment().keyExists(platform::RegistryHive::CurrentUser,
                                                                     fixture.uninstallKey()));
    }
}

// The object the window uses: the run on its worker thread, reports on the calling thread.
TEST_F(UninstallWorkerTest, UninstallerRunsOnItsThreadAndReportsInOrder) {
    InstallationFixture fixture(install);
    fixture.install();
    int exitCode = -1;
    ZuUninstaller uninstaller(environmentAt(install), [&](int code) { exitCode = code; });
    const GameNames names = shippedNames();
    uninstaller.setAppName(names.appName);
    uninstaller.setAppNameEn(names.appNameEn);
    uninstaller.setGameAppCode(names.gameAppCode);
    uninstaller.setGameCompanyName(names.gameCompanyName);
    uninstaller.setGameProductName(names.gameProductName);
    uninstaller.setGameExeName("MistharborTales");
    EXPECT_EQ(uninstaller.appNameEn(), "MistharborTales");

    std::vector<int> progress;
    const std::thread::id gui = std::this_thread::get_id();
    bool onGuiThread = true;
    bool finished = false;
    QObject::connect(&uninstaller, &ZuUninstaller::progress, [&](int p, int, int, QString, int) {
        progress.push_back(p);
        onGuiThread = onGuiThread && std::this_thread::get_id() == gui;
    });
    QObject::connect(&uninstaller, &ZuUninstaller::finish, [&] { finished = true; });
    emit uninstaller.uninstall();
    ASSERT_TRUE(zu::testing::runUntil([&] { return finished; }));
    EXPECT_TRUE(onGuiThread);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1000);
    EXPECT_THAT(leftBehind(fixture), IsEmpty());

    // Quitting hands the checked root to the clean-up script and takes away the emptied
    // analytics staging file; the test's stand-in for the process end keeps this process alive.
    const std::string temp = UninstallEnvironment::current().tempDir.toStdString();
    zu::testing::writeFile(temp + "/zu_staging_file", "");
    uninstaller.quitAndDelSelf();
    EXPECT_EQ(exitCode, 0);
    const std::string script = zu::testing::readFile(temp + "/temp.sh");
    EXPECT_NE(script.find("rmdir -- '" + (install / "Launcher").string() + "' '" + install.string() + "'"),
              std::string::npos)
        << script;
    EXPECT_FALSE(fs::exists(temp + "/zu_staging_file"));
}

// The window draws at most once an interval: of the reports within one, it gets the latest, and
// the last report always comes before finish().
TEST_F(UninstallWorkerTest, WindowGetsTheLatestReportOnceAnInterval) {
    InstallationFixture fixture(install);
    fixture.install();
    for (int i = 0; i < 200; ++i)
        zu::testing::writeFile(install / "Client/bulk" / std::to_string(i), "x");
    const std::string entries = std::to_string(fixture.visibleEntryCount());
    ZuUninstaller uninstaller(environmentAt(install), [](int) {});
    const GameNames names = shippedNames();
    uninstaller.setAppNameEn(names.appNameEn);
    uninstaller.setProgressInterval(std::chrono::hours(1));
    std::vector<std::string> events;
    QObject::connect(&uninstaller, &ZuUninstaller::progress, [&](int p, int d, int t, QString, int s) {
        events.push_back(std::to_string(p) + " " + std::to_string(d) + " " + std::to_string(t) + " " +
                         std::to_string(s));
    });
    QObject::connect(&uninstaller, &ZuUninstaller::finish, [&] { events.push_back("finish"); });
    emit uninstaller.uninstall();
    ASSERT_TRUE(zu::testing::runUntil([&] { return !events.empty() && events.back() == "finish"; }));
    // The first report (or none, when the GUI thread comes late), the last, then the end.
    ASSERT_GE(events.size(), 2u);
    EXPECT_LE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 2], "1000 " + entries + " " + entries + " 3");
    EXPECT_EQ(events.back(), "finish");
}

// The real process, placed where the installer puts the uninstaller: it removes the
// installation, ends, and the clean-up script removes the folder after it has ended.
TEST_F(UninstallWorkerTest, SelfDeleteRemovesTheFolderAfterTheProcessEnds) {
    // Also from a folder not named like the game: the folder beside it that is (a sentinel)
    // stays.
    for (const fs::path& root : {install, sandbox / "games" / "Mistharbor (own folder)"}) {
        InstallationFixture fixture(root, ZU_UNINSTALLER_PROBE);
        fixture.install();
        fixture.plantSentinels();
        const std::string entries = std::to_string(fixture.visibleEntryCount());
        std::string output;
        EXPECT_EQ(runUninstaller(fixture.launcherDir(), {}, output), 0) << output;
        EXPECT_NE(output.find("progress 1000 " + entries + " " + entries + " 3"), std::string::npos)
            << output;
        ASSERT_TRUE(zu::testing::runUntil([&] { return !fs::exists(root); }, 30000)) << output;
        EXPECT_THAT(fixture.leftovers(), IsEmpty()) << root;
        EXPECT_THAT(fixture.damagedSentinels(), IsEmpty()) << root;
        EXPECT_TRUE(fs::exists(root.parent_path()));
    }
}

// A removal killed at any point runs again to its end, and its texts never claim that nothing
// was removed; a copy of the uninstaller in another folder still removes nothing.
TEST_F(UninstallWorkerTest, RemovalKilledPartWayRunsAgainToItsEnd) {
    struct Case {
        const char* what;
        double killAt;  // the share of the entries deleted when it is killed; < 0: after the run
    };
    const Case cases[] = {{"after the first entry", 0.0},
                          {"half-way", 0.5},
                          {"after the last entry", 1.0},
                          {"after the run, before the clean-up step", -1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallationFixture fixture(install, ZU_UNINSTALLER_PROBE);
        fixture.install();
        fixture.plantSentinels();
        const int entries = fixture.visibleEntryCount();
        const size_t installed = leftBehind(fixture).size();
        std::string output;
        const int killAt = c.killAt < 0 ? 0 : std::max(1, static_cast<int>(entries * c.killAt));
        EXPECT_NE(runUninstaller(fixture.launcherDir(), {"--kill-at", std::to_string(killAt)}, output), 0)
            << output;
        EXPECT_EQ(output.find("error"), std::string::npos) << output;
        const size_t left = leftBehind(fixture).size();
        EXPECT_LT(left, installed);
        EXPECT_EQ(platform::Registry::fromEnvironment().keyExists(platform::RegistryHive::CurrentUser,
                                                                  fixture.uninstallKey()),
                  c.killAt >= 0)
            << "the entry goes only with the run's end";

        // A copy elsewhere, beside files of its own, is refused and removes nothing.
        const fs::path elsewhere = sandbox / "elsewhere";
        fs::remove_all(elsewhere);
        zu::testing::writeFile(elsewhere / "keep.txt", "mine");
        fs::create_directories(elsewhere / "Launcher");
        fs::copy_file(ZU_UNINSTALLER_PROBE, elsewhere / "Launcher/uninstall.exe");
        std::string refused;
        EXPECT_EQ(runUninstaller(elsewhere / "Launcher", {}, refused), 3) << refused;
        EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
        // So is a copy of the whole launcher folder, with what marks the installation's own.
        fs::remove(elsewhere / "Launcher/uninstall.exe");
        fs::copy(fixture.launcherDir(), elsewhere / "Launcher", fs::copy_options::recursive);
        refused.clear();
        EXPECT_EQ(runUninstaller(elsewhere / "Launcher", {}, refused), 3) << refused;
        EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
        EXPECT_EQ(leftBehind(fixture).size(), left) << "the copy removed nothing of the installation";

        output.clear();
        EXPECT_EQ(runUninstaller(fixture.launcherDir(), {}, output), 0) << output;
        EXPECT_EQ(output.find("error"), std::string::npos) << output;
        ASSERT_TRUE(zu::testing::runUntil([&] { return !fs::exists(install); }, 30000)) << output;
        EXPECT_THAT(fixture.leftovers(), IsEmpty());
        EXPECT_THAT(fixture.damagedSentinels(), IsEmpty());
    }
}

}  // namespace
}  // namespace zu
