/*
 * Tests the store against real files in a per-test sandbox folder with a non-ASCII name. Cases
 * cover the exact bytes a save writes, the loading of good, trailing-garbage and broken lists, and
 * the MD5 comparison and input order of filterOutdated. They also cover memory-only addFile
 * against the saving removeFiles and clear, and saves that fail on a size limit, on non-UTF-8
 * names or on an unwritable path while the previous file stays whole. The last case drives the
 * process-wide instance from four threads.
 */
#include "launcher/update/transfer/local_file_list_store.h"

#include <csignal>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "platform/text.h"
#include "zu/testing/files.h"
#include "zu/testing/sandbox.h"

namespace zu {
namespace {

using zu::testing::readFile;
using zu::testing::writeFile;

namespace fs = std::filesystem;

// Defaults describe a 10-byte source file at offset 0, so each case only spells out the fields it
// checks.
FileInfo record(std::string file, std::string md5, std::string type = "src", int64_t size = 10,
                int64_t offset = 0, std::string url = "u") {
    FileInfo f;
    f.file = std::move(file);
    f.md5 = std::move(md5);
    f.fileType = std::move(type);
    f.fileSize = size;
    f.offset = offset;
    f.url = std::move(url);
    return f;
}

// Reduces a list to its file names so order and membership compare in a single EXPECT_EQ.
std::vector<std::string> names(const FileInfoList& list) {
    std::vector<std::string> out;
    for (const auto& f : list)
        out.push_back(f.file);
    return out;
}

class LocalFileListStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A Chinese folder name: paths must work without any locale set. One folder per test, so
        // the cases pass run together in one program as well as one by one.
        dir = fs::u8path(zu::testing::sandboxDir()) /
              ::testing::UnitTest::GetInstance()->current_test_info()->name() / fs::u8path("客户端");
        fs::create_directories(dir);
        // The same path setDirectory derives, so tests can read and plant the list directly.
        file = dir / "local_filelist.json";
    }
    std::wstring wideDir() const { return platform::utf8ToWide(dir.u8string()); }

    fs::path dir;
    fs::path file;
};

// The file is a contract with earlier launcher versions: byte order of members, indent 4,
// raw UTF-8, trailing newline, no "host".
TEST_F(LocalFileListStoreTest, SaveWritesTheGoldenFile) {
    LocalFileListStore store;
    store.setDirectory(wideDir());
    // 5000000000 does not fit in 32 bits, so the size must round-trip as a 64-bit integer; the
    // mixed-case MD5 shows the text is written exactly as given.
    FileInfo big = record("a/大文件.bin", "ABCDEF0123456789abcdef0123456789", "src", 5000000000LL, 0,
                          "res/a/大文件.bin");
    // Set in memory to show a save leaves it out and a reload brings back an empty host.
    big.host = "http://host-must-not-be-written";
    store.addFile(big);
    store.addFile(record("Data/blob_member.dat", "00112233445566778899aabbccddeeff", "merge", 7, 1048576,
                         "blobs/pack1.blob"));
    store.addFile(record("Z.txt", "d41d8cd98f00b204e9800998ecf8427e", "src", 0, 0, "Z.txt"));
    ASSERT_TRUE(store.save());

    // Keys come out in byte order: uppercase 'D' (0x44) and 'Z' (0x5A) sort before lowercase 'a'
    // (0x61); members inside each record are sorted too.
    const std::string golden =
        "{\n"
        "    \"Data/blob_member.dat\": {\n"
        "        \"file\": \"Data/blob_member.dat\",\n"
        "        \"fileSize\": 7,\n"
        "        \"fileType\": \"merge\",\n"
        "        \"md5\": \"00112233445566778899aabbccddeeff\",\n"
        "        \"offset\": 1048576,\n"
        "        \"url\": \"blobs/pack1.blob\"\n"
        "    },\n"
        "    \"Z.txt\": {\n"
        "        \"file\": \"Z.txt\",\n"
        "        \"fileSize\": 0,\n"
        "        \"fileType\": \"src\",\n"
        "        \"md5\": \"d41d8cd98f00b204e9800998ecf8427e\",\n"
        "        \"offset\": 0,\n"
        "        \"url\": \"Z.txt\"\n"
        "    },\n"
        "    \"a/大文件.bin\": {\n"
        "        \"file\": \"a/大文件.bin\",\n"
        "        \"fileSize\": 5000000000,\n"
        "        \"fileType\": \"src\",\n"
        "        \"md5\": \"ABCDEF0123456789abcdef0123456789\",\n"
        "        \"offset\": 0,\n"
        "        \"url\": \"res/a/大文件.bin\"\n"
        "    }\n"
        "}\n";
    EXPECT_EQ(readFile(file), golden);
    // A successful atomic save leaves no file.tmp sibling behind.
    EXPECT_FALSE(fs::exists(fs::path(file) += ".tmp"));

    // A second store reads the same records back; the host is not part of them.
    LocalFileListStore reloaded;
    reloaded.setDirectory(wideDir());
    const auto records = reloaded.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records.at("a/大文件.bin").fileSize, 5000000000LL);
    EXPECT_EQ(records.at("a/大文件.bin").host, "");
    EXPECT_EQ(records.at("Data/blob_member.dat").offset, 1048576);
    EXPECT_EQ(records.at("Data/blob_member.dat").fileType, "merge");
}

TEST_F(LocalFileListStoreTest, EmptyStoreSavesAnEmptyObject) {
    LocalFileListStore store;
    store.setDirectory(wideDir());
    // clear on an empty store still writes the file, as "{}" plus the newline.
    store.clear();
    EXPECT_EQ(readFile(file), "{}\n");
}

TEST_F(LocalFileListStoreTest, FilterOutdatedIgnoresMd5CaseAndKeepsInputOrder) {
    LocalFileListStore store;
    store.setDirectory(wideDir());
    // Without a file every entry is outdated.
    const FileInfoList manifest = {
        record("z/current_other_case", "ABCDEF"),  // recorded as "abcdef": current
        record("a/changed", "111111"),             // recorded as "222222": outdated
        record("m/missing", "333333"),             // no record: outdated
        record("b/current", "444444"),             // identical: current
        record("c/longer", "5555556"),             // recorded "555555": length differs
    };
    EXPECT_EQ(names(store.filterOutdated(manifest)), names(manifest));

    store.addFile(record("z/current_other_case", "abcdef"));
    store.addFile(record("a/changed", "222222"));
    store.addFile(record("b/current", "444444"));
    store.addFile(record("c/longer", "555555"));
    store.addFile(record("unrelated", "666666"));

    const FileInfoList outdated = store.filterOutdated(manifest);
    // Input order is kept, so "c/longer" comes after "m/missing" although a map would sort it
    // earlier; "unrelated" has a record but no manifest entry and never appears.
    EXPECT_EQ(names(outdated), (std::vector<std::string>{"a/changed", "m/missing", "c/longer"}));
    // Entries are copies of the input, not of the records.
    EXPECT_EQ(outdated.front().md5, "111111");
}

TEST_F(LocalFileListStoreTest, AddFileReplacesEveryFieldInMemoryOnly) {
    LocalFileListStore store;
    store.setDirectory(wideDir());
    store.addFile(record("x.bin", "aa", "src", 1, 0, "old/x.bin"));
    ASSERT_TRUE(store.save());
    // Baseline bytes to show that the later addFile leaves the file alone.
    const std::string saved = readFile(file);

    FileInfo replacement = record("x.bin", "bb", "merge", 2, 3, "new/blob");
    replacement.host = "http://h";
    store.addFile(replacement);
    const FileInfo now = store.records().at("x.bin");
    EXPECT_EQ(now.md5, "bb");
    EXPECT_EQ(now.fileType, "merge");
    EXPECT_EQ(now.fileSize, 2);
    EXPECT_EQ(now.offset, 3);
    EXPECT_EQ(now.url, "new/blob");
    // host is held in memory even though a save never writes it.
    EXPECT_EQ(now.host, "http://h");
    EXPECT_EQ(readFile(file), saved);  // not saved until asked
}

TEST_F(LocalFileListStoreTest, RemoveFilesRewritesEvenWhenNothingMatches) {
    LocalFileListStore store;
    store.setDirectory(wideDir());
    store.addFile(record("keep", "01"));
    store.addFile(record("drop", "02"));
    // Removal matches by name only: "drop" goes although its MD5 differs, and the unrecorded name
    // is skipped.
    store.removeFiles({record("drop", "ff"), record("never-recorded", "03")});
    EXPECT_EQ(store.records().count("drop"), 0u);
    EXPECT_EQ(store.records().count("keep"), 1u);

    // With the file deleted, the next removeFiles must write it again although nothing matches.
    fs::remove(file);
    store.removeFiles({record("never-recorded", "03")});
    ASSERT_TRUE(fs::exists(file));
    LocalFileListStore reloaded;
    reloaded.setDirectory(wideDir());
    EXPECT_EQ(reloaded.records().size(), 1u);
    EXPECT_EQ(reloaded.records().count("keep"), 1u);
}

// One complete record, used as the good list each broken case starts from and as the head of the
// trailing-garbage case.
const std::string kValidList =
    R"({"a": {"file": "a", "md5": "m", "fileType": "src", "fileSize": 1, "offset": 0, "url": "a"}})";

TEST_F(LocalFileListStoreTest, TextAfterTheFirstValueIsIgnored) {
    // Stream extraction stops after the first JSON value, so " garbage {" after it never fails the
    // load.
    writeFile(file, kValidList + "\n garbage {");
    LocalFileListStore store;
    store.setDirectory(wideDir());
    EXPECT_EQ(store.records().size(), 1u);
}

// A broken file is ignored as a whole: the records loaded before stay, and the next save
// replaces the bad file with them.
TEST_F(LocalFileListStoreTest, BrokenFileKeepsTheRecordsInMemory) {
    // Each text must fail either in parsing or in converting a record; 9223372036854775808 is one
    // past INT64_MAX, and 0.5 is not an integer.
    const std::vector<std::pair<const char*, std::string>> broken = {
        {"syntax error", R"({"a": {"file": )"},
        {"not an object", R"([1, 2, 3])"},
        {"comment", "// note\n" + kValidList},
        {"missing offset",
         R"({"b": {"file": "b", "md5": "m", "fileType": "src", "fileSize": 1, "url": "b"}})"},
        {"size as text",
         R"({"b": {"file": "b", "md5": "m", "fileType": "src", "fileSize": "1", "offset": 0, "url": "b"}})"},
        {"record not an object", R"({"b": 5})"},
        {"size past every integer",
         R"({"b": {"file": "b", "md5": "m", "fileType": "src", "fileSize": 1e300, "offset": 0, "url": "b"}})"},
        {"size one past int64",
         R"({"b": {"file": "b", "md5": "m", "fileType": "src", "fileSize": 9223372036854775808, "offset": 0, "url": "b"}})"},
        {"fractional offset",
         R"({"b": {"file": "b", "md5": "m", "fileType": "merge", "fileSize": 1, "offset": 0.5, "url": "b"}})"},
        {"empty", ""},
    };
    for (const auto& [what, text] : broken) {
        SCOPED_TRACE(what);
        writeFile(file, kValidList);
        LocalFileListStore store;
        store.setDirectory(wideDir());
        ASSERT_EQ(store.records().size(), 1u);

        writeFile(file, text);
        // Loading again over the broken text must keep the one record read before.
        store.setDirectory(wideDir());
        ASSERT_EQ(store.records().size(), 1u);
        EXPECT_EQ(store.records().count("a"), 1u);

        // A store with nothing in memory shows that the broken text on its own yields no records.
        LocalFileListStore fresh;
        fresh.setDirectory(wideDir());
        EXPECT_TRUE(fresh.records().empty());

        // Saving the kept record overwrites the broken file, and a fresh store then finds "a"
        // again.
        ASSERT_TRUE(store.save());
        LocalFileListStore reloaded;
        reloaded.setDirectory(wideDir());
        EXPECT_EQ(reloaded.records().count("a"), 1u);
    }
}

// A full disk must never cost the list: losing it would make the next update fetch the whole
// game again.
TEST_F(LocalFileListStoreTest, SaveOnAFullDiskKeepsThePreviousFile) {
    LocalFileListStore store;
    store.setDirectory(wideDir());
    store.addFile(record("old", "01"));
    ASSERT_TRUE(store.save());
    const std::string before = readFile(file);

    for (int i = 0; i < 200; ++i)
        store.addFile(record("new/file_" + std::to_string(i), "02"));
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which would end the process; with the signal
    // ignored the write fails with an error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tight = saved;
    // The 201 records need far more than 4096 bytes, so the write of the new list is cut short.
    tight.rlim_cur = 4096;  // far less than the new list needs
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool savedOk = store.save();
    // Restored right after the save so later saves and other tests run without the limit.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);

    EXPECT_FALSE(savedOk);
    EXPECT_EQ(readFile(file), before);
    EXPECT_FALSE(fs::exists(fs::path(file) += ".tmp"));
    EXPECT_EQ(store.records().size(), 201u);  // memory unchanged; a later save can still succeed
    // With the limit lifted the same records save, proving the failed attempt lost nothing.
    EXPECT_TRUE(store.save());
    EXPECT_NE(readFile(file), before);
}

TEST_F(LocalFileListStoreTest, TextThatIsNotUtf8NeverReachesTheFile) {
    LocalFileListStore store;
    store.setDirectory(wideDir());
    store.addFile(record("good", "01"));
    ASSERT_TRUE(store.save());
    const std::string before = readFile(file);

    // "\xff\xfe" is not valid UTF-8, so serialize throws and save returns false before any write.
    store.addFile(record("bad\xff\xfe", "02"));
    EXPECT_FALSE(store.save());
    EXPECT_EQ(readFile(file), before);
    // removeFiles saves internally; the bad record still blocks that save, and the failure is only
    // logged.
    store.removeFiles({record("good", "01")});  // still saves nothing, still does not throw
    EXPECT_EQ(readFile(file), before);
}

TEST_F(LocalFileListStoreTest, UnwritableLocationIsReportedNotThrown) {
    // A regular file where the folder should be: works the same when running as root.
    const fs::path notAFolder = dir / "plain-file";
    writeFile(notAFolder, "x");
    LocalFileListStore store;
    // The list path would lie inside a regular file, so loading finds nothing and every save must
    // fail.
    store.setDirectory(platform::utf8ToWide(notAFolder.u8string()));
    EXPECT_TRUE(store.records().empty());
    store.addFile(record("a", "01"));
    EXPECT_FALSE(store.save());
    EXPECT_NO_THROW(store.clear());
    // The failed saves leave the plain file's contents untouched.
    EXPECT_EQ(readFile(notAFolder), "x");

    LocalFileListStore neverPointed;
    // Never pointed at a folder, so the path is empty and save fails before touching the disk.
    EXPECT_FALSE(neverPointed.save());
}

TEST_F(LocalFileListStoreTest, ConcurrentUseFromSeveralThreadsKeepsAValidFile) {
    // The process-wide instance, shared the way the launcher's threads share it.
    LocalFileListStore& store = LocalFileListStore::instance();
    store.setDirectory(wideDir());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 50; ++i) {
                const FileInfo f = record("t" + std::to_string(t) + "/" + std::to_string(i), "AB");
                store.addFile(f);
                if (i % 10 == 0)
                    store.save();
                store.filterOutdated({f});
                // At i == 0 this runs right after "tN/0" is added, so each thread's record 0 is
                // gone; later removals find nothing, leaving 49 records per thread.
                if (i % 7 == 0)
                    store.removeFiles({record("t" + std::to_string(t) + "/0", "")});
            }
        });
    }
    for (auto& th : threads)
        th.join();
    ASSERT_TRUE(store.save());
    LocalFileListStore reloaded;
    reloaded.setDirectory(wideDir());
    // Comparing the serialized text checks that every field survived the round trip, not just the
    // count.
    EXPECT_EQ(LocalFileListStore::serialize(reloaded.records()),
              LocalFileListStore::serialize(store.records()));
    EXPECT_EQ(reloaded.records().size(), 4u * 49u);
}

}  // namespace
}  // namespace zu
