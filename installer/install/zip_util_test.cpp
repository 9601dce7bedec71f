/*
 * Tests the progress parser on recorded and hand-written archiver output. Also tests ZipUtil
 * extracting through the real archiver or through shell scripts given as the archiver's path.
 * script() writes an executable script into the sandbox, realSevenZip() makes one that hands its
 * arguments to the installed 7zz, and zipFolder() builds archives with that same program. The
 * Run7z tests cover result codes for each way an archiver can end, relative archive paths, a
 * target folder replaced while it is open, a wildcard in the target's name and archives whose
 * entries aim outside the target.
 */
#include "installer/install/zip_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "installer/core/util.h"
#include "installer/testing/test_support.h"
#include "zu/testing/files.h"

namespace zu::zip {
namespace {

namespace fs = std::filesystem;
using zu::installer::testing::LogText;
using zu::installer::testing::Sandbox;
using zu::installer::testing::Wide;

// A program in the sandbox: a shell script standing in for the archiver.
fs::path script(const std::string& name, const std::string& body) {
    const fs::path path = Sandbox() / name;
    zu::testing::writeFile(path, "#!/bin/sh\n" + body);
    // Owner read, write and execute are enough for Run7zIn to start the script.
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

fs::path realSevenZip() {
    // Named 7z.exe so the path check passes, but it runs the real archiver with the same
    // arguments.
    return script("7z.exe", "exec 7zz \"$@\"\n");
}

// Packs the folder's content into a zip archive with the real archiver.
bool zipFolder(const fs::path& source, const fs::path& archive) {
    // Working inside the source folder and adding "." keeps entries relative, so they extract
    // directly under the target.
    return std::system(
               ("cd '" + source.string() + "' && 7zz a -tzip -bso0 -bsp0 '" + archive.string() + "' .")
                   .c_str()) == 0;
}

// Collects each callback's percent and name in call order.
struct Reports {
    std::vector<Progress> list;
    ProgressCallback callback() {
        return [this](int percent, const std::wstring& file) { list.push_back({percent, file}); };
    }
};

TEST(SevenZipProgressTest, SegmentsOfRealOutput) {
    // As the archiver redraws its line: backspaces, blanks, backspaces, the next report.
    const std::string output =
        "\n7-Zip (z) 26.02 (x64)\n\nExtracting archive: data.zip\n--\nPath = data.zip\n\n"
        "  0%\b\b\b\b    \b\b\b\b 29% 2 - Client/big "
        "file.bin\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b"
        "                          \b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b"
        " 95% 3 - Launcher/\xe9\x9b\xbe.exe\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b"
        "Everything is Ok\n\nFiles: 51\nSize:       30000141\n";
    SevenZipProgressParser whole;
    // Fed in one block, the output gives only the last report it completes.
    const auto last = whole.Feed(output);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->percent, 95);
    EXPECT_EQ(last->file, L"Launcher/\u96fe.exe");

    // Byte by byte gives every report, in order, once.
    SevenZipProgressParser bytewise;
    std::vector<Progress> seen;
    for (const char c : output)
        if (auto p = bytewise.Feed(std::string(1, c)))
            seen.push_back(*p);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].percent, 0);
    EXPECT_EQ(seen[0].file, L"");
    EXPECT_EQ(seen[1].percent, 29);
    EXPECT_EQ(seen[1].file, L"Client/big file.bin");
    EXPECT_EQ(seen[2].percent, 95);
    // The output ends with a line break, so nothing is left for Finish.
    EXPECT_FALSE(bytewise.Finish().has_value());
}

// "\t 7%" starts with a blank, "150%" is clamped after stoi and the twenty-digit count is capped
// without stoi. "%", "45 - x" and "45%x" fail the digit, '%' and space checks in turn.
TEST(SevenZipProgressTest, SegmentTable) {
    const struct {
        const char* segment;
        std::optional<int> percent;
        const wchar_t* file;
    } cases[] = {
        {" 45% 12 - Client/a.txt", 45, L"Client/a.txt"},
        {"100%", 100, L""},
        {"\t 7% 1 - x", 7, L"x"},
        {"150% 1 - x", 100, L"x"},
        {"99999999999999999999% 1 - x", 100, L"x"},
        {"Everything is Ok", std::nullopt, L""},
        {"%", std::nullopt, L""},
        {"1.2.3", std::nullopt, L""},
        {"45 - x", std::nullopt, L""},
        {"45%x", std::nullopt, L""},
        {"", std::nullopt, L""},
    };
    for (const auto& c : cases) {
        const auto p = SevenZipProgressParser::ParseSegment(c.segment);
        EXPECT_EQ(p.has_value(), c.percent.has_value()) << c.segment;
        if (p && c.percent) {
            EXPECT_EQ(p->percent, *c.percent) << c.segment;
            EXPECT_EQ(p->file, c.file) << c.segment;
        }
    }
    SevenZipProgressParser unterminated;
    // With no separator the report waits in the segment until Finish.
    EXPECT_FALSE(unterminated.Feed(" 60% 1 - last.txt").has_value());
    EXPECT_EQ(unterminated.Finish().value_or(Progress{}).percent, 60);
}

// The logged command line has no -o switch. BuildArguments gives the same switches and the archive
// path as UTF-8.
TEST(Run7zTest, CommandLineAndArguments) {
    // No -o: the archiver runs in the target folder.
    EXPECT_EQ(ZipUtil::BuildCommandLine(L"C:\\S\\7z.exe", L"C:\\S\\data\\data.zip"),
              L"\"C:\\S\\7z.exe\" x -bsp1 -sccUTF-8 -y -aoa \"C:\\S\\data\\data.zip\"");
    // Get7zPath forms the path beside the test binary even though no file exists there.
    EXPECT_EQ(ZipUtil::BuildArguments(L"/s/data/data.zip"),
              (std::vector<std::string>{"x", "-bsp1", "-sccUTF-8", "-y", "-aoa", "/s/data/data.zip"}));
    // The test program has no archiver beside it.
    EXPECT_EQ(ZipUtil::Get7zPath(), Wide(fs::path(ZU_BIN_DIR) / "7z.exe"));
}

TEST(Run7zTest, RealArchiverExtractsAndReportsProgress) {
    const fs::path source = Sandbox() / "src";
    // 3 << 20 is 3,145,728 bytes, checked whole after extraction.
    zu::testing::writeFile(source / "Launcher" / "Launcher.exe", std::string(3 << 20, 'L'));
    zu::testing::writeFile(source / "Client" / "\xe9\x9b\xbe \xe6\xb8\xaf.txt", "fog");
    const fs::path archive = Sandbox() / "data.zip";
    ASSERT_TRUE(zipFolder(source, archive));

    Reports reports;
    // The target has a space in its name and does not exist yet, so Run7zWith must create it.
    const fs::path target = Sandbox() / "out dir";
    EXPECT_EQ(ZipUtil::Run7zWith(Wide(realSevenZip()), Wide(archive), Wide(target), reports.callback()),
              kRun7zOk);
    EXPECT_EQ(zu::testing::readFile(target / "Client" / "\xe9\x9b\xbe \xe6\xb8\xaf.txt"), "fog");
    EXPECT_EQ(fs::file_size(target / "Launcher" / "Launcher.exe"), 3u << 20);
    // Reports stay within 0..100 and never go down.
    for (size_t i = 0; i < reports.list.size(); ++i) {
        EXPECT_GE(reports.list[i].percent, 0);
        EXPECT_LE(reports.list[i].percent, 100);
        if (i > 0) {
            EXPECT_GE(reports.list[i].percent, reports.list[i - 1].percent);
        }
    }
}

TEST(Run7zTest, ResultCodes) {
    const fs::path archive = Sandbox() / "data.zip";
    // Starts with the zip signature but is no valid archive, so the real archiver must fail on it.
    zu::testing::writeFile(archive, "PK\x03\x04 not really a zip archive");
    const fs::path target = Sandbox() / "out";
    Reports reports;

    // An empty path and a path to a missing file both give kRun7zNotFound before anything starts.
    EXPECT_EQ(ZipUtil::Run7zWith(L"", Wide(archive), Wide(target), reports.callback()), kRun7zNotFound);
    EXPECT_EQ(ZipUtil::Run7zWith(Wide(Sandbox() / "none" / "7z.exe"), Wide(archive), Wide(target),
                                 reports.callback()),
              kRun7zNotFound);
    const fs::path garbage = Sandbox() / "garbage" / "7z.exe";
    // The constructor with a length takes 20 bytes from that literal. The file is no program, so
    // starting it fails.
    zu::testing::writeFile(garbage, std::string("\x01\x02\x03\x04 not a program", 20));
    EXPECT_EQ(ZipUtil::Run7zWith(Wide(garbage), Wide(archive), Wide(target), reports.callback()),
              kRun7zStartFailed);
    // None of the failed runs so far delivered a report.
    EXPECT_TRUE(reports.list.empty());
    // The real archiver fails on the broken archive and prints no disk-full line.
    EXPECT_EQ(ZipUtil::Run7zWith(Wide(realSevenZip()), Wide(archive), Wide(target), reports.callback()),
              kRun7zFailed);

    // The last words of an archiver that ends at once are still read.
    const fs::path quick =
        script("quick7z.exe", "printf ' 40%% 1 - a\\b\\b\\b 100%% 2 - last.txt'\nexit 0\n");
    // The script prints two reports with no final line break and exits at once. The 100% report
    // for "last.txt" arrives only because the pipe is read to its end and Finish is called.
    EXPECT_EQ(ZipUtil::Run7zWith(Wide(quick), Wide(archive), Wide(target), reports.callback()), kRun7zOk);
    ASSERT_FALSE(reports.list.empty());
    EXPECT_EQ(reports.list.back().percent, 100);
    EXPECT_EQ(reports.list.back().file, L"last.txt");

    // How an archiver ends, and what it said before.
    const struct {
        const char* what;
        std::string body;
        int expected;
    } endings[] = {
        {"exit 0", "exit 0\n", kRun7zOk},
        {"exit 1 (warnings)", "echo ' 100% 1 - x'\nexit 1\n", kRun7zFailed},
        {"exit 2 after 100%", "echo ' 100% 1 - x'\nexit 2\n", kRun7zFailed},
        {"killed by a signal", "echo ' 50% 1 - x'\nkill -KILL $$\n", kRun7zFailed},
        {"disk full",
         "printf ' 50%% 1 - x\\nERROR: errno=28 : No space left on device\\nClient/x\\n'\nexit 2\n",
         kRun7zDiskFull},
        {"quota full", "echo 'ERROR: errno=122 : Disk quota exceeded'\nexit 2\n", kRun7zDiskFull},
        {"full disk as Windows words it",
         "printf 'ERROR: There is not enough space on the disk.\\r\\n'\nexit 2\n", kRun7zDiskFull},
        {"disk-full text but exit 0", "echo 'No space left on device'\nexit 0\n", kRun7zOk},
        // As the real archiver reports a full disk: the number on the line after its heading,
        // the text in the user's language.
        {"full disk under a Chinese locale",
         "printf '  0%%\\b\\b\\b\\b    \\b\\b\\b\\b\\n\\nSystem ERROR:\\nerrno=28 : "
         "\xe8\xae\xbe\xe5\xa4\x87\xe4\xb8\x8a\xe6\xb2\xa1\xe6\x9c\x89\xe7\xa9\xba\xe9\x97\xb4\\n'\n"
         "exit 2\n",
         kRun7zDiskFull},
        {"a file that cannot be written for lack of space",
         "echo 'ERROR: Cannot open output file : errno=28 : espace insuffisant : ./Client/x'\nexit 2\n",
         kRun7zDiskFull},
        // Names in progress lines and in other errors say nothing about the disk.
        {"a member named like the error",
         "printf ' 50%% 1 - No space left on device\\b\\b\\b\\n 60%% 2 - errno=28 : x\\n'\nexit 2\n",
         kRun7zFailed},
        {"another error naming a file like the number",
         "echo 'ERROR: Cannot open output file : errno=5 : I/O error : ./errno=28 : x'\nexit 2\n",
         kRun7zFailed},
        {"a read-only folder",
         "echo 'ERROR: Cannot create folder : errno=30 : Read-only file system : ./C'\nexit 2\n",
         kRun7zFailed},
    };
    // Each body overwrites the same script. Exit 1 and exit 2 both fail, and a kill leaves no exit
    // code. Only a failure with an error line whose first errno is 28 or 122, or with the Windows
    // wording, becomes kRun7zDiskFull, so those numbers must equal this system's ENOSPC and
    // EDQUOT.
    for (const auto& c : endings) {
        const fs::path fake = script("end7z.exe", c.body);
        // With a null callback, reports are parsed but not delivered.
        EXPECT_EQ(ZipUtil::Run7zWith(Wide(fake), Wide(archive), Wide(target), nullptr), c.expected) << c.what;
    }
}

TEST(Run7zTest, RelativeArchivePathIsNamedFromHere) {
    const fs::path source = Sandbox() / "relative_src";
    zu::testing::writeFile(source / "Launcher" / "Launcher.exe", "l");
    fs::create_directories(Sandbox() / "setup" / "data");
    ASSERT_TRUE(zipFolder(source, Sandbox() / "setup" / "data" / "data.zip"));
    const fs::path before = fs::current_path();
    // From here, each relative archive path resolves against setup, not against the target folder
    // the archiver runs in.
    fs::current_path(Sandbox() / "setup");
    // Either separator, as the plug-in's own folder may be spelt.
    for (const std::wstring archive : {L"data/data.zip", L"data\\data.zip", L"./data/../data/data.zip"}) {
        const fs::path target = Sandbox() / "relative_out";
        // Cleared before each spelling so a file left by the previous run cannot satisfy the
        // check.
        fs::remove_all(target);
        // The backslash spelling passes only if NativePath turns it into a path this system opens.
        EXPECT_EQ(ZipUtil::Run7zWith(Wide(realSevenZip()), archive, Wide(target), nullptr), kRun7zOk)
            << zu::util::WideToUtf8(archive);
        EXPECT_EQ(zu::testing::readFile(target / "Launcher" / "Launcher.exe"), "l");
    }
    // Restored so later tests run from the original directory.
    fs::current_path(before);
}

TEST(Run7zTest, RunsInTheOpenFolderWhereverItsPathLeadsMeanwhile) {
    const fs::path source = Sandbox() / "swap_src";
    zu::testing::writeFile(source / "Launcher" / "uninstall.exe", "u");
    const fs::path archive = Sandbox() / "swap.zip";
    ASSERT_TRUE(zipFolder(source, archive));
    const fs::path target = Sandbox() / "swap_target";
    const fs::path outside = Sandbox() / "swap_outside";
    fs::create_directories(target);
    fs::create_directories(outside);
    // Opened before the swap, so the descriptor keeps naming the original folder.
    const int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The folder is moved away and a link to another folder takes its name.
    fs::rename(target, Sandbox() / "swap_moved");
    // The old name now leads through a link to another folder.
    fs::create_directory_symlink(outside, target);
    EXPECT_EQ(ZipUtil::Run7zIn(Wide(realSevenZip()), Wide(archive), fd, nullptr), kRun7zOk);
    ::close(fd);
    // Files land in the renamed folder, and the link's destination stays empty.
    EXPECT_EQ(zu::testing::readFile(Sandbox() / "swap_moved" / "Launcher" / "uninstall.exe"), "u");
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST(Run7zTest, TargetWithAWildcardIsTakenLiterally) {
    const fs::path source = Sandbox() / "wildcard_src";
    zu::testing::writeFile(source / "Launcher" / "uninstall.exe", "u");
    zu::testing::writeFile(source / "Client" / "game.bin", "g");
    const fs::path archive = Sandbox() / "wildcard.zip";
    ASSERT_TRUE(zipFolder(source, archive));
    // The archiver would read '*' in -o as the archive's name: "Mist*" as "Mistdata".
    fs::create_directories(Sandbox() / "Mistdata");
    const fs::path target = Sandbox() / "Mist*";
    // Extraction must land in a folder literally named "Mist*".
    EXPECT_EQ(ZipUtil::Run7zWith(Wide(realSevenZip()), Wide(archive), Wide(target), nullptr), kRun7zOk);
    EXPECT_EQ(zu::testing::readFile(target / "Launcher" / "uninstall.exe"), "u");
    EXPECT_EQ(zu::testing::readFile(target / "Client" / "game.bin"), "g");
    EXPECT_TRUE(fs::is_empty(Sandbox() / "Mistdata"));
}

TEST(Run7zTest, HostileEntriesStayInsideTheTarget) {
    const fs::path work = Sandbox() / "hostile";
    fs::create_directories(work / "outside");
    const fs::path archive = work / "evil.zip";
    // Builds an archive with a normal entry, and entries climbing out with "..". It adds an entry
    // under the absolute outside path and two symlink entries, to the outside folder and to
    // "../outside", each followed by a file written through the link.
    const std::string python =
        "import zipfile, stat, sys\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
        "z.writestr('ok.txt', 'fine')\n"
        "z.writestr('../evil1.txt', 'dotdot')\n"
        "z.writestr('../../evil1b.txt', 'dotdot')\n"
        "z.writestr(sys.argv[2] + '/evil2.txt', 'absolute')\n"
        "for name, target in (('link', sys.argv[2]), ('rel', '../outside')):\n"
        "    info = zipfile.ZipInfo(name); info.create_system = 3\n"
        "    info.external_attr = (stat.S_IFLNK | 0o777) << 16\n"
        "    z.writestr(info, target)\n"
        "    z.writestr(name + '/evil3.txt', 'through a link')\n"
        "z.close()\n";
    zu::testing::writeFile(work / "make.py", python);
    ASSERT_EQ(std::system(("python3 '" + (work / "make.py").string() + "' '" + archive.string() + "' '" +
                           (work / "outside").string() + "'")
                              .c_str()),
              0);
    const fs::path target = work / "target";
    const int code = ZipUtil::Run7zWith(Wide(realSevenZip()), Wide(archive), Wide(target), nullptr);
    // The archiver may refuse some entries and exit non-zero, so either code is accepted. Only
    // where files land is checked.
    EXPECT_TRUE(code == kRun7zOk || code == kRun7zFailed) << code;
    EXPECT_EQ(zu::testing::readFile(target / "ok.txt"), "fine");
    EXPECT_TRUE(fs::is_empty(work / "outside"));
    // Nothing new appears beside the target in the work folder.
    for (const auto& entry : fs::directory_iterator(work)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "outside" || name == "target" || name == "evil.zip" || name == "make.py") << name;
    }
    // Two levels up from the target is the sandbox itself.
    EXPECT_FALSE(fs::exists(Sandbox() / "evil1b.txt"));
    // Links that remain point inside the target.
    for (const auto& entry : fs::recursive_directory_iterator(target)) {
        if (!entry.is_symlink())
            continue;
        const fs::path resolved =
            fs::weakly_canonical(entry.path().parent_path() / fs::read_symlink(entry.path()));
        // rfind at position 0 is a prefix test: each link that remains must resolve to a path
        // starting with the target's canonical path.
        EXPECT_EQ(resolved.string().rfind(fs::canonical(target).string(), 0), 0u) << entry.path();
    }
}

}  // namespace
}  // namespace zu::zip
