#pragma once
// Named system objects shared between processes of one user: a semaphore, a "running" marker
// (the one-byte shared memory segment that exists while some process holds it) and an
// auto-reset event. They live as files in a private folder ($XDG_RUNTIME_DIR/zu-objects, else
// zu-objects-<uid> in the temporary folder) and hold their state in kernel file locks and
// sockets, so a process that dies, even by SIGKILL, leaves nothing that looks held.
// Names are case-sensitive; any bytes are allowed.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace zu::platform {

// Returns the folder holding the named objects, created when missing; "" when it cannot be made
// safely (not a folder, or owned by another user). I/O; any thread.
std::string namedObjectFolder();

// A system semaphore with one unit (as opened with an initial count of 1): a cross-process lock.
// The kernel releases it when its holder dies. Acquire and release on one thread.
class NamedSemaphore {
public:
    // Opens (or creates) the semaphore. Returns nullptr when its file cannot be opened. I/O; any thread.
    static std::unique_ptr<NamedSemaphore> open(const std::string& name);
    ~NamedSemaphore();
    NamedSemaphore(const NamedSemaphore&) = delete;
    NamedSemaphore& operator=(const NamedSemaphore&) = delete;

    // Blocks until this object holds the unit. Returns false on a system failure. I/O.
    bool acquire();
    // Gives the unit back. Returns false when it was not held. I/O.
    bool release();

private:
    explicit NamedSemaphore(int fd) : m_fd(fd) {}
    const int m_fd;
    bool m_held = false;
};

// The "running" marker: exists exactly while at least one object (in any process) holds it.
// Test and create under a NamedSemaphore so that two processes starting at once agree.
class RunningMarker {
public:
    explicit RunningMarker(std::string name);
    ~RunningMarker();
    RunningMarker(const RunningMarker&) = delete;
    RunningMarker& operator=(const RunningMarker&) = delete;

    // Returns true when the marker exists (another holder); this object then holds it too.
    // False when nobody holds it. I/O; owner thread.
    bool attach();
    // Returns true when the marker did not exist and this object now holds it; false when it
    // already existed or the file cannot be made. I/O; owner thread.
    bool create();
    // Returns whether this object holds the marker. No I/O.
    bool isAttached() const { return m_fd >= 0; }
    // Lets go; the marker ends with its last holder. I/O; owner thread.
    void detach();

private:
    int openFile() const;
    const std::string m_name;
    int m_fd = -1;
};

// An auto-reset event: set() wakes exactly one waiting listener; with nobody waiting it stays
// signalled until the next wait consumes it. It exists while some object holds it.
// Every member may be called from any thread.
class NamedEvent {
public:
    enum class WaitResult { Signalled, TimedOut, Cancelled, Failed };
    static constexpr std::chrono::milliseconds kInfinite{-1};

    // Creates the event, not signalled, or opens it when it exists (keeping its state).
    // Returns nullptr on a system failure. I/O; any thread.
    static std::unique_ptr<NamedEvent> create(const std::string& name);
    // Opens an existing event. Returns nullptr when no object holds it (nobody created it, or all
    // its holders ended). I/O; any thread.
    static std::unique_ptr<NamedEvent> open(const std::string& name);
    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // Wakes one waiting listener, or leaves the event signalled. Returns false on a system
    // failure. I/O; any thread.
    bool set();
    // Clears a pending signal. Returns false on a system failure. I/O; any thread.
    bool reset();
    // Waits up to timeout (kInfinite: without limit) for a signal and consumes it. I/O; any thread.
    WaitResult wait(std::chrono::milliseconds timeout);
    // Ends the current and every later wait() of this object with Cancelled (orderly shut-down of
    // a listener thread). No blocking; any thread.
    void cancelWaits();

private:
    NamedEvent(int fd, int listenersFd, int cancelFd)
        : m_fd(fd), m_listenersFd(listenersFd), m_cancelFd(cancelFd) {}
    static std::unique_ptr<NamedEvent> acquire(const std::string& name, bool mayCreate);
    bool lockState();
    void unlockState();

    const int m_fd;           // state file: reference lock, state lock, pending flag, listener counter
    const int m_listenersFd;  // folder of the waiting listeners' sockets
    const int m_cancelFd;     // eventfd that cancelWaits() makes readable
    std::mutex m_stateMutex;  // the file's state lock does not exclude threads of this object
};

}  // namespace zu::platform
