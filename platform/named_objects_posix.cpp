#include "platform/named_objects.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/posix_poll.h"

// Locks are open-file-description locks: they belong to one open file (not to the process, as
// classic record locks do), two objects in one process exclude each other, and the kernel drops
// them when the last descriptor closes, including when the process is killed.
namespace zu::platform {
namespace {

// Byte ranges locked in the object files.
constexpr off_t kHolderByte = 0;  // semaphore unit; marker and event holders (shared)
constexpr off_t kStateByte = 1;   // event state changes (exclusive)

// Event state file content.
constexpr off_t kPendingOffset = 0;  // 1 byte: signalled with nobody waiting
constexpr off_t kCounterOffset = 8;  // 8 bytes: last listener number handed out

enum class LockMode { Shared, Exclusive, Unlock };

// Returns true when the lock was taken (or released). wait=false gives up at once when another
// open file holds a conflicting lock.
bool lockByte(int fd, off_t byte, LockMode mode, bool wait) {
    struct flock lock {};
    lock.l_type = mode == LockMode::Shared ? F_RDLCK : mode == LockMode::Exclusive ? F_WRLCK : F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

// File-name form of an object name: safe bytes kept, others as %XX; very long names hashed.
std::string encodeName(const std::string& name) {
    std::string encoded;
    for (const unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
            c == '_' || c == '-') {
            encoded.push_back(static_cast<char>(c));
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += hex;
        }
    }
    if (encoded.size() > 200) {
        uint64_t hash = 1469598103934665603ull;  // FNV-1a
        for (const unsigned char c : name)
            hash = (hash ^ c) * 1099511628211ull;
        char text[24];
        std::snprintf(text, sizeof text, "~%016llx", static_cast<unsigned long long>(hash));
        encoded = encoded.substr(0, 180) + text;
    }
    return encoded;
}

std::string objectPath(const char* kind, const std::string& name) {
    const std::string folder = namedObjectFolder();
    if (folder.empty())
        return {};
    return folder + "/" + kind + "." + encodeName(name);
}

int openObjectFile(const std::string& path, bool mayCreate) {
    if (path.empty())
        return -1;
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC | (mayCreate ? O_CREAT : 0), 0600);
}

// Returns true when some open file holds the holder byte (checked with a second open file).
bool hasHolders(const std::string& path) {
    const int probe = openObjectFile(path, false);
    if (probe < 0)
        return false;
    const bool free = lockByte(probe, kHolderByte, LockMode::Exclusive, false);
    ::close(probe);
    return !free;
}

uint64_t readCounter(int fd) {
    uint64_t value = 0;
    if (::pread(fd, &value, sizeof value, kCounterOffset) != static_cast<ssize_t>(sizeof value))
        value = 0;
    return value;
}

bool readPending(int fd) {
    char flag = 0;
    return ::pread(fd, &flag, 1, kPendingOffset) == 1 && flag == 1;
}

bool writePending(int fd, bool pending) {
    const char flag = pending ? 1 : 0;
    return ::pwrite(fd, &flag, 1, kPendingOffset) == 1;
}

std::vector<std::string> listEntries(int folderFd) {
    std::vector<std::string> names;
    const int copy = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());  // fixed-width numbers: oldest listener first
    return names;
}

// Socket address of a listener inside the listeners' folder. Going through the folder's
// descriptor keeps the address short whatever the folder's path length.
sockaddr_un listenerAddress(int folderFd, const std::string& listener, socklen_t* length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", folderFd,
                  listener.c_str());
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(address.sun_path) + 1);
    return address;
}

}  // namespace

std::string namedObjectFolder() {
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        folder = std::string(runtime) + "/zu-objects";
    } else {
        const char* temp = std::getenv("TMPDIR");
        folder = std::string(temp && *temp ? temp : "/tmp") + "/zu-objects-" + std::to_string(::geteuid());
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st;
    // A shared temporary folder may hold a planted link or another user's folder of that name.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return {};
    return folder;
}

// ---- NamedSemaphore ----

std::unique_ptr<NamedSemaphore> NamedSemaphore::open(const std::string& name) {
    const int fd = openObjectFile(objectPath("sem", name), true);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<NamedSemaphore>(new NamedSemaphore(fd));
}

NamedSemaphore::~NamedSemaphore() {
    ::close(m_fd);
}

bool NamedSemaphore::acquire() {
    if (m_held)
        return true;
    m_held = lockByte(m_fd, kHolderByte, LockMode::Exclusive, true);
    return m_held;
}

bool NamedSemaphore::release() {
    if (!m_held)
        return false;
    m_held = false;
    return lockByte(m_fd, kHolderByte, LockMode::Unlock, false);
}

// ---- RunningMarker ----

RunningMarker::RunningMarker(std::string name) : m_name(std::move(name)) {}

RunningMarker::~RunningMarker() {
    detach();
}

int RunningMarker::openFile() const {
    const int fd = openObjectFile(objectPath("run", m_name), true);
    if (fd >= 0) {
        struct stat st;
        if (::fstat(fd, &st) == 0 && st.st_size == 0 && ::ftruncate(fd, 1) != 0) {
            // The size is cosmetic (the segment's one byte); the lock is what counts.
        }
    }
    return fd;
}

bool RunningMarker::attach() {
    if (m_fd >= 0)
        return true;
    const int fd = openFile();
    if (fd < 0)
        return false;
    if (lockByte(fd, kHolderByte, LockMode::Exclusive, false)) {
        ::close(fd);  // nobody holds it
        return false;
    }
    // Held by others; a creator converting its probe lock finishes at once, so waiting is short.
    if (!lockByte(fd, kHolderByte, LockMode::Shared, true)) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

bool RunningMarker::create() {
    if (m_fd >= 0)
        return false;
    const int fd = openFile();
    if (fd < 0)
        return false;
    if (!lockByte(fd, kHolderByte, LockMode::Exclusive, false)) {
        ::close(fd);  // exists
        return false;
    }
    // Converting a record lock is atomic: no moment without a holder.
    if (!lockByte(fd, kHolderByte, LockMode::Shared, false)) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void RunningMarker::detach() {
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
}

// ---- NamedEvent ----

std::unique_ptr<NamedEvent> NamedEvent::create(const std::string& name) {
    return acquire(name, true);
}

std::unique_ptr<NamedEvent> NamedEvent::open(const std::string& name) {
    return acquire(name, false);
}

std::unique_ptr<NamedEvent> NamedEvent::acquire(const std::string& name, bool mayCreate) {
    const std::string path = objectPath("evt", name);
    const int fd = openObjectFile(path, mayCreate);
    if (fd < 0)
        return nullptr;
    const std::string listenersPath = path + ".d";
    if (::mkdir(listenersPath.c_str(), 0700) != 0 && errno != EEXIST) {
        ::close(fd);
        return nullptr;
    }
    const int listenersFd = ::open(listenersPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    const int cancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (listenersFd < 0 || cancelFd < 0) {
        ::close(fd);
        if (listenersFd >= 0)
            ::close(listenersFd);
        if (cancelFd >= 0)
            ::close(cancelFd);
        return nullptr;
    }
    std::unique_ptr<NamedEvent> event(new NamedEvent(fd, listenersFd, cancelFd));
    if (!event->lockState())
        return nullptr;
    if (!hasHolders(path)) {
        if (!mayCreate) {
            event->unlockState();
            return nullptr;
        }
        // A new event: whatever the last holders left (a pending signal, sockets of killed
        // listeners) died with them.
        const char zeros[16] = {};
        const bool cleared = ::pwrite(fd, zeros, sizeof zeros, 0) == static_cast<ssize_t>(sizeof zeros);
        for (const auto& stale : listEntries(listenersFd))
            ::unlinkat(listenersFd, stale.c_str(), 0);
        if (!cleared) {
            event->unlockState();
            return nullptr;
        }
    }
    const bool held = lockByte(fd, kHolderByte, LockMode::Shared, false);
    event->unlockState();
    return held ? std::move(event) : nullptr;
}

NamedEvent::~NamedEvent() {
    ::close(m_cancelFd);
    ::close(m_listenersFd);
    ::close(m_fd);
}

bool NamedEvent::lockState() {
    m_stateMutex.lock();
    if (lockByte(m_fd, kStateByte, LockMode::Exclusive, true))
        return true;
    m_stateMutex.unlock();
    return false;
}

void NamedEvent::unlockState() {
    lockByte(m_fd, kStateByte, LockMode::Unlock, false);
    m_stateMutex.unlock();
}

bool NamedEvent::set() {
    if (!lockState())
        return false;
    bool delivered = false;
    const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (sender >= 0) {
        for (const auto& listener : listEntries(m_listenersFd)) {
            socklen_t length = 0;
            const sockaddr_un address = listenerAddress(m_listenersFd, listener, &length);
            const char wake = 1;
            if (::sendto(sender, &wake, 1, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                         length) == 1) {
                // Taken off the list at once, so a listener receives at most one wake-up.
                ::unlinkat(m_listenersFd, listener.c_str(), 0);
                delivered = true;
                break;
            }
            if (errno == ECONNREFUSED || errno == ENOENT)
                ::unlinkat(m_listenersFd, listener.c_str(), 0);  // died
        }
        ::close(sender);
    }
    const bool ok = delivered || writePending(m_fd, true);
    unlockState();
    return ok;
}

bool NamedEvent::reset() {
    if (!lockState())
        return false;
    const bool ok = writePending(m_fd, false);
    unlockState();
    return ok;
}

void NamedEvent::cancelWaits() {
    const uint64_t one = 1;
    if (::write(m_cancelFd, &one, sizeof one) < 0) {
        // Only fails when the counter is saturated, which still leaves it readable.
    }
}

NamedEvent::WaitResult NamedEvent::wait(std::chrono::milliseconds timeout) {
    pollfd cancelCheck{m_cancelFd, POLLIN, 0};
    if (::poll(&cancelCheck, 1, 0) > 0)
        return WaitResult::Cancelled;

    if (!lockState())
        return WaitResult::Failed;
    if (readPending(m_fd)) {
        const bool consumed = writePending(m_fd, false);
        unlockState();
        return consumed ? WaitResult::Signalled : WaitResult::Failed;
    }
    // Join the listeners while the state is locked, so no set() in between is missed.
    const uint64_t number = readCounter(m_fd) + 1;
    char listener[20];
    std::snprintf(listener, sizeof listener, "%016llx", static_cast<unsigned long long>(number));
    const int socketFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    socklen_t length = 0;
    const sockaddr_un address = listenerAddress(m_listenersFd, listener, &length);
    ::unlinkat(m_listenersFd, listener, 0);  // a leftover of the same number from a dead event
    if (socketFd < 0 ||
        ::pwrite(m_fd, &number, sizeof number, kCounterOffset) != static_cast<ssize_t>(sizeof number) ||
        ::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (socketFd >= 0)
            ::close(socketFd);
        unlockState();
        return WaitResult::Failed;
    }
    unlockState();

    pollfd fds[2] = {{socketFd, POLLIN, 0}, {m_cancelFd, POLLIN, 0}};
    const int ready = pollWithTimeout(fds, 2, timeout);
    WaitResult result = WaitResult::TimedOut;
    if (ready < 0)
        result = WaitResult::Failed;
    else if (fds[0].revents & POLLIN)
        result = WaitResult::Signalled;
    else if (fds[1].revents & POLLIN)
        result = WaitResult::Cancelled;
    char wake = 0;
    if (result == WaitResult::Signalled) {
        ::recv(socketFd, &wake, 1, MSG_DONTWAIT);
    } else if (lockState()) {
        // Leave the list; a wake-up sent before we left is ours and must not be lost.
        ::unlinkat(m_listenersFd, listener, 0);
        if (::recv(socketFd, &wake, 1, MSG_DONTWAIT) == 1)
            result = WaitResult::Signalled;
        unlockState();
    }
    ::close(socketFd);
    return result;
}

}  // namespace zu::platform
