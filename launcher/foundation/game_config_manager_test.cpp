/*
 * Tests GameConfigManager and GameSettingsFile against a sandboxed installation, where the program
 * folder sits beside the game client's data folder. Fixtures write config.json and the settings
 * file, then build a manager from the program folder and a loaded ConfigUtil. They check the
 * resulting bytes, the file's inode and the values read back. Building the manager is enough to
 * rewrite the settings file. Later calls such as refreshConfig, adjustGameChannelInfo and
 * syncTrackingIdFile reread the file or copy the tracking id. Scrambled fixtures come from
 * xorWithGameKey, which follows the same byte i with key byte i mod 8 scheme as
 * GameSettingsFile::scramble.
 */
#include "launcher/foundation/game_config_manager.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QSignalSpy>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/foundation/config_util.h"
#include "launcher/foundation/game_settings_file.h"
#include "launcher/foundation/testing/game_settings_samples.h"
#include "launcher/foundation/testing/planted_name.h"
#include "zu/testing/files.h"
#include "zu/testing/qt_paths.h"
#include "zu/testing/sandbox.h"

namespace fs = std::filesystem;

namespace {

using zu::testing::readFile;
using zu::testing::writeFile;

// The game client's key; pinned here because the game reads the file with it.
const unsigned char kGameKey[8] = {0x4D, 0x6F, 0x78, 0x4B, 0x17, 0x9C, 0x5A, 0x2E};

// XORs byte i with key byte i mod 8, so applying it twice gives the input back; the tests use it
// both to build scrambled fixtures and to form the expected scrambled bytes.
std::string xorWithGameKey(std::string bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ kGameKey[i % 8]);
    return bytes;
}

// Returns 0 when stat fails, for example for a missing file. A file replaced through a temporary
// file and a rename gets a new inode, so an unchanged inode shows the file was not even rewritten
// with the same bytes.
ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// An installation: <root>/Launcher (program folder) and <root>/Client (the game).
class GameFiles : public ::testing::Test {
protected:
    // Loads config from a fresh config.json with the program folder as Launcher; the data folder
    // the tests expect, Client/<clientName>_Data, is checked by PathsFollowTheInstallationLayout.
    void SetUp() override {
        root = fs::path(zu::testing::sandboxDir()) / "Game";
        programDir = root / "Launcher";
        fs::create_directories(programDir);
        // channelId 11 and cochannelId 555 are what the manager writes into the settings file;
        // every expected text below that uses config relies on them.
        const QJsonObject values{{"clientName", "MistharborTales"},
                                 {"channelId", "11"},
                                 {"cochannelId", "555"},
                                 {"platformId", "300"},
                                 {"updateEnv", 3}};
        writeFile(root / "config.json", QJsonDocument(values).toJson().toStdString());
        config.load(zu::testing::qPath(root / "config.json"), zu::testing::qPath(programDir));
    }

    fs::path dataDir() const { return root / "Client" / "MistharborTales_Data"; }
    fs::path settingsPath() const { return dataDir() / "StreamingAssets" / "MoxKit" / "moxkit.properties"; }
    fs::path tidCopyPath() const { return dataDir() / "Plugins" / "x86_64" / "tid.dat"; }

    fs::path root, programDir;
    zu::ConfigUtil config;
};

// The old channelId is replaced and cochannelId is added; keyed lines come out in ascending key
// order, so channelId, cochannelId and gameId follow each other. The scrambled file holds "gameId"
// once unscrambled, so it is written back scrambled.
TEST_F(GameFiles, RewritesChannelValuesPlainAndScrambledWithExactBytes) {
    const std::string before = "gameId=7\nchannelId=1\n";
    const std::string after = "channelId=11\ncochannelId=555\ngameId=7\n";
    struct Case {
        const char* name;
        bool scrambled;
    };
    for (const Case& c : {Case{"plain", false}, Case{"scrambled", true}}) {
        SCOPED_TRACE(c.name);
        writeFile(settingsPath(), c.scrambled ? xorWithGameKey(before) : before);
        // Only the constructor runs before the file is read: building the manager alone performs
        // the rewrite.
        zu::GameConfigManager manager(zu::testing::qPath(programDir), config);
        EXPECT_EQ(readFile(settingsPath()), c.scrambled ? xorWithGameKey(after) : after);
        EXPECT_EQ(manager.getValue("gameId"), "7");
        EXPECT_EQ(manager.getValue("channelId"), "11");
    }
}

// The line without "=" is kept and placed before every keyed line, the blank line is dropped
// because rewrite skips lines that are empty once trimmed, and "url=a=b" is split at its first
// '='.
TEST_F(GameFiles, KeepsLinesWithoutAnEqualsSign) {
    writeFile(settingsPath(), "# written by the game\ngameId=7\nurl=a=b\n\nchannelId=1\n");
    zu::GameConfigManager manager(zu::testing::qPath(programDir), config);
    EXPECT_EQ(readFile(settingsPath()),
              "# written by the game\nchannelId=11\ncochannelId=555\ngameId=7\nurl=a=b\n");
    EXPECT_EQ(manager.getValue("url"), "a=b");
}

// Each start rewrites the file from what it read back: the bytes must settle after the first
// start, whatever the values hold, and no key, value or line the launcher does not own may
// change on the way.
TEST_F(GameFiles, RepeatedStartsSettleOnOneFile) {
    // Each case gives the channel value to load, the fixture text, the bytes expected after every
    // start, and one foreign key and value to read back.
    struct Case {
        const char* name;
        const char* channelId;
        bool scrambled;
        std::string before;
        std::string settled;
        QString key;  // a key the file holds and the launcher does not own
        QString value;
    };
    // Traces: " \"8\" " would be trimmed when read, so stored() wraps it in quotes, and reading
    // strips one pair to give it back. A byte-order mark before a first key is dropped from that
    // line and does not return, but it stays with a first line without '='. ""x"" reads as "x". In
    // the last case the overwritten tag line still carries "gameId", so the rewrite stays
    // scrambled.
    const std::vector<Case> cases = {
        {"channel value holding '='", "8=1", false, "gameId=7\nchannelId=1\n",
         "channelId=8=1\ncochannelId=555\ngameId=7\n", "gameId", "7"},
        {"channel value with blanks and quotes", " \"8\" ", false, "gameId=7\nchannelId=1\n",
         "channelId=\" \"8\" \"\ncochannelId=555\ngameId=7\n", "gameId", "7"},
        {"byte-order mark before the first key", "11", false, "\xEF\xBB\xBFgameId=7\nchannelId=1\n",
         "channelId=11\ncochannelId=555\ngameId=7\n", "gameId", "7"},
        {"byte-order mark before a first line without '='", "11", false,
         "\xEF\xBB\xBF# game settings\ngameId=7\nchannelId=1\n",
         "\xEF\xBB\xBF# game settings\nchannelId=11\ncochannelId=555\ngameId=7\n", "gameId", "7"},
        {"quoted value with blanks", "11", false, "gameId=7\nname=\"  padded  \"\nchannelId=1\n",
         "channelId=11\ncochannelId=555\ngameId=7\nname=\"  padded  \"\n", "name", "  padded  "},
        {"nested quotes", "11", false, "gameId=7\ntitle=\"\"x\"\"\nchannelId=1\n",
         "channelId=11\ncochannelId=555\ngameId=7\ntitle=\"\"x\"\"\n", "title", "\"x\""},
        {"scrambled, its only gameId in an overwritten duplicate", "11", true,
         "tag=gameId 7\ntag=final\nchannelId=1\n", "channelId=11\ncochannelId=555\ntag=gameId 7\ntag=final\n",
         "tag", "final"},
    };
    // Each case loads its own ConfigUtil so that the manager writes the case's channel value, not
    // the fixture's.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject values{{"clientName", "MistharborTales"},
                                 {"channelId", c.channelId},
                                 {"cochannelId", "555"},
                                 {"updateEnv", 3}};
        writeFile(root / "config.json", QJsonDocument(values).toJson().toStdString());
        zu::ConfigUtil startConfig;
        startConfig.load(zu::testing::qPath(root / "config.json"), zu::testing::qPath(programDir));
        writeFile(settingsPath(), c.scrambled ? xorWithGameKey(c.before) : c.before);
        // The first start rewrites the file. Starts two to four find every value already held, so
        // rewrite returns the bytes as read and the file must stay at settled.
        for (int start = 1; start <= 4; ++start) {
            SCOPED_TRACE(start);
            zu::GameConfigManager manager(zu::testing::qPath(programDir), startConfig);
            EXPECT_EQ(readFile(settingsPath()), c.scrambled ? xorWithGameKey(c.settled) : c.settled);
            EXPECT_EQ(manager.getValue(c.key), c.value);
            EXPECT_EQ(manager.getValue("channelId"), c.channelId);
        }
    }
}

// Untouched cases: a file holding only gameId. Values already current, where trimming and
// unquoting make "11" match. Invalid or cut-off UTF-8, where validText is false. A scrambled file
// whose only "gameId" is the channel value: replacing it would make the text parse as plain, so
// the read-back check refuses it.
TEST_F(GameFiles, LeavesTheFileAloneWhenNothingMayOrNeedsToChange) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"one entry only", "gameId=7\n"},
        {"channel values already current, odd layout kept",
         " gameId = 7\r\nchannelId=\"11\"\r\ncochannelId=555"},
        {"scrambled and current", xorWithGameKey("channelId=11\ncochannelId=555\ngameId=7\n")},
        {"not UTF-8", "gameId=7\nchannelId=1\nname=\xff\xfe\n"},
        {"ends in a cut-off UTF-8 sequence", "gameId=7\nchannelId=1\nname=\xE9\x9B"},
        // Rewritten, it would no longer read as scrambled.
        {"scrambled, its only gameId in the channel value", xorWithGameKey("channelId=gameId\nx=1\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(settingsPath(), c.bytes);
        // The inode is taken before construction and compared after, to show the file was not
        // replaced at all.
        const ino_t inode = inodeOf(settingsPath());
        zu::GameConfigManager manager(zu::testing::qPath(programDir), config);
        EXPECT_EQ(readFile(settingsPath()), c.bytes);
        EXPECT_EQ(inodeOf(settingsPath()), inode);
    }
}

TEST_F(GameFiles, LeavesTheFileAloneWhenAValueCannotBeWrittenAsOneLine) {
    // The embedded configuration is taken as it is: a line break there would read back as
    // another value and a key of its own.
    const QJsonObject values{{"clientName", "MistharborTales"},
                             {"channelId", "12\ncochannelId=1"},
                             {"cochannelId", "555"},
                             {"platformId", "300"}};
    writeFile(root / "config.json", QJsonDocument(values).toJson().toStdString());
    zu::ConfigUtil broken;
    broken.load(zu::testing::qPath(root / "config.json"), zu::testing::qPath(programDir));
    // Confirms ConfigUtil keeps the line break. The refusal therefore comes from rewrite's
    // read-back check: the new text would parse as channelId "12" plus a cochannelId of "1", which
    // differs from the expected entries.
    ASSERT_EQ(broken.channelId(), "12\ncochannelId=1");
    const std::string bytes = "gameId=7\nchannelId=1\ncochannelId=2\n";
    // The same refusal must hold for the plain bytes and for their scrambled form.
    for (const std::string& file : {bytes, xorWithGameKey(bytes)}) {
        writeFile(settingsPath(), file);
        const ino_t inode = inodeOf(settingsPath());
        zu::GameConfigManager manager(zu::testing::qPath(programDir), broken);
        EXPECT_EQ(readFile(settingsPath()), file);
        EXPECT_EQ(inodeOf(settingsPath()), inode);
    }
}

// Every value holds a line break, so the rewritten text reads back with other entries. For
// example, "11\n" reads back as "11" followed by an empty line, which differs from the expected
// value, so nullopt is returned.
TEST(GameSettingsFile, RewriteRefusesValuesThatDoNotReadBack) {
    const std::string text = "gameId=7\nchannelId=1\n";
    for (const bool scrambled : {false, true}) {
        const auto content =
            zu::GameSettingsFile::parse(QByteArray::fromStdString(scrambled ? xorWithGameKey(text) : text));
        for (const char* value : {"1\n2", "\n", "11\n", " 1\n", "x\ncochannelId=9", "\"a\n\""}) {
            EXPECT_EQ(zu::GameSettingsFile::rewrite(content, {{"channelId", value}}), std::nullopt)
                << (scrambled ? "scrambled " : "plain ") << value;
        }
    }
}

// With no settings file, adjustGameChannelInfo creates neither the file nor its folders, and
// gameVersion falls back to "0.0.0".
TEST_F(GameFiles, NeverCreatesAMissingSettingsFile) {
    zu::GameConfigManager manager(zu::testing::qPath(programDir), config);
    manager.adjustGameChannelInfo();
    EXPECT_FALSE(fs::exists(settingsPath()));
    EXPECT_FALSE(fs::exists(dataDir()));
    EXPECT_EQ(manager.gameVersion(), "0.0.0");
}

// The value "<absent>" marks a key that must not be in entries.
TEST(GameSettingsFile, ParsesLines) {
    struct Case {
        const char* name;
        std::string bytes;
        QString key;
        QString value;  // "<absent>" when the key must be missing
    };
    const std::vector<Case> cases = {
        {"quoted value", "versionName=\"1.4.2\"\n", "versionName", "1.4.2"},
        {"blanks around key and value", "  versionName \t=  1.4.2  \n", "versionName", "1.4.2"},
        {"CRLF line ends", "a=1\r\nversionName=1.4.2\r\n", "versionName", "1.4.2"},
        {"later line wins", "versionName=1\nversionName=2\n", "versionName", "2"},
        {"value holding '='", "a=b=c\n", "a", "b=c"},
        {"byte-order mark before the first key", "\xEF\xBB\xBFversionName=1.4.2\n", "versionName", "1.4.2"},
        {"no '=' makes no entry", "versionName\n", "versionName", "<absent>"},
        {"UTF-8 value", "name=雾港\n", "name", "雾港"},
    };
    // None of these bytes contains "gameId" once unscrambled, so each is taken as plain, valid
    // UTF-8.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto content = zu::GameSettingsFile::parse(QByteArray::fromStdString(c.bytes));
        if (c.value == "<absent>") {
            EXPECT_FALSE(content.entries.contains(c.key));
        } else {
            EXPECT_EQ(content.entries.value(c.key), c.value);
        }
        EXPECT_FALSE(content.scrambled);
        EXPECT_TRUE(content.validText);
    }
}

// parse first unscrambles and keeps that reading only when it holds "gameId"; otherwise it decodes
// the bytes as they are.
TEST(GameSettingsFile, RecognisesScrambledTextByItsGameIdLine) {
    const auto scrambled =
        zu::GameSettingsFile::parse(QByteArray::fromStdString(xorWithGameKey("gameId=7\nversionName=2.0\n")));
    EXPECT_TRUE(scrambled.scrambled);
    EXPECT_EQ(scrambled.entries.value("versionName"), "2.0");
    // Without "gameId" the same scrambling is not recognised: the bytes are taken as they are.
    const auto unknown =
        zu::GameSettingsFile::parse(QByteArray::fromStdString(xorWithGameKey("versionName=2.0\n")));
    // Decoded unscrambled, the scrambled bytes do not spell the key, so no versionName entry is
    // found.
    EXPECT_FALSE(unknown.scrambled);
    EXPECT_FALSE(unknown.entries.contains("versionName"));
}

// Every rewrite keeps what the launcher does not own, of plain and scrambled files alike, with
// new values, with values holding blanks, quotes, '=' or the scrambling's marker, and with a
// value that several of the files already hold.
TEST(GameSettingsFile, RewriteKeepsWhatItDoesNotOwn) {
    // The sets cover values new to the file, values that must be quoted, a value equal to the
    // scrambling marker, an empty value, a value of two quotes, which stored() wraps again, and a
    // set that leaves cochannelId out.
    const std::vector<QMap<QString, QString>> valueSets = {
        {{"channelId", "11"}, {"cochannelId", "555"}},
        {{"channelId", " \"8=1\" "}, {"cochannelId", ""}},
        {{"channelId", "gameId"}, {"cochannelId", "\"\""}},
        {{"channelId", "1"}},
    };
    // gameSettingsRewriteFault returns an empty string when the rewrite kept everything it should;
    // any other text describes the fault.
    for (const std::string& text : zu::testing::awkwardGameSettingsTexts()) {
        for (const bool scrambled : {false, true}) {
            const QByteArray bytes = QByteArray::fromStdString(scrambled ? xorWithGameKey(text) : text);
            for (const auto& values : valueSets) {
                EXPECT_EQ(zu::testing::gameSettingsRewriteFault(bytes, values), "")
                    << (scrambled ? "scrambled " : "plain ") << text << " with channelId "
                    << values.value("channelId").toStdString();
            }
        }
    }
}

// The quotes around versionName are stripped, so the version reads as 1.0.3.
TEST_F(GameFiles, GameVersionFollowsTheFileAndNotifies) {
    writeFile(settingsPath(), "gameId=7\nchannelId=11\ncochannelId=555\nversionName=\"1.0.3\"\n");
    zu::GameConfigManager manager(zu::testing::qPath(programDir), config);
    EXPECT_EQ(manager.gameVersion(), "1.0.3");
    EXPECT_EQ(manager.defaultGameVersion(), "0.0.0");

    // The gameVersion property's notify signal must be configChanged, the signal the spy counts
    // below.
    const QMetaProperty property =
        manager.metaObject()->property(manager.metaObject()->indexOfProperty("gameVersion"));
    ASSERT_TRUE(property.hasNotifySignal());
    QSignalSpy spy(&manager, &zu::GameConfigManager::configChanged);
    ASSERT_EQ(property.notifySignal(), QMetaMethod::fromSignal(&zu::GameConfigManager::configChanged));

    writeFile(settingsPath(), "gameId=7\nchannelId=11\ncochannelId=555\nversionName=1.1.0\n");
    // Rereading the changed file emits configChanged exactly once.
    manager.refreshConfig();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(manager.gameVersion(), "1.1.0");

    // In-memory changes never reach the file and vanish at the next read.
    manager.setValue("versionName", "");
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(manager.gameVersion(), "0.0.0");
    // Rereads the file, so the in-memory change is lost and 1.1.0 returns.
    manager.adjustGameChannelInfo();
    EXPECT_EQ(manager.gameVersion(), "1.1.0");
}

TEST_F(GameFiles, CopiesTheTrackingIdOnlyWhenItDiffers) {
    const std::string id = "tid_20250101_a1b2";  // no line end: the game takes the bytes as they are
    struct Case {
        const char* name;
        bool hasSource;
        const char* existingCopy;  // null: no copy yet
        bool expectWrite;
    };
    // The copy must match the source byte for byte: a copy that only starts with the id still
    // counts as different and is replaced.
    const std::vector<Case> cases = {
        {"no source", false, nullptr, false},
        {"no copy yet", true, nullptr, true},
        {"different copy", true, "tid_old", true},
        {"longer copy with the same start", true, "tid_20250101_a1b2\n", true},
        {"identical copy", true, "tid_20250101_a1b2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the client folder and the source so that each case starts from only what it
        // writes.
        fs::remove_all(root / "Client");
        fs::remove(programDir / "tid.dat");
        if (c.hasSource)
            writeFile(programDir / "tid.dat", id);
        if (c.existingCopy)
            writeFile(tidCopyPath(), c.existingCopy);
        // The inode is 0 when there is no copy yet, so any new copy counts as a write.
        const ino_t inode = inodeOf(tidCopyPath());

        zu::GameConfigManager manager(zu::testing::qPath(programDir), config);
        manager.syncTrackingIdFile();

        if (!c.hasSource) {
            EXPECT_FALSE(fs::exists(tidCopyPath()));
        } else {
            EXPECT_EQ(readFile(tidCopyPath()), id);
            // A changed inode means the copy was replaced; an identical copy must keep its inode.
            EXPECT_EQ(inodeOf(tidCopyPath()) != inode, c.expectWrite);
        }
    }
}

// The game's folders and the launcher's are open to every account: a name planted at one of
// the files read or written here is never written through or waited on. A copy of the tracking
// id replaces what stands at its name; a settings file or id that is no regular file is not read.
TEST_F(GameFiles, NamesPlantedAtTheSettingsOrTrackingIdFilesAreNeverFollowedOrWaitedOn) {
    const std::string id = "tid_20250101_a1b2";
    const std::string settings = "gameId=7\nchannelId=1\ncochannelId=2\n";
    enum Where { Settings, TrackingIdCopy, TrackingIdSource };
    // Each of the three file names is combined with every kind of planted name in kPlantCases.
    for (const Where where : {Settings, TrackingIdCopy, TrackingIdSource}) {
        for (const zu::testing::PlantCase& c : zu::testing::kPlantCases) {
            SCOPED_TRACE(std::to_string(where) + ", " + c.name);
            fs::remove_all(root / "Client");
            fs::remove(programDir / "tid.dat");
            // The source is written except when the source itself is the planted name.
            if (where != TrackingIdSource)
                writeFile(programDir / "tid.dat", id);
            const fs::path at = where == Settings         ? settingsPath()
                                : where == TrackingIdCopy ? tidCopyPath()
                                                          : programDir / "tid.dat";
            // The outside file would pass for the planted one: read through a link, it would be
            // rewritten.
            const zu::testing::PlantedName planted(c.what, at, root.parent_path() / "outside.txt",
                                                   where == Settings ? settings : id + "0");

            zu::GameConfigManager manager(zu::testing::qPath(programDir), config);
            // The settings file is handled in the constructor; syncTrackingIdFile covers both
            // tracking-id names.
            manager.syncTrackingIdFile();

            EXPECT_TRUE(planted.outsideKept());
            if (where == Settings) {
                // Written directly, the file replaces what stands at its name.
                EXPECT_TRUE(zu::GameSettingsFile::write(zu::testing::qPath(at), "gameId=8\n"));
                EXPECT_TRUE(planted.outsideKept());
                EXPECT_EQ(zu::testing::regularFileBytes(at), "gameId=8\n");
            } else if (where == TrackingIdCopy) {
                EXPECT_EQ(zu::testing::regularFileBytes(tidCopyPath()), id);
            } else if (where == TrackingIdSource) {
                // A source that is no regular file is not read, so no copy appears.
                EXPECT_FALSE(fs::exists(tidCopyPath()));
            }
            fs::remove(at);
        }
    }
}

// The copy fails without error and leaves the file standing at the folder's name as it was.
TEST_F(GameFiles, TrackingIdCopyFailsQuietlyWhenItsFolderCannotExist) {
    writeFile(programDir / "tid.dat", "tid_x");
    // A regular file where the plug-in folder should be.
    writeFile(dataDir() / "Plugins", "not a folder");
    zu::GameConfigManager manager(zu::testing::qPath(programDir), config);
    manager.syncTrackingIdFile();
    EXPECT_TRUE(fs::is_regular_file(dataDir() / "Plugins"));
    EXPECT_EQ(readFile(dataDir() / "Plugins"), "not a folder");
}

TEST_F(GameFiles, PathsFollowTheInstallationLayout) {
    zu::GameConfigManager manager(zu::testing::qPath(programDir), config);
    // The settings path is compared after normalisation, while the tracking-id paths must match
    // exactly.
    EXPECT_EQ(fs::weakly_canonical(manager.settingsFilePath().toStdString()), settingsPath());
    EXPECT_EQ(manager.trackingIdSourcePath(), zu::testing::qPath(programDir / "tid.dat"));
    EXPECT_EQ(manager.trackingIdCopyPath(), zu::testing::qPath(tidCopyPath()));
}

}  // namespace
