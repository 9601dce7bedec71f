/*
 * Checks that the opening, creating and replacing functions refuse or remove what was planted at
 * their name, for each kind of entry in kPlantCases. PlantedFolder builds the folder with one
 * planted entry plus a bystander file outside it, and expectOutsideUntouched checks that no call
 * wrote through a link to that file or created the dangling link's target. Each call runs through
 * withinDeadline, so a call blocked on a FIFO aborts the program instead of hanging it. The last
 * test uses /dev/full and a small tmpfs mount for a real full disk.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "zu/testing/deadline.h"
#include "zu/testing/files.h"
#include "zu/testing/mount_namespace.h"
#include "zu/testing/sandbox.h"

using namespace zu::platform;
namespace fs = std::filesystem;
using zu::testing::readFile;
using zu::testing::writeFile;

namespace {

enum class Planted { Nothing, File, LinkToOutside, DanglingLink, Fifo, Folder };

struct PlantCase {
    const char* name;
    Planted planted;
};

const PlantCase kPlantCases[] = {
    {"nothing", Planted::Nothing},
    {"a regular file", Planted::File},
    {"a link to an outside file", Planted::LinkToOutside},
    {"a dangling link", Planted::DanglingLink},
    {"a FIFO", Planted::Fifo},
    {"a folder", Planted::Folder},
};

struct PlantedFolder {
    fs::path folder = fs::path(zu::testing::sandboxDir()) / "install" / "temp";
    fs::path outside = fs::path(zu::testing::sandboxDir()) / "outside.txt";
    // Always the file the tests act on, even when the constructor plants at another name such as
    // the temporary one.
    fs::path target = folder / "data.bin";

    // Plants `planted` at `name` in the folder (the target's own name by default).
    explicit PlantedFolder(Planted planted, const std::string& name = "data.bin") {
        writeFile(outside, "player's own bytes");
        ::chmod(outside.c_str(), 0600);
        fs::create_directories(folder);
        const fs::path target = folder / name;
        switch (planted) {
            case Planted::Nothing:
                break;
            case Planted::File:
                writeFile(target, "old");
                break;
            case Planted::LinkToOutside:
                fs::create_symlink(outside, target);
                break;
            case Planted::DanglingLink:
                fs::create_symlink(fs::path(zu::testing::sandboxDir()) / "made-through-link", target);
                break;
            case Planted::Fifo:
                ::mkfifo(target.c_str(), 0666);
                break;
            case Planted::Folder:
                fs::create_directories(target / "inside");
                break;
        }
    }

    void expectOutsideUntouched() const {
        EXPECT_EQ(readFile(outside), "player's own bytes");
        struct stat st {};
        ASSERT_EQ(::stat(outside.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_FALSE(fs::exists(fs::path(zu::testing::sandboxDir()) / "made-through-link"));
    }
};

// Runs `call` on a thread of its own so that a call stuck on a FIFO fails the case instead of
// hanging the program.
template <typename Result>
Result withinDeadline(const std::function<Result()>& call) {
    auto future = std::async(std::launch::async, call);
    if (future.wait_for(zu::testing::kLongWait) != std::future_status::ready) {
        ADD_FAILURE() << "the call is still waiting";
        // Returning would not help: the future from std::async waits for its thread when
        // destroyed, so a stuck call is ended together with the whole program.
        std::abort();
    }
    return future.get();
}

}  // namespace

TEST(RegularFile, OpeningForWritingTakesOnlyARegularFile) {
    for (const PlantCase& c : kPlantCases) {
        SCOPED_TRACE(c.name);
        const PlantedFolder f(c.planted);
        const auto [ok, error] = withinDeadline<std::pair<bool, int>>([&] {
            UniqueFd fd = openRegularFile(f.target, O_WRONLY | O_CREAT | O_APPEND);
            // errno is read at once, before the write below can change it.
            const int why = errno;
            return std::make_pair(fd && writeAll(fd.get(), std::string("new")) == 0, why);
        });
        // Only a missing name, created through O_CREAT, or an existing regular file may be opened;
        // the links give ELOOP under O_NOFOLLOW, the FIFO without a reader ENXIO and the folder
        // EISDIR.
        const bool regular = c.planted == Planted::Nothing || c.planted == Planted::File;
        EXPECT_EQ(ok, regular);
        if (regular) {
            EXPECT_EQ(readFile(f.target), c.planted == Planted::File ? "oldnew" : "new");
        } else {
            EXPECT_TRUE(error == ELOOP || error == ENXIO || error == EISDIR) << error;
        }
        f.expectOutsideUntouched();
        fs::remove_all(f.folder);
    }
}

TEST(RegularFile, AFreshFileReplacesWhatStoodAtItsNameButNeverAFolder) {
    for (const PlantCase& c : kPlantCases) {
        SCOPED_TRACE(c.name);
        const PlantedFolder f(c.planted);
        const bool made = withinDeadline<bool>([&] {
            UniqueFd fd = createFreshFile(f.target, 0640);
            return fd && writeAll(fd.get(), std::string("fresh")) == 0;
        });
        // Every plant but a folder is unlinked and made anew; a folder makes unlinkat fail, so the
        // call returns an empty descriptor.
        EXPECT_EQ(made, c.planted != Planted::Folder);
        if (made) {
            EXPECT_EQ(readFile(f.target), "fresh");
            EXPECT_FALSE(fs::is_symlink(f.target));
        } else {
            EXPECT_TRUE(fs::is_directory(f.target / "inside")) << "a folder is never emptied";
        }
        f.expectOutsideUntouched();
        fs::remove_all(f.folder);
    }
}

TEST(RegularFile, ReplacingWritesNeitherThroughALinkAtTheTargetNorAtItsTemporaryName) {
    for (const PlantCase& c : kPlantCases) {
        for (const char* name : {"data.bin", "data.bin.tmp"}) {
            SCOPED_TRACE(std::string(c.name) + " at " + name);
            const PlantedFolder f(c.planted, name);
            // With the plant at the temporary name, data.bin itself holds an old regular file that
            // the replace must overwrite.
            const bool atTemporary = std::string(name) != "data.bin";
            if (atTemporary)
                writeFile(f.target, "old");
            const int error = withinDeadline<int>([&] { return replaceFile(f.target, "whole new"); });
            // A folder at data.bin makes the rename fail and a folder at data.bin.tmp makes
            // createFreshFile fail; either way replaceFile returns an error.
            if (c.planted == Planted::Folder) {
                EXPECT_NE(error, 0);
                if (atTemporary) {
                    EXPECT_EQ(readFile(f.target), "old") << "a failed replace keeps the file";
                }
            } else {
                EXPECT_EQ(error, 0) << std::strerror(error);
                EXPECT_EQ(readFile(f.target), "whole new");
                EXPECT_FALSE(fs::is_symlink(f.target));
                // symlink_status also sees a dangling link, so no leftover temporary entry of any
                // kind is allowed.
                EXPECT_FALSE(fs::exists(fs::symlink_status(f.folder / "data.bin.tmp")));
            }
            f.expectOutsideUntouched();
            fs::remove_all(f.folder);
        }
    }
}

TEST(RegularFile, AFullDiskIsTheSpaceErrorAndKeepsTheFileItWouldReplace) {
    const UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    // /dev/full fails every write with ENOSPC, which writeAll passes through as its result.
    EXPECT_EQ(writeAll(full.get(), std::string(100, 'x')), ENOSPC);

    const fs::path mount = fs::path(zu::testing::sandboxDir()) / "small";
    const std::string why = zu::testing::withMount(
        zu::testing::MountKind::Tmpfs, {}, mount,
        [&] {
            const fs::path file = mount / "local_filelist.json";
            writeFile(file, "good list");
            // The 200 KiB content overflows the small mount, so writing the temporary file fails
            // with ENOSPC and replaceFile removes it, leaving the old list.
            EXPECT_EQ(replaceFile(file, std::string(200 * 1024, 'x')), ENOSPC);
            EXPECT_EQ(readFile(file), "good list");
            EXPECT_FALSE(fs::exists(mount / "local_filelist.json.tmp"));
        },
        "64k");
    // withMount returns a reason when the mount could not be made, and the test is then skipped
    // rather than failed.
    if (!why.empty())
        GTEST_SKIP() << why;
}
