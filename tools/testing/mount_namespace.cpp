/*
 * Gives tests a mount that only they see, and counts folder entries. withMount starts one thread
 * that leaves the shared mount namespace, makes every inherited mount private, mounts a tmpfs or a
 * bind mount, runs `work` there and detaches the mount. The caller blocks in join. The failure
 * text travels back through the captured string, which stays empty when `work` ran.
 */
#include "zu/testing/mount_namespace.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace zu::testing {

std::string withMount(MountKind kind, const std::filesystem::path& source,
                      const std::filesystem::path& mountPoint, const std::function<void()>& work,
                      const std::string& tmpfsSize) {
    std::string failure;
    // The namespace belongs to this thread alone and ends with it; children it starts share it.
    std::thread thread([&] {
        // Records the failed step with the errno text, and returns from the thread body, so `work`
        // never runs after a failure.
        const auto fail = [&](const char* what) {
            failure = std::string(what) + ": " + std::strerror(errno);
        };
        if (::unshare(CLONE_NEWNS) != 0)
            return fail("cannot make a mount namespace");
        // Without MS_PRIVATE on the root tree, the mount below could propagate to shared peers
        // outside this namespace.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return fail("cannot make the mounts private");
        std::filesystem::create_directories(mountPoint);
        const std::string tmpfsOptions = "size=" + tmpfsSize;
        const int mounted = kind == MountKind::Tmpfs
                                ? ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, tmpfsOptions.c_str())
                                : ::mount(source.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr);
        if (mounted != 0)
            return fail("cannot mount");
        work();
        ::umount2(mountPoint.c_str(), MNT_DETACH);
    });
    thread.join();
    return failure;
}

int entriesIn(const std::filesystem::path& folder) {
    std::error_code ec;
    int count = 0;
    // An error opening or advancing the listing ends the loop with the count so far, so an
    // unlistable folder gives 0.
    for (std::filesystem::directory_iterator it(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++count;
    return count;
}

}  // namespace zu::testing
