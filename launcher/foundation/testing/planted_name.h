#pragma once
// A name planted in a folder that other accounts may write, as someone else leaves it there: a
// link to a file of the player's outside the installation, or a FIFO. The tests check that the
// outside file keeps its bytes and mode and that nothing waits on the FIFO for good.
// Header-only, for GoogleTest programs; blocking I/O; any thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "zu/testing/deadline.h"
#include "zu/testing/files.h"

namespace zu::testing {

enum class Planted { LinkToOutside, Fifo };

struct PlantCase {
    const char* name;
    Planted what;
};

inline constexpr PlantCase kPlantCases[] = {
    {"a link to an outside file", Planted::LinkToOutside},
    {"a FIFO", Planted::Fifo},
};

// Returns the bytes of `path` when it is a regular file (never waiting on a FIFO left there),
// else a note of what stands there.
inline std::string regularFileBytes(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return "<nothing>";
    return S_ISREG(st.st_mode) ? readFile(path) : "<no regular file>";
}

class PlantedName {
public:
    static constexpr const char* kOutsideBytes = "the player's own bytes, kept outside";
    static constexpr mode_t kOutsideMode = 0640;

    // Plants `what` at `path` (its folder made); a link leads to `outside`, made here with
    // `outsideBytes` and kOutsideMode.
    PlantedName(Planted what, const std::filesystem::path& path, const std::filesystem::path& outside,
                std::string outsideBytes = kOutsideBytes)
        : m_path(path), m_outside(outside), m_outsideBytes(std::move(outsideBytes)) {
        writeFile(outside, m_outsideBytes);
        ::chmod(outside.c_str(), kOutsideMode);
        std::filesystem::create_directories(path.parent_path());
        if (what == Planted::LinkToOutside) {
            std::filesystem::create_symlink(outside, path);
            return;
        }
        EXPECT_EQ(::mkfifo(path.c_str(), 0666), 0) << path;
        m_watch = std::thread([this] { watch(); });
    }

    // A call that waited on the FIFO past the deadline fails the test here.
    ~PlantedName() {
        if (m_watch.joinable()) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_done = true;
            }
            m_wake.notify_all();
            m_watch.join();
        }
        EXPECT_FALSE(m_released) << "a call waited on the FIFO at " << m_path;
    }

    PlantedName(const PlantedName&) = delete;
    PlantedName& operator=(const PlantedName&) = delete;

    // Returns whether the outside file still holds its bytes and mode.
    ::testing::AssertionResult outsideKept() const {
        struct stat st {};
        if (::lstat(m_outside.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return ::testing::AssertionFailure() << m_outside << " is gone or no longer a file";
        const std::string bytes = readFile(m_outside);
        if (bytes != m_outsideBytes)
            return ::testing::AssertionFailure() << m_outside << " now holds " << bytes.size() << " bytes";
        if ((st.st_mode & 07777) != kOutsideMode)
            return ::testing::AssertionFailure()
                   << m_outside << " has mode " << std::oct << (st.st_mode & 07777);
        return ::testing::AssertionSuccess();
    }

private:
    // After the deadline, opens and closes the FIFO both ways again and again: a call stuck
    // opening it goes on, a reader then finds the end and a writer no reader (an error, with
    // SIGPIPE ignored), so the test ends with a failure instead of hanging.
    void watch() {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto done = [this] { return m_done; };
        if (m_wake.wait_for(lock, kLongWait, done))
            return;
        m_released = true;
        std::signal(SIGPIPE, SIG_IGN);
        do {
            const int fd = ::open(m_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        } while (!m_wake.wait_for(lock, std::chrono::milliseconds(10), done));
    }

    const std::filesystem::path m_path;
    const std::filesystem::path m_outside;
    const std::string m_outsideBytes;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::atomic<bool> m_released{false};
    std::thread m_watch;
};

}  // namespace zu::testing
