/*
 * Runs ZuUpdateRubbishCleaner on a sandboxed tree with a non-ASCII root and checks which files
 * survive and which Qt log lines are written. A message handler installed per case gathers log
 * text into g_log; clean() starts a cleaner, waits for its thread and returns those lines. Each
 * case builds its files with touch, runs one cleaner and inspects the tree.
 */
#include "launcher/update/selfupdate/zu_update_rubbish_cleaner.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "zu/testing/qt_event_loop.h"

#include "zu/testing/sandbox.h"

namespace zu {
namespace {

namespace fs = std::filesystem;

// Written from the cleaner's thread through the message handler and read on the test thread, hence
// the mutex.
std::mutex g_logMutex;
QStringList g_log;

void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log << message;
}

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// Makes a file whose absolute path is longer than the system accepts in one call, so removing
// it by path fails whoever runs the test. Returns the first folder of the chain.
fs::path makeUnreachableFile(const fs::path& parent) {
    // 25 folders of 200 characters make a path over 5000 characters, beyond the usual 4096 limit
    // on Linux; each mkdir and chdir uses a short relative name so building it works.
    const std::string name(200, 'd');
    // The starting directory is kept open and restored with fchdir, since the chain is entered by
    // chdir.
    const int start = ::open(".", O_RDONLY | O_DIRECTORY);
    EXPECT_GE(start, 0);
    fs::create_directories(parent);
    EXPECT_EQ(::chdir(parent.c_str()), 0);
    for (int depth = 0; depth < 25; ++depth) {
        EXPECT_EQ(::mkdir(name.c_str(), 0755), 0);
        EXPECT_EQ(::chdir(name.c_str()), 0);
    }
    std::ofstream("locked.dat") << "x";
    EXPECT_EQ(::fchdir(start), 0);
    ::close(start);
    return parent / name;
}

class RubbishCleanerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureCoreApplication("update_rubbish_cleaner_test");
        // A non-ASCII root checks that paths survive the conversions to and from QString.
        m_root = fs::path(testing::sandboxDir()) / "安装";
        m_launcher = m_root / "Launcher";
        m_new = m_root / "Launcher_new";
        fs::create_directories(m_launcher);
        qInstallMessageHandler(recordMessage);
    }
    void TearDown() override { qInstallMessageHandler(nullptr); }

    // Runs a cleaner of the test's launcher folder to its end; returns what it logged.
    QStringList clean() {
        {
            std::lock_guard<std::mutex> lock(g_logMutex);
            g_log.clear();
        }
        ZuUpdateRubbishCleaner cleaner(QString::fromStdString(m_launcher.string()));
        cleaner.start(QThread::InheritPriority);
        // Waits for the thread before the stack object is destroyed; 20 s bounds a hung cleaner.
        EXPECT_TRUE(cleaner.wait(20000));
        std::lock_guard<std::mutex> lock(g_logMutex);
        return g_log;
    }

    fs::path m_root, m_launcher, m_new;
};

TEST_F(RubbishCleanerTest, RemovesOldFilesAtAnyDepthAndTheNewFolder) {
    const struct {
        const char* file;
        bool removed;
    } files[] = {
        {"Launcher/a.old", true},
        {"Launcher/sub/b.old", true},
        {"Launcher/sub/深/c.old", true},
        {"Launcher/a.OLD", false},
        {"Launcher/a.old.txt", false},
        {"Launcher/Launcher.exe", false},
        {"Launcher_new/Launcher.exe", true},
        {"Launcher_new/x/y.dll", true},
        {"other/d.old", false},
    };
    for (const auto& f : files)
        touch(m_root / f.file);

    // ".OLD" and ".old.txt" stay, so the suffix match is exact and case-sensitive; "other/" lies
    // outside the launcher folder.
    EXPECT_TRUE(clean().isEmpty());
    for (const auto& f : files)
        EXPECT_EQ(fs::exists(m_root / f.file), !f.removed) << f.file;
    EXPECT_FALSE(fs::exists(m_new));
    // Only files go; the emptied sub folder stays.
    EXPECT_TRUE(fs::is_directory(m_launcher / "sub"));
}

TEST_F(RubbishCleanerTest, WithoutANewFolderLogsNothing) {
    touch(m_launcher / "Launcher.exe");
    EXPECT_TRUE(clean().isEmpty());
    EXPECT_TRUE(fs::exists(m_launcher / "Launcher.exe"));
}

TEST_F(RubbishCleanerTest, ANewFolderThatCannotBeEmptiedLogsBothFailures) {
    touch(m_new / "removable.dll");
    // The unreachable file makes removeRecursively fail while removable.dll is still deleted.
    makeUnreachableFile(m_new / "deep");
    const QStringList log = clean();
    EXPECT_EQ(log, QStringList({"Remove Update Rubbish File in Launcher_new Failed!",
                                "Remove Launcher_new Failed!"}));
    EXPECT_TRUE(fs::exists(m_new));
    EXPECT_FALSE(fs::exists(m_new / "removable.dll"));
}

TEST_F(RubbishCleanerTest, NeverFollowsALinkedNewFolder) {
    const fs::path elsewhere = fs::path(testing::sandboxDir()) / "elsewhere";
    touch(elsewhere / "keep.dat");
    touch(elsewhere / "keep.old");
    fs::create_directory_symlink(elsewhere, m_new);
    // A second link inside the launcher folder to the same place: keep.old surviving shows the
    // ".old" search does not go through it.
    fs::create_directory_symlink(elsewhere, m_launcher / "linked");

    EXPECT_TRUE(clean().isEmpty());
    // symlink_status looks at the link itself, which must be gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_new)));
    EXPECT_TRUE(fs::exists(elsewhere / "keep.dat"));
    EXPECT_TRUE(fs::exists(elsewhere / "keep.old"));
}

TEST_F(RubbishCleanerTest, StartedAsAtStartUpItDeletesItselfWhenDone) {
    touch(m_launcher / "a.old");
    QPointer<ZuUpdateRubbishCleaner> cleaner =
        new ZuUpdateRubbishCleaner(QString::fromStdString(m_launcher.string()));
    // Deleted on finished as at start-up; the QPointer turns null once the event loop runs the
    // deferred delete.
    QObject::connect(cleaner, &QThread::finished, cleaner, &QObject::deleteLater);
    cleaner->start(QThread::InheritPriority);
    testing::runUntil([&] { return cleaner.isNull(); });
    EXPECT_TRUE(cleaner.isNull());
    EXPECT_FALSE(fs::exists(m_launcher / "a.old"));
}

}  // namespace
}  // namespace zu
