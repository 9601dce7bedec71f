#pragma once
// Processes: snapshot of running processes, child processes started from an argument vector
// (never through a shell), the shell's "open a file or URL" with Windows-style result codes,
// detached and "elevated" starts, and the paths and command line of the running program.
// All text is UTF-8.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zu::platform {

// One running process as a snapshot lists it.
struct ProcessEntry {
    int pid = 0;
    int parentPid = 0;
    // File name of the executable, whole (never cut to the kernel's 15-character comm name).
    std::string exeFileName;
    // Absolute path of the executable; empty when the system does not tell it.
    std::string imagePath;
};

// What the shell is asked to do (the arguments of a Windows ShellExecute call).
struct ShellRequest {
    std::string verb = "open";  // "open", "runas" or "" (= open); "explore" for folders
    std::string file;           // program, document, folder or URL
    std::string parameters;     // command-line text for a program, Windows quoting rules
    std::string directory;      // working folder; empty: inherited
    bool hidden = false;        // no window shown (nothing differs here: there are no consoles)
};

// Results of shellExecute: above kShellSuccessThreshold means success, as on Windows.
constexpr std::intptr_t kShellSuccessThreshold = 32;
constexpr std::intptr_t kShellStarted = 42;
constexpr std::intptr_t kShellOutOfResources = 0;
constexpr std::intptr_t kShellFileNotFound = 2;
constexpr std::intptr_t kShellPathNotFound = 3;
constexpr std::intptr_t kShellAccessDenied = 5;
constexpr std::intptr_t kShellBadFormat = 11;
constexpr std::intptr_t kShellNoAssociation = 31;

// The seam behind the free functions below; tests install a fake with setProcessSystem.
class ProcessSystem {
public:
    virtual ~ProcessSystem() = default;
    // Returns every running process, or nothing when the process table cannot be read. I/O.
    virtual std::optional<std::vector<ProcessEntry>> snapshot() = 0;
    // Returns the absolute executable path of a process, "" when it cannot be read. I/O.
    virtual std::string imagePath(int pid) = 0;
    // Opens a file, URL or program; returns a value above 32 on success, else an error code
    // (kShell*). Does not wait for what it started. I/O.
    virtual std::intptr_t shellExecute(const ShellRequest& request) = 0;
};

// Returns the Linux implementation: /proc (under systemRoots().proc) and the desktop opener.
// The opener is the program named by ZU_OPENER, else "xdg-open", found on PATH. Any thread.
ProcessSystem& posixProcessSystem();

// Returns the implementation in force (the Linux one unless a test installed another). Any thread.
ProcessSystem& processSystem();

// Installs a fake (nullptr restores the Linux one). The fake must outlive its use. Any thread.
void setProcessSystem(ProcessSystem* system);

// processSystem().snapshot(). I/O; any thread.
std::optional<std::vector<ProcessEntry>> snapshotProcesses();

// processSystem().imagePath(pid). I/O; any thread.
std::string processImagePath(int pid);

// processSystem().shellExecute(request). I/O; any thread.
std::intptr_t shellExecute(const ShellRequest& request);

// Starts a program as the "runas" verb would. There is no elevation on this system: the program
// is started detached with the current rights. Returns the shellExecute code. I/O; any thread.
std::intptr_t startElevated(const std::string& program, const std::string& parameters);

// Starts a program detached (own session, reaped in the background, survives this process).
// Returns its pid, or nothing with *error set to the errno value. I/O; any thread.
std::optional<int> startDetached(const std::string& program, const std::vector<std::string>& arguments,
                                 const std::string& workingDirectory = {}, int* error = nullptr);

// Splits Windows command-line text into arguments (backslash and quote rules of the C runtime).
// Pure; any thread.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

// Joins arguments into Windows command-line text that splitCommandLine turns back into them.
// Pure; any thread.
std::string joinCommandLine(const std::vector<std::string>& arguments);

// Returns this process's id. No I/O; any thread.
int currentProcessId();

// Returns the absolute path of the running program ("" when unreadable). I/O; any thread.
std::string programPath();

// Returns the absolute path of the module (program or shared library) that holds this code,
// so a plug-in finds its own file from inside a host process. I/O; any thread.
std::string currentModulePath();

// Returns the arguments of the running program, the program itself first. I/O; any thread.
std::vector<std::string> commandLineArguments();

// Returns the command line of the running program as Windows gives it: joinCommandLine of
// commandLineArguments(). I/O; any thread.
std::string commandLine();

// Options of ChildProcess::start.
struct StartOptions {
    std::string program;                 // a path, or a bare name looked up on PATH
    std::vector<std::string> arguments;  // without the program itself
    std::string workingDirectory;        // empty: inherited
    // An open folder to run in instead of workingDirectory (whatever its path leads to by
    // now); -1: none.
    int workingDirectoryFd = -1;
    std::optional<std::vector<std::string>> environment;  // "NAME=value" entries; none: inherited
    // Standard output and standard error on one pipe for readOutput; standard input empty.
    // Without it the child shares this process's standard streams.
    bool captureOutput = false;
};

// A child process started from an argument vector. One owner thread; kill() from any thread.
class ChildProcess {
public:
    enum class ReadResult { Data, TimedOut, Closed, Failed };

    static constexpr std::chrono::milliseconds kInfinite{-1};

    // Starts the program. Returns the child, or nullptr with *error set to the errno value
    // (ENOENT for a missing program). Returns once the program runs. I/O; any thread.
    static std::unique_ptr<ChildProcess> start(const StartOptions& options, int* error = nullptr);

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Closes the pipe. A child that still runs is not killed (as closing a Windows process handle);
    // it is reaped in the background when it ends.
    ~ChildProcess();

    // Returns the process id. No I/O.
    int pid() const { return m_pid; }

    // Appends what the child wrote (at most one pipe's worth), waiting up to timeout for output
    // (0: do not wait; kInfinite: without limit). Closed once the child and its descendants
    // closed the pipe; Failed without captureOutput. I/O; owner thread.
    ReadResult readOutput(std::string& appendTo, std::chrono::milliseconds timeout);

    // Waits up to timeout (kInfinite: without limit) for the child to end. Returns whether it has
    // ended. I/O; owner thread.
    bool waitForExit(std::chrono::milliseconds timeout);

    // Returns the exit code once the child has ended (a child ended by a signal gives 128 + the
    // signal number; -1 when the system reaped it, as with SIGCHLD ignored), else nothing.
    // Exit codes have 8 bits here. No I/O; owner thread.
    std::optional<int> exitCode() const;

    // Kills the child (SIGKILL). Returns false when it had already ended. Any thread.
    bool kill();

private:
    ChildProcess(int pid, int pidFd, int outputFd);
    bool reapLocked(bool block);

    const int m_pid;
    const int m_pidFd;  // -1 when the kernel has no process descriptors
    int m_outputFd;
    mutable std::mutex m_mutex;  // guards reaping against kill()
    bool m_reaped = false;
    int m_exitCode = -1;
};

}  // namespace zu::platform
