// The repairer as the launcher drives it: quick repair of the cache and the registry key, deep
// repair of a client folder, with the signals arriving on the GUI thread.
#include "launcher/update/repair/game_repairer.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "launcher/foundation/config_util.h"
#include "launcher/foundation/file_util.h"
#include "launcher/foundation/winsignal/event_loop_registry.h"
#include "launcher/tracking/zu_data_event_id.h"
#include "launcher/update/transfer/local_file_list_store.h"
#include "platform/registry.h"
#include "zu/testing/deadline.h"
#include "zu/testing/files.h"
#include "zu/testing/qt_event_loop.h"
#include "zu/testing/sandbox.h"

namespace zu {
namespace {

namespace fs = std::filesystem;
using platform::Registry;
using platform::RegistryHive;
using zu::testing::readFile;
using zu::testing::writeFile;

// Lower-case hex, as toHex writes it; installed() can turn it into upper case to test
// case-insensitive comparison.
std::string md5Of(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

struct Event {
    qint64 id;
    QVariantMap properties;
};

// Everything the repairer tells, as a receiver on the GUI thread gets it.
struct Receiver {
    std::vector<int> progress;
    std::vector<int> checkProgress;
    std::vector<bool> finish;
    std::vector<QVariantList> ready;  // {hosts, fileList}

    // Each connection uses the repairer as its context object. The repairer lives on the GUI
    // thread, so signals emitted on a pool or check thread are queued there, and these vectors are
    // only touched on the GUI thread.
    explicit Receiver(GameRepairer& repairer) {
        QObject::connect(&repairer, &GameRepairer::progress, &repairer,
                         [this](int p) { progress.push_back(p); });
        QObject::connect(&repairer, &GameRepairer::checkFileProgress, &repairer,
                         [this](int p) { checkProgress.push_back(p); });
        QObject::connect(&repairer, &GameRepairer::finish, &repairer,
                         [this](bool ok) { finish.push_back(ok); });
        QObject::connect(&repairer, &GameRepairer::readyToRedownload, &repairer,
                         [this](QVariantList hosts, QVariantList files) {
                             ready.push_back({hosts, files});
                         });
    }
    // Either outcome ends a deep repair: finish when nothing is damaged, readyToRedownload
    // otherwise.
    bool ended() const { return !finish.empty() || !ready.empty(); }
};

class GameRepairerTest : public ::testing::Test {
public:
    fs::path sandbox = zu::testing::sandboxDir();
    fs::path home = sandbox / "profile";
    fs::path launcher = sandbox / "game/Launcher";
    fs::path client = sandbox / "game/Client";
    fs::path data = client / "Tales_Data";
    // The LocalLow folders that cacheFolders is expected to name for company "vostra" and product
    // "Tales"; sibling sits beside them and must survive.
    fs::path lowProduct = home / "AppData/LocalLow/vostra/Tales";
    fs::path lowUnity = home / "AppData/LocalLow/Unity/vostra_Tales";
    fs::path sibling = home / "AppData/LocalLow/vostra/Other/keep.bin";
    const std::string gameKey = "Software\\vostra\\Tales";
    ConfigUtil config;
    // The track callback is called from the pool thread (FILE_DIFF_START) and the check thread
    // (FILE_DIFF_END), so the recorded events need a lock.
    std::mutex eventsMutex;
    std::vector<Event> events;

    void SetUp() override {
        zu::testing::ensureCoreApplication("repairer_test");
        fs::create_directories(launcher);
        fs::create_directories(client);
        // Points the local file list at the client, so installed() records and the saved
        // local_filelist.json land there.
        LocalFileListStore::instance().setDirectory(utf8ToWide(client.string()));
    }

    void configure(const QString& company, const QString& product, const QStringList& managed) {
        QJsonObject object{{"clientName", "Tales"},
                           {"gameCompanyName", company},
                           {"gameProductName", product},
                           {"customManagedPaths", QJsonArray::fromStringList(managed)}};
        const fs::path file = sandbox / "config.json";
        writeFile(file, QJsonDocument(object).toJson().toStdString());
        config.load(QString::fromStdString(file.string()), QString::fromStdString(launcher.string()) + "/");
    }

    GameRepairer::Options options() {
        GameRepairer::Options o;
        o.appDir = QString::fromStdString(launcher.string());
        o.userProfileDir = QString::fromStdString(home.string());
        o.config = &config;
        // Records every analytics event in place of the real tracker, so tests can check ids and
        // properties.
        o.track = [this](qint64 id, const QVariantMap& properties) {
            std::lock_guard<std::mutex> lock(eventsMutex);
            events.push_back({id, properties});
        };
        return o;
    }

    std::vector<Event> eventsSeen() {
        std::lock_guard<std::mutex> lock(eventsMutex);
        return events;
    }

    // A manifest entry for `file` with `content`, its record kept as installed.
    QVariantMap installed(const std::string& file, const std::string& content, bool upperMd5 = false) {
        QString md5 = QString::fromStdString(md5Of(content));
        if (upperMd5)
            md5 = md5.toUpper();
        QVariantMap entry{{"file", QString::fromStdString(file)},
                          {"md5", md5},
                          {"fileType", "src"},
                          {"fileSize", static_cast<qlonglong>(content.size())},
                          {"offset", 0LL},
                          {"url", QString::fromStdString("files/" + file)}};
        // The same entry stored as an installed record; the deep repair must remove it from the
        // store only when the file is damaged.
        FileInfo record;
        record.file = file;
        record.md5 = md5.toStdString();
        record.fileType = "src";
        record.fileSize = static_cast<int64_t>(content.size());
        record.url = "files/" + file;
        LocalFileListStore::instance().addFile(record);
        return entry;
    }
};

TEST_F(GameRepairerTest, DeepRepairReportsEveryDamagedFileInManifestOrder) {
    // "$dataPath/LocalAssets" makes Tales_Data/LocalAssets a managed folder that the deep repair
    // deletes before it checks.
    configure("vostra", "Tales", {"$dataPath/LocalAssets"});
    QVariantList manifest;
    manifest << installed("Tales.exe", "program");
    writeFile(client / "Tales.exe", "program");
    // The manifest names this file but it is never written, so the check finds it missing.
    manifest << installed("Tales_Data/missing.bin", "gone");
    const QVariantMap corrupted = installed("Tales_Data/level.bin", "level-one");
    manifest << corrupted;
    // Same size but different bytes, so only the MD5 comparison can find the damage.
    writeFile(data / "level.bin", "level-two");  // same size, other bytes
    manifest << installed("Tales_Data/folder.bin", "a file");
    // A directory where a file is expected counts as damaged because it is not a regular file.
    fs::create_directories(data / "folder.bin");
    // Stored with an upper-case MD5 of the correct content; it must pass because case is ignored.
    manifest << installed("Tales_Data/upper.bin", "upper", true);
    writeFile(data / "upper.bin", "upper");
    // Its name leads outside the client folder, so the check skips it: it is not reported and its
    // record stays.
    manifest << installed("../outside.bin", "escape");  // never looked at
    manifest << installed("Tales_Data/loop.bin", "unknown");
    // The link points at itself, so its status cannot be read and the error branch counts it as
    // damaged.
    fs::create_symlink("loop.bin", data / "loop.bin");  // whether it exists cannot be told
    // Checked only after the cache deletion, so a cached copy in a managed folder is gone.
    manifest << installed("Tales_Data/LocalAssets/cached.bin", "cache");
    // Present and correct now, but deleted with the cache before the check, so it must be reported
    // as missing.
    writeFile(data / "LocalAssets/cached.bin", "cache");
    // Saving writes local_filelist.json, which is read back below to see which records the repair
    // removed.
    ASSERT_TRUE(LocalFileListStore::instance().save());

    GameRepairer repairer(options());
    Receiver gui(repairer);
    // The hosts point at an unused port; the repair only passes them through to readyToRedownload.
    const QVariantList hosts{"http://127.0.0.1:1/a", "http://127.0.0.1:1/b"};
    repairer.repairGame(hosts, manifest);
    ASSERT_TRUE(zu::testing::runUntil([&] { return gui.ended(); }));

    EXPECT_TRUE(gui.finish.empty());
    ASSERT_EQ(gui.ready.size(), 1u);
    EXPECT_EQ(gui.ready[0][0].toList(), hosts);
    const QVariantList damaged = gui.ready[0][1].toList();
    QStringList names;
    for (const QVariant& entry : damaged)
        names << entry.toMap().value("file").toString();
    EXPECT_EQ(names, (QStringList{"Tales_Data/missing.bin", "Tales_Data/level.bin", "Tales_Data/folder.bin",
                                  "Tales_Data/loop.bin", "Tales_Data/LocalAssets/cached.bin"}));
    // Index 1 is level.bin. It must equal the entry passed in, types included, after the round
    // trip through FileInfo.
    const QVariantMap level = damaged.value(1).toMap();
    EXPECT_EQ(level, corrupted);
    EXPECT_EQ(level.value("fileSize").userType(), QMetaType::LongLong);
    EXPECT_EQ(level.value("offset").userType(), QMetaType::LongLong);
    // Eight entries, one progress step each: k * 1000 / 8 for k = 0 to 7, so 125 apart and never
    // 1000.
    EXPECT_EQ(gui.checkProgress, (std::vector<int>{0, 125, 250, 375, 500, 625, 750, 875}));

    // The damaged files' records are gone from the stored list; the others stay.
    const auto stored = nlohmann::json::parse(readFile(client / "local_filelist.json"));
    std::set<std::string> kept;
    for (const auto& entry : stored)
        kept.insert(entry.at("file").get<std::string>());
    // Only the damaged records are removed; the skipped outside entry and the passing files keep
    // theirs.
    EXPECT_EQ(kept, (std::set<std::string>{"Tales.exe", "Tales_Data/upper.bin", "../outside.bin"}));

    const std::vector<Event> seen = eventsSeen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, ZuDataEventId::FILE_DIFF_START);
    EXPECT_TRUE(seen[0].properties.isEmpty());
    EXPECT_EQ(seen[1].id, ZuDataEventId::FILE_DIFF_END);
    // FILE_DIFF_START is sent when the check starts, and FILE_DIFF_END when it ends, marking that
    // files need updating.
    EXPECT_EQ(seen[1].properties, (QVariantMap{{"update_result", "需要更新"}}));
}

TEST_F(GameRepairerTest, DeepRepairOfACleanClientFinishes) {
    // Empty company and product leave the registry key alone, and no managed paths means nothing
    // under the client is deleted.
    configure("", "", {});
    QVariantList manifest;
    for (const char* name : {"a.bin", "b/c.bin", "b/d.bin", "e.bin"}) {
        manifest << installed(name, name);
        writeFile(client / name, name);
    }
    GameRepairer repairer(options());
    Receiver gui(repairer);
    repairer.repairGame({"http://127.0.0.1:1"}, manifest);
    ASSERT_TRUE(zu::testing::runUntil([&] { return gui.ended(); }));
    // Whatever may still be queued arrives, so nothing after the finish slips through.
    zu::testing::runFor(50);
    // Four files give 0, 250, 500 and 750, each once; finish is the only end signal.
    EXPECT_EQ(gui.checkProgress, (std::vector<int>{0, 250, 500, 750}));
    EXPECT_EQ(gui.finish, std::vector<bool>{true});
    EXPECT_TRUE(gui.ready.empty());
    const std::vector<Event> seen = eventsSeen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].properties, (QVariantMap{{"update_result", "无需更新"}}));
}

// Opens each FIFO for writing without blocking when the test ends, so a check stuck in opening
// one for reading is let go and the failure shows as a failure, not a hang.
struct FifoRelease {
    std::vector<fs::path> fifos;
    // Opening a FIFO's write end with O_NONBLOCK fails when no reader is waiting, and succeeds
    // when a reader is blocked, which releases that reader.
    ~FifoRelease() {
        for (const fs::path& fifo : fifos) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
    }
};

TEST_F(GameRepairerTest, DeepRepairCountsWhatIsNoRegularFileDamagedWithoutBlocking) {
    configure("", "", {});
    FifoRelease release;
    release.fifos.push_back(client / "pipe.bin");
    // A FIFO: reading it as a file would block until some writer opened it.
    ASSERT_EQ(::mkfifo(release.fifos[0].c_str(), 0600), 0);
    // The status follows the link, so this also reads as a FIFO and not as a regular file.
    fs::create_symlink(release.fifos[0], client / "linked_pipe.bin");
    // Reads as empty, so it would pass for an empty file if its kind were not looked at.
    fs::create_symlink("/dev/null", client / "device.bin");
    writeFile(client / "real.bin", "real");
    // A link to a regular file counts as regular, so this passes when its content matches.
    fs::create_symlink("real.bin", client / "linked_real.bin");
    // The pipe and device entries carry the MD5 of empty content, so only the file-type check can
    // flag them.
    const QVariantList manifest{installed("pipe.bin", ""), installed("linked_pipe.bin", ""),
                                installed("device.bin", ""), installed("real.bin", "real"),
                                installed("linked_real.bin", "real")};

    GameRepairer repairer(options());
    Receiver gui(repairer);
    repairer.repairGame({}, manifest);
    ASSERT_TRUE(zu::testing::runUntil([&] { return gui.ended(); }));
    ASSERT_EQ(gui.ready.size(), 1u);
    QStringList names;
    for (const QVariant& entry : gui.ready[0][1].toList())
        names << entry.toMap().value("file").toString();
    // Only the three entries that are not regular files are damaged; both real.bin entries pass.
    EXPECT_EQ(names, (QStringList{"pipe.bin", "linked_pipe.bin", "device.bin"}));
}

// With no files, doSchedule finds the pending list empty on its first turn: finished is emitted
// with an empty list, so finish(true) arrives with no progress.
TEST_F(GameRepairerTest, DeepRepairOfAnEmptyManifestFinishesWithoutProgress) {
    configure("", "", {});
    GameRepairer repairer(options());
    Receiver gui(repairer);
    repairer.repairGame({}, {});
    ASSERT_TRUE(zu::testing::runUntil([&] { return gui.ended(); }));
    EXPECT_EQ(gui.finish, std::vector<bool>{true});
    EXPECT_TRUE(gui.checkProgress.empty());
}

TEST_F(GameRepairerTest, DestroyedDuringACheckStopsIt) {
    configure("", "", {});
    QVariantList manifest;
    // 3000 entries none of which exists on disk, each damaged as missing; there are enough turns
    // that the check cannot end before the repairer is destroyed.
    for (int i = 0; i < 3000; ++i)
        manifest << QVariantMap{{"file", QString("f%1").arg(i)}, {"md5", "0"}};
    {
        GameRepairer repairer(options());
        Receiver gui(repairer);
        repairer.repairGame({}, manifest);
        // Waits for the first progress value, so the check is known to be running on its thread.
        ASSERT_TRUE(zu::testing::runUntil([&] { return !gui.checkProgress.empty(); }));
    }
    // The check's thread ends well before it could have walked the whole list.
    EXPECT_TRUE(winSignal::EventLoopRegistry::instance().waitUntilEmpty(zu::testing::kLongWait));
}

// One quick-repair setup: the configured names, the managed paths, and the outcome expected for
// each.
struct QuickCase {
    const char* name;
    QString company;
    QString product;
    QStringList managed;
    std::vector<int> progress;
    bool registryCleared;
    bool localLowDeleted;
};

TEST_F(GameRepairerTest, QuickRepairDeletesTheCacheAndClearsTheGameKey) {
    // With everything configured, the expected progress has four steps, 250 to 1000, one for each
    // folder: the two LocalLow folders and the two managed ones. The cases below expect fewer
    // steps as fewer folders qualify.
    const std::vector<QuickCase> cases = {
        {"everything configured",
         "vostra",
         "Tales",
         {"$dataPath/LocalAssets", "$dataPath/LocalStorage"},
         {250, 500, 750, 1000},
         true,
         true},
        {"no company",
         "",
         "Tales",
         {"$dataPath/LocalAssets", "$dataPath/LocalStorage"},
         {500, 1000},
         false,
         false},
        {"no product", "vostra", "", {"$dataPath/LocalStorage"}, {1000}, false, false},
        // Joined as they are, these would name the whole profile or another game's folder.
        {"names that climb to the profile", "..", "..", {"$dataPath/LocalStorage"}, {1000}, false, false},
        {"a product that leads to a sibling", "vostra", "Tales/../Other", {}, {}, false, false},
        {"only data-path entries",
         "",
         "",
         {"/abs", "LocalAssets", "$dataPathLocalAssets", "$dataPath/LocalAssets"},
         {1000},
         false,
         false},
    };
    // Reads and writes the current user's registry, so each case can seed the game key and then
    // check it.
    const Registry registry = Registry::fromEnvironment();
    for (const QuickCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from freshly written cache files, so it sees only its own deletions.
        fs::remove_all(sandbox / "profile");
        fs::remove_all(data);
        writeFile(lowProduct / "prefs.bin", "p");
        writeFile(sibling, "sibling");
        writeFile(lowUnity / "Analytics/values", "u");
        writeFile(data / "LocalAssets/asset.bin", "a");
        writeFile(data / "LocalStorage/store.bin", "s");
        writeFile(data / "Managed/code.dll", "game");
        ASSERT_EQ(registry.setString(RegistryHive::CurrentUser, gameKey, "Screenmanager", "1"),
                  platform::RegistryStatus::Ok);
        // A value in a subkey too: the key counts as cleared only when both values are gone.
        ASSERT_EQ(registry.setString(RegistryHive::CurrentUser, gameKey + "\\Sub", "deep", "2"),
                  platform::RegistryStatus::Ok);
        configure(c.company, c.product, c.managed);

        GameRepairer repairer(options());
        Receiver gui(repairer);
        repairer.repairCacheDir();
        ASSERT_TRUE(zu::testing::runUntil([&] { return !gui.finish.empty(); }));
        // Gives any late queued signal time to arrive, so an extra finish or progress value would
        // show up.
        zu::testing::runFor(20);
        EXPECT_EQ(gui.finish, std::vector<bool>{true});
        EXPECT_EQ(gui.progress, c.progress);
        // A quick repair sends no analytics events.
        EXPECT_TRUE(eventsSeen().empty());

        EXPECT_EQ(!fs::exists(lowProduct), c.localLowDeleted);
        EXPECT_EQ(!fs::exists(lowUnity), c.localLowDeleted);
        EXPECT_EQ(readFile(sibling), "sibling");
        // Tales_Data/Managed is not a managed path, so the game's code must survive every case.
        EXPECT_EQ(readFile(data / "Managed/code.dll"), "game");
        const bool valuesLeft =
            registry.readString(RegistryHive::CurrentUser, gameKey, "Screenmanager").has_value() ||
            registry.readString(RegistryHive::CurrentUser, gameKey + "\\Sub", "deep").has_value();
        EXPECT_EQ(!valuesLeft, c.registryCleared);
    }
}

// The configured folders do not exist, so no progress is expected, only finish(true).
TEST_F(GameRepairerTest, QuickRepairWithNothingCachedFinishesAtOnce) {
    configure("vostra", "Tales", {"$dataPath/LocalAssets"});
    GameRepairer repairer(options());
    Receiver gui(repairer);
    repairer.repairCacheDir();
    ASSERT_TRUE(zu::testing::runUntil([&] { return !gui.finish.empty(); }));
    EXPECT_EQ(gui.finish, std::vector<bool>{true});
    EXPECT_TRUE(gui.progress.empty());
}

}  // namespace
}  // namespace zu
