/*
 * Tests ArchiveUtil against a sandboxed launcher folder whose 7z.exe is either a symlink to the
 * real 7-Zip (ZU_7ZZ_PROGRAM) or a shell script written under that name. It also calls the pure
 * progressPercent and reportsError directly on recorded and hand-written output. The fixture packs
 * its sample archives with the real 7-Zip, and each unzip case builds its own ArchiveUtil on the
 * sandboxed folder with a 30 s start time-out. In the scripted cases, the script waits for a
 * marker file that the unzipProcess handler writes. This makes each printed block arrive on its
 * own at onUnarchiveProcessReadready.
 */
#include "launcher/update/archive/archive_util.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QSignalSpy>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zu/testing/files.h"
#include "zu/testing/qt_event_loop.h"
#include "zu/testing/qt_paths.h"
#include "zu/testing/sandbox.h"

namespace fs = std::filesystem;

namespace {

using zu::testing::readFile;
using zu::testing::writeFile;

// A launcher folder whose "7z.exe" is the real 7-Zip, or a script standing in for it.
class Unpacker : public ::testing::Test {
protected:
    // The Chinese root folder name puts non-ASCII text into every path that reaches 7-Zip's
    // arguments. The symlink lets the real program run under the name ArchiveUtil appends to its
    // folder.
    void SetUp() override {
        zu::testing::ensureCoreApplication("archive_util_test");
        root = fs::path(zu::testing::sandboxDir()) / "雾港";
        programDir = root / "Launcher";
        fs::create_directories(programDir);
        fs::create_symlink(ZU_7ZZ_PROGRAM, programDir / "7z.exe");
    }

    // The symlink is removed first so that the script is written as a new file rather than through
    // the link. owner_all makes the script executable.
    void useScript(const std::string& body) {
        fs::remove(programDir / "7z.exe");
        writeFile(programDir / "7z.exe", "#!/bin/sh\n" + body);
        fs::permissions(programDir / "7z.exe", fs::perms::owner_all);
    }

    // Packs the folder `source` into `archive` with the real 7-Zip.
    static void pack(const fs::path& archive, const fs::path& source) {
        // "--" keeps a dash-led archive name from being read as a switch. Packing "." from
        // `source` stores the members relative to that folder.
        QProcess zip;
        zip.setWorkingDirectory(zu::testing::qPath(source));
        zip.start(ZU_7ZZ_PROGRAM, {"a", "-tzip", "--", zu::testing::qPath(archive), "."});
        ASSERT_TRUE(zip.waitForFinished(60000));
        ASSERT_EQ(zip.exitCode(), 0) << zip.readAllStandardOutput().toStdString();
    }

    // A zip with nested folders and a Chinese file name.
    fs::path sampleArchive(const std::string& name = "data.zip") {
        // Every call writes the same two files into root/source, so archives of any name hold the
        // same members.
        const fs::path source = root / "source";
        writeFile(source / "Data" / "资源" / "a.txt", "alpha");
        writeFile(source / "b.bin", std::string(300000, 'b'));
        const fs::path archive = root / name;
        pack(archive, source);
        return archive;
    }

    fs::path root, programDir;
};

// The target is created and then removed, so unzip itself must make the missing folder with its
// parents. Emitted percentages must never fall and never exceed 100, with status 0 throughout; a
// run that emits no progress also passes.
TEST_F(Unpacker, ExtractsIntoAMissingFolderWithTheReal7Zip) {
    const fs::path archive = sampleArchive();
    const fs::path target = root / "Client" / "新";
    writeFile(target / "b.bin", "old");  // overwritten without asking
    fs::remove_all(target);
    zu::ArchiveUtil unpacker(zu::testing::qPath(programDir), 30000);
    QSignalSpy progress(&unpacker, &zu::ArchiveUtil::unzipProcess);
    ASSERT_TRUE(unpacker.unzip(zu::testing::qPath(archive), zu::testing::qPath(target)));
    EXPECT_EQ(readFile(target / "Data" / "资源" / "a.txt"), "alpha");
    EXPECT_EQ(readFile(target / "b.bin"), std::string(300000, 'b'));
    int last = 0;
    for (const auto& arguments : progress) {
        const int percent = arguments.at(0).toInt();
        EXPECT_GE(percent, last);
        EXPECT_LE(percent, 100);
        EXPECT_EQ(arguments.at(1).toInt(), 0);
        last = percent;
    }
}

// Run from root with relative paths, the archive "-sfx.zip" and the target "-y" both look like
// switches. "--" and the "-o" prefix keep them as names, so the files land in root/-y and the
// archive stays in place.
TEST_F(Unpacker, ANameBeginningWithADashIsAFileNeverASwitch) {
    const fs::path archive = sampleArchive("-sfx.zip");
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(zu::testing::qPath(root)));
    zu::ArchiveUtil unpacker(zu::testing::qPath(programDir), 30000);
    const bool extracted = unpacker.unzip("-sfx.zip", "-y");
    QDir::setCurrent(previous);
    ASSERT_TRUE(extracted);
    EXPECT_EQ(readFile(root / "-y" / "Data" / "资源" / "a.txt"), "alpha");
    EXPECT_TRUE(fs::exists(archive));
}

// Bytes 200 to 259 of a good archive are flipped to damage its data. The other cases are a text
// file named .zip, a missing archive (refused before 7-Zip starts), an existing file handed to
// 7-Zip as the output folder, a script that prints Ok but exits 2, and a script killed by SIGSEGV
// after a progress line.
TEST_F(Unpacker, FailsUnlessSevenZipEndsNormallyWithCodeZeroAndNoError) {
    const fs::path good = sampleArchive();
    // The same archive with its compressed bytes damaged: the member's CRC no longer holds.
    std::string damaged = readFile(good);
    for (size_t i = 200; i < 260 && i < damaged.size(); ++i)
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    writeFile(root / "damaged.zip", damaged);
    writeFile(root / "notes.zip", "these are notes, not an archive\n");
    writeFile(root / "Client.file", "a file where the target folder should be");
    struct Case {
        const char* name;
        fs::path archive;
        fs::path target;
        std::optional<std::string> script;  // stands in for 7-Zip when set
    };
    const std::vector<Case> cases = {
        {"damaged archive", root / "damaged.zip", root / "out1", std::nullopt},
        {"not an archive", root / "notes.zip", root / "out2", std::nullopt},
        {"missing archive", root / "missing.zip", root / "out3", std::nullopt},
        {"target is a file", good, root / "Client.file", std::nullopt},
        {"exit code 2 without an error text", good, root / "out4", "echo 'Everything is Ok'\nexit 2\n"},
        {"killed by a signal", good, root / "out5", "echo ' 50% - a'\nkill -SEGV $$\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Once a script replaces the program it stays for the later cases, so the cases that need
        // the real 7-Zip are listed first.
        if (c.script)
            useScript(*c.script);
        zu::ArchiveUtil unpacker(zu::testing::qPath(programDir), 30000);
        EXPECT_FALSE(unpacker.unzip(zu::testing::qPath(c.archive), zu::testing::qPath(c.target)));
    }
}

// 7-Zip stand-ins that print what 7-Zip prints, block by block. A member's name is no verdict:
// only 7-Zip's own error lines and its exit code are.
TEST_F(Unpacker, JudgesTheRunByExitCodeAndSevenZipsOwnErrorLines) {
    // A member named ErrorReport.pak never fails a run. "Sub items Errors: 1" fails it despite
    // exit 0. A later "Everything is Ok" clears an earlier ERROR line, and exit code 2 fails the
    // run without any error text.
    const fs::path archive = sampleArchive();
    const fs::path seen = root / "seen";
    // Prints `text`; then, so that the next output arrives as a block of its own, waits (5 s at
    // most) until the unpacker has reported `percent`.
    const auto block = [&](const std::string& text, int percent) {
        // The mark is the file named after `percent` that the unzipProcess handler writes. The
        // loop polls 500 times at 10 ms, and "%%" in `text` prints a single % through printf.
        const std::string mark = (seen / std::to_string(percent)).string();
        return "printf '" + text + "'\ni=0; while [ ! -e '" + mark +
               "' ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done\n";
    };
    struct Case {
        const char* name;
        std::string script;
        bool result;
        std::vector<int> percents;
    };
    // In the second case, " 99%" arrives in the same block as "Everything is Ok". That last line's
    // first word is not a number, so only 37 is emitted.
    const std::vector<Case> cases = {
        {"member named Error... then Ok",
         block(" 37%% 1 - ErrorReport.pak", 37) + block("\\b\\b\\b\\b 80%% 2 - ErrorReport.pak", 80) +
             "printf '\\nEverything is Ok\\n'\n",
         true,
         {37, 80}},
        {"last progress line arrives with Ok",
         block(" 37%% 1 - ErrorReport.pak", 37) + "printf ' 99%% - ErrorReport.pak\\nEverything is Ok\\n'\n",
         true,
         {37}},
        {"7-Zip's own error line despite exit code 0",
         block(" 37%% 1 - a.txt", 37) + "printf '\\nSub items Errors: 1\\n'\n",
         false,
         {37}},
        {"Ok after an earlier error line",
         block("ERROR: CRC Failed : a.txt\\n  5%% - a.txt", 5) + "printf '\\nEverything is Ok\\n'\n",
         true,
         {5}},
        {"Error in a name and exit code 2", block(" 37%% 1 - ErrorReport.pak", 37) + "exit 2\n", false, {37}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's marks, so no wait ends early on a stale file.
        fs::remove_all(seen);
        useScript(c.script);
        zu::ArchiveUtil unpacker(zu::testing::qPath(programDir), 30000);
        std::vector<int> percents;
        // The percentage is recorded before the mark is written, which is what releases the
        // script's wait.
        QObject::connect(&unpacker, &zu::ArchiveUtil::unzipProcess, [&](int percent, int) {
            percents.push_back(percent);
            writeFile(seen / std::to_string(percent), "");
        });
        EXPECT_EQ(unpacker.unzip(zu::testing::qPath(archive), zu::testing::qPath(root / "out")), c.result);
        EXPECT_EQ(percents, c.percents);
    }
}

// Without 7z.exe the process fails to start at once, so unzip returns false well before the 30 s
// start time-out.
TEST_F(Unpacker, WithoutAProgramItFailsAtOnce) {
    fs::remove(programDir / "7z.exe");
    zu::ArchiveUtil unpacker(zu::testing::qPath(programDir), 30000);
    EXPECT_FALSE(unpacker.unzip(zu::testing::qPath(sampleArchive()), zu::testing::qPath(root / "out")));
}

// What the real 7-Zip printed while unpacking three files: each redraw of the progress line
// erases the previous one with backspaces and blanks.
TEST(ArchiveProgress, RecordedSevenZipOutputGivesItsPercentSequence) {
    // The recording is cut before every backspace that follows text rather than a backspace or
    // blank. Each block then ends with one redraw's percentage, giving 0, 32, 65 and 96; blocks
    // from "Everything is Ok" on are skipped.
    const QString recording =
        QString::fromStdString(readFile(fs::path(ZU_ARCHIVE_TESTDATA) / "7zz_extract_output.txt"));
    ASSERT_TRUE(recording.contains("Everything is Ok"));
    // Cut where 7-Zip flushed: before each run of backspaces that starts a redraw.
    QStringList blocks;
    int start = 0;
    for (int i = 1; i < recording.size(); ++i) {
        if (recording[i] == '\b' && recording[i - 1] != '\b' && recording[i - 1] != ' ') {
            blocks << recording.mid(start, i - start);
            start = i;
        }
    }
    blocks << recording.mid(start);
    std::vector<int> percents;
    for (const QString& block : blocks) {
        if (block.contains("Everything is Ok"))
            break;
        if (const auto percent = zu::ArchiveUtil::progressPercent(block))
            percents.push_back(*percent);
    }
    EXPECT_EQ(percents, (std::vector<int>{0, 32, 65, 96}));
}

// The last line with text decides, and its first word must be a number once "%" is removed. "0M"
// fails on the M, -5 clamps to 0 and 500 to 100, trailing backspaces and blanks are skipped, and
// empty input gives nothing.
TEST(ArchiveProgress, LastLineWithTextDecides) {
    struct Case {
        const char* output;
        std::optional<int> percent;
    } cases[] = {
        {" 37% 3 - Data/a.txt", 37},
        {"\r\n 12%\r\n 37% 3 - file", 37},
        {"\b\b\b\b    \b\b\b\b 89% - big.bin", 89},
        {" 89% - big.bin\b\b\b\b\b\b\b\b\b\b\b\b\b\b              \b\b\b\b\b\b\b\b\b\b\b\b\b\b", 89},
        {"Extracting archive: data.zip\n", std::nullopt},
        {"  0M Scan", std::nullopt},
        {" -5% - a.txt", 0},
        {" 500% - a.txt", 100},
        {" 37% 3 - ErrorReport.pak", 37},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zu::ArchiveUtil::progressPercent(QString::fromUtf8(c.output)), c.percent) << c.output;
}

// Lines 7-Zip printed on standard output for a damaged archive and for a file that is no
// archive (with -bse1, its messages too), against lines that only carry names.
TEST(ArchiveProgress, OnlySevenZipsOwnErrorLinesReportAnError) {
    // A pattern must match a whole trimmed line from its start. "ERROR:" after "Extracting
    // archive: " does not count, and neither does "Errors: 1" after "Path = " or after a
    // percentage. Blanks, tabs and backspaces around 7-Zip's own lines do not hide them.
    struct Case {
        const char* output;
        bool error;
    } cases[] = {
        {"\nSub items Errors: 1\n\nArchives with Errors: 1\n", true},
        {"  0%\b\b\b\b    \b\b\b\b\nCan't open as archive: 1\nFiles: 0\n", true},
        {"ERROR: CRC Failed : a.txt\n", true},
        // Blanks around 7-Zip's own lines, as its progress redraws leave them.
        {"  Sub items Errors: 1  \n", true},
        {"\tArchives with Errors: 1\r\n", true},
        {"    \b\b\b\bCan't open as archive: 1 \n", true},
        {"   ERROR: CRC Failed : a.txt\n", true},
        {"Open ERROR: Cannot open the file as [zip] archive\n\n\nERRORS:\nIs not archive\n", true},
        {" 37% 3 - ErrorReport.pak", false},
        {"\b\b\b\b 99% - Errors: 1.txt\b\b\b\b", false},
        {"Extracting archive: ERROR: x.zip\n--\nPath = Errors: 1.zip\n", false},
        {"\b\b\b\bEverything is Ok\n\nFiles: 2\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zu::ArchiveUtil::reportsError(QString::fromUtf8(c.output)), c.error) << c.output;
}

}  // namespace
