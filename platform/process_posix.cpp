/*
 * Lists, describes and starts processes on a Linux-style system while following the command-line
 * and shell-launch rules of another platform. Listing and image paths come from a /proc tree whose
 * root systemRoots supplies, and every launch goes through spawnProcess, a posix_spawn wrapper
 * that resets signals and can set an output pipe, a working folder and an environment. The public
 * free functions route through processSystem(), which returns either a fake installed with
 * setProcessSystem or the one PosixProcessSystem. ChildProcess holds a started child's pid, an
 * optional pidfd and the read end of its output pipe. Its mutex lets only one thread reap at a
 * time, and any child that is not reaped by its owner is reaped by a detached thread.
 */
#include "platform/process.h"
#include "platform/text.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/posix_poll.h"
#include "platform/system_roots.h"

extern char** environ;

namespace zu::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The kernel appends this marker to /proc link targets and to maps paths whose file has been
// unlinked; readExeLink and mappedFileOf both strip it.
const std::string kDeletedSuffix = " (deleted)";

// Takes the text after the last '/' or '\\', so "C:\\dir\\a.exe" and "/dir/a.exe" both give
// "a.exe"; a name with no separator comes back whole.
std::string fileNameOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// readlink of a /proc "exe" entry; the kernel marks an unlinked executable with " (deleted)".
std::string readExeLink(const std::string& link) {
    // readlink writes no terminating NUL and returns the byte count, so the buffer starts at
    // PATH_MAX and is trimmed to n; a result that fills the whole buffer may be truncated, hence
    // the >= test.
    std::string buffer(PATH_MAX, '\0');
    const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
        return {};  // unreadable or cut short
    buffer.resize(static_cast<size_t>(n));
    // For a target "/opt/a.exe (deleted)" where no such file exists, lstat fails and the 10 marker
    // characters are cut, giving "/opt/a.exe".
    if (buffer.size() > kDeletedSuffix.size() &&
        buffer.compare(buffer.size() - kDeletedSuffix.size(), kDeletedSuffix.size(), kDeletedSuffix) == 0) {
        struct stat st;
        // A file really named "... (deleted)" keeps its name.
        if (::lstat(buffer.c_str(), &st) != 0)
            buffer.resize(buffer.size() - kDeletedSuffix.size());
    }
    return buffer;
}

// Binary mode keeps embedded NULs, which cmdline needs; a file that cannot be opened gives an
// empty string, the same as an empty file.
std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// "a\0b\0" gives {"a","b"} because the loop stops once start passes the end, so a trailing NUL
// adds no empty part; "a\0\0b" gives {"a","","b"}, and "" gives {}.
std::vector<std::string> splitNulSeparated(const std::string& data) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find('\0', start);
        if (end == std::string::npos)
            end = data.size();
        parts.push_back(data.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Parent pid from /proc/PID/stat: "pid (comm) state ppid ..."; comm may hold ')' and blanks.
int readParentPid(const std::string& statPath) {
    // The last ')' ends comm, so "101 (a) b (c) R 7 1 1" leaves " R 7 1 1": state reads "R" and
    // ppid reads 7. A missing file or a missing ')' gives 0, and a failed read also leaves 0.
    const std::string stat = readWholeFile(statPath);
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

// Only names made entirely of digits count, so /proc entries such as "self" or "meminfo" are
// skipped; an empty name is rejected.
bool isAllDigits(const char* text) {
    if (!*text)
        return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

// The thread captures only the pid, so it can outlive any object; it blocks until the child ends
// and retries only on EINTR, so no zombie remains. The exit status is discarded.
void reapInBackground(int pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Used only where the headers define the syscall number. The descriptor is made close-on-exec so
// that later spawns do not inherit it. A result of -1 makes waitForExit fall back to polling
// waitpid.
int openPidFd(int pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    return -1;
}

// A normal exit gives its status, 0 to 255; death by a signal gives 128 plus the signal, so
// SIGKILL (9) gives 137. Any other status gives -1.
int decodeStatus(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Waits for fd to become readable. Returns >0 ready, 0 timed out, <0 failed.
int pollReadable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    return pollWithTimeout(&p, 1, timeout);
}

// Everything spawnProcess reads: a workingDirectoryFd of 0 or more wins over workingDirectory, a
// null environment means the child gets ours, and an outputFd of -1 leaves all three standard
// streams inherited.
struct SpawnRequest {
    std::string program;
    std::vector<std::string> arguments;
    std::string workingDirectory;
    int workingDirectoryFd = -1;
    const std::vector<std::string>* environment = nullptr;
    int outputFd = -1;  // becomes standard output and error, with standard input from /dev/null
    bool newSession = false;
};

// A program is what the system we stand in for would run: a file with an execute bit, or one
// whose extension names a program there (downloads and copies carry no execute bit).
bool isProgramFile(const std::string& path, const struct stat& st) {
    // Any execute bit, whether for owner, group or others, is enough.
    if ((st.st_mode & 0111) != 0)
        return true;
    // The extension keeps its dot. A '/' after the last '.' means the dot belongs to a folder, as
    // in "/dir.d/run", so that path has no extension.
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return false;
    const std::string extension = asciiLower(path.substr(dot));
    return extension == ".exe" || extension == ".bat" || extension == ".cmd" || extension == ".com";
}

// The system we stand in for starts any readable program file; here a program that was
// downloaded or copied into place has no execute bit. Give it the execute bits that match its
// read bits before starting it. Files that are not regular are left to the spawn to refuse.
void makeRunnableLikeItsPlatform(const std::string& program) {
    struct stat st {};
    // Only explicit paths are touched; a bare name is left to the PATH search in spawnProcess. A
    // missing file returns quietly so that the spawn reports the error.
    if (program.find('/') == std::string::npos || ::stat(program.c_str(), &st) != 0)
        return;
    // Shifting the read bits right by two turns each r into x, so mode 0640 gains 0110 and becomes
    // 0750 and nobody gains execute who could not read. The chmod result is not checked.
    if (!S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR))
        return;
    ::chmod(program.c_str(), (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2));
}

// posix_spawn with default signal dispositions and an empty mask, so the child does not inherit
// an ignored SIGPIPE or blocked signals. Returns 0 and the pid, or an errno value.
int spawnProcess(const SpawnRequest& request, pid_t* pid) {
    // Runs before the spawn so that a program copied into place without execute bits can start.
    makeRunnableLikeItsPlatform(request.program);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);

    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attributes, &mask);
    sigset_t defaults;
    sigfillset(&defaults);
    // A full set passed to setsigdefault resets every signal to its default in the child; neither
    // the mask nor the defaults apply unless their flags are set below.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // SETSID gives the child its own session and process group, so it is detached from our
    // terminal.
    if (request.newSession)
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);

    // With capture on, standard input reads /dev/null and both output streams become copies of the
    // pipe's write end, so they interleave in one pipe. dup2 clears close-on-exec on the copies,
    // so they survive the exec even though the pipe was opened O_CLOEXEC.
    if (request.outputFd >= 0) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, request.outputFd, 1);
        posix_spawn_file_actions_adddup2(&actions, request.outputFd, 2);
    }
    // The _np file actions are glibc extensions. A descriptor, when one is given, is preferred
    // over the path.
    if (request.workingDirectoryFd >= 0)
        posix_spawn_file_actions_addfchdir_np(&actions, request.workingDirectoryFd);
    else if (!request.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, request.workingDirectory.c_str());

    // argv[0] is the program exactly as given. The c_str pointers stay valid because request
    // outlives the spawn call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(request.program.c_str()));
    for (const auto& argument : request.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    std::vector<char*> envp;
    char** environment = environ;
    if (request.environment) {
        for (const auto& entry : *request.environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        environment = envp.data();
    }

    // A name with no '/' is searched on PATH by posix_spawnp; anything else goes to posix_spawn as
    // a path.
    const bool searchPath = request.program.find('/') == std::string::npos;
    const int rc =
        searchPath
            ? ::posix_spawnp(pid, request.program.c_str(), &actions, &attributes, argv.data(), environment)
            : ::posix_spawn(pid, request.program.c_str(), &actions, &attributes, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // rc is 0 or an errno value. The tests expect exec failures such as ENOENT and ENOEXEC to be
    // reported here, in the parent.
    return rc;
}

// Any errno not listed below becomes kShellOutOfResources.
std::intptr_t shellCodeForErrno(int error) {
    switch (error) {
        case ENOENT:
            return kShellFileNotFound;
        case ENOTDIR:
            return kShellPathNotFound;
        case EACCES:
        case EPERM:
            return kShellAccessDenied;
        case ENOEXEC:
            return kShellBadFormat;
        default:
            return kShellOutOfResources;
    }
}

// "https://…", "mailto:…": a scheme of at least two characters, so "C:\…" stays a path.
bool looksLikeUrl(const std::string& text) {
    // The scheme must start with a letter and may then hold letters, digits, '+', '-' and '.'.
    // "C:\\x" has its colon at index 1 and is rejected, "ab:x" passes, and "1a:x" fails on its
    // first character.
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon < 2)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok)
            return false;
    }
    return true;
}

// stat follows symlinks. Unlike isProgramFile, only a regular file with an execute bit counts
// here, and extensions do not.
bool isExecutableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// A name containing '/' is checked as given. Otherwise PATH entries are tried in order, empty
// entries are skipped, and the first executable match wins; an unset PATH falls back to the
// built-in list.
std::string findOnPath(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return isExecutableFile(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty())
            continue;
        const std::string candidate = folder + "/" + name;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return {};
}

class PosixProcessSystem final : public ProcessSystem {
public:
    // Only a proc root that cannot be opened gives nullopt. A process that ends mid-scan just
    // gives empty reads, so that entry is blanked or dropped.
    std::optional<std::vector<ProcessEntry>> snapshot() override {
        const std::string root = systemRoots().proc;
        DIR* dir = ::opendir(root.c_str());
        if (!dir)
            return std::nullopt;
        std::vector<ProcessEntry> entries;
        while (const dirent* entry = ::readdir(dir)) {
            if (!isAllDigits(entry->d_name))
                continue;
            const std::string base = root + "/" + entry->d_name;
            ProcessEntry process;
            process.pid = std::atoi(entry->d_name);
            // When the exe link is unreadable, imagePath stays empty and only exeFileName is
            // filled, from the first cmdline argument.
            process.imagePath = readExeLink(base + "/exe");
            if (!process.imagePath.empty()) {
                process.exeFileName = fileNameOf(process.imagePath);
            } else {
                // Another user's process hides its exe link, but not its arguments.
                const auto arguments = splitNulSeparated(readWholeFile(base + "/cmdline"));
                if (!arguments.empty())
                    process.exeFileName = fileNameOf(arguments.front());
            }
            if (process.exeFileName.empty())
                continue;  // kernel threads, or a process that just ended
            // Gives 0 if stat cannot be read.
            process.parentPid = readParentPid(base + "/stat");
            entries.push_back(std::move(process));
        }
        ::closedir(dir);
        return entries;
    }

    // A pid of zero or below returns empty without reading /proc.
    std::string imagePath(int pid) override {
        if (pid <= 0)
            return {};
        return readExeLink(systemRoots().proc + "/" + std::to_string(pid) + "/exe");
    }

    std::intptr_t shellExecute(const ShellRequest& request) override {
        // An empty verb means "open". "runas" follows exactly the same path as "open", and
        // "explore" always ends at the opener.
        const std::string verb = request.verb.empty() ? "open" : request.verb;
        if (verb != "open" && verb != "runas" && verb != "explore")
            return kShellNoAssociation;
        if (request.file.empty())
            return kShellFileNotFound;
        // URLs skip the stat, since they need not exist as files.
        if (looksLikeUrl(request.file))
            return runOpener(request.file);

        struct stat st;
        // errno is read straight after stat. ENOTDIR means some component of the path is a file,
        // as in "doc.txt/x.exe".
        if (::stat(request.file.c_str(), &st) != 0)
            return errno == ENOTDIR ? kShellPathNotFound : kShellFileNotFound;
        if (!request.directory.empty()) {
            struct stat dirStat;
            if (::stat(request.directory.c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode))
                return kShellPathNotFound;
        }
        // Only regular files that count as programs are started directly, with the parameters
        // split by the quoting rules of splitCommandLine. Folders and documents go to the opener.
        if (S_ISREG(st.st_mode) && isProgramFile(request.file, st) && verb != "explore") {
            int error = 0;
            if (!startDetached(request.file, splitCommandLine(request.parameters), request.directory, &error))
                return shellCodeForErrno(error);
            return kShellStarted;
        }
        return runOpener(request.file);
    }

private:
    // A non-empty ZU_OPENER replaces xdg-open, and either one must resolve through findOnPath to
    // an executable file, or the result is kShellNoAssociation. The target is passed as the only
    // argument, with no working folder.
    static std::intptr_t runOpener(const std::string& target) {
        const char* configured = std::getenv("ZU_OPENER");
        const std::string opener = findOnPath(configured && *configured ? configured : "xdg-open");
        if (opener.empty())
            return kShellNoAssociation;
        int error = 0;
        if (!startDetached(opener, {target}, {}, &error))
            return shellCodeForErrno(error);
        return kShellStarted;
    }
};

// Null means the real system. The caller owns the installed object, and the atomic only keeps each
// load and store of the pointer whole.
std::atomic<ProcessSystem*> g_override{nullptr};

// Returns the path of the mapping that holds address, from /proc/self/maps.
std::string mappedFileOf(const void* address) {
    // Each maps line starts with "begin-end" in hex, and the range is half-open. The path runs
    // from the first '/' to the end of the line, so names with blanks survive; a mapping with no
    // '/' gives empty.
    std::ifstream maps("/proc/self/maps");
    const auto target = reinterpret_cast<uintptr_t>(address);
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long long begin = 0, end = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx", &begin, &end) != 2)
            continue;
        if (target < begin || target >= end)
            continue;
        const auto slash = line.find('/');
        if (slash == std::string::npos)
            return {};
        std::string path = line.substr(slash);
        if (path.size() > kDeletedSuffix.size() &&
            path.compare(path.size() - kDeletedSuffix.size(), kDeletedSuffix.size(), kDeletedSuffix) == 0)
            path.resize(path.size() - kDeletedSuffix.size());
        return path;
    }
    return {};
}

// An empty function whose address lies in this module's code, so dladdr and the maps lookup can
// name the file this code is linked into.
void moduleAnchor() {}

}  // namespace

// A function-local static, built on first use; its initialisation is thread-safe under C++11.
ProcessSystem& posixProcessSystem() {
    static PosixProcessSystem system;
    return system;
}

ProcessSystem& processSystem() {
    ProcessSystem* fake = g_override.load();
    return fake ? *fake : posixProcessSystem();
}

void setProcessSystem(ProcessSystem* system) {
    g_override.store(system);
}

std::optional<std::vector<ProcessEntry>> snapshotProcesses() {
    return processSystem().snapshot();
}

std::string processImagePath(int pid) {
    return processSystem().imagePath(pid);
}

std::intptr_t shellExecute(const ShellRequest& request) {
    return processSystem().shellExecute(request);
}

// On the real system this runs the program the same way as "open"; no privilege change is made.
std::intptr_t startElevated(const std::string& program, const std::string& parameters) {
    ShellRequest request;
    request.verb = "runas";
    request.file = program;
    request.parameters = parameters;
    return shellExecute(request);
}

// The child gets a new session, inherits our standard streams and is reaped in the background.
// error is written only on failure.
std::optional<int> startDetached(const std::string& program, const std::vector<std::string>& arguments,
                                 const std::string& workingDirectory, int* error) {
    SpawnRequest request;
    request.program = program;
    request.arguments = arguments;
    request.workingDirectory = workingDirectory;
    request.newSession = true;
    pid_t pid = 0;
    const int rc = spawnProcess(request, &pid);
    if (rc != 0) {
        if (error)
            *error = rc;
        return std::nullopt;
    }
    reapInBackground(pid);
    return pid;
}

// Blanks separate arguments only outside quotes. A run of backslashes stays literal unless a quote
// follows it: 2n backslashes give n and the quote toggles quoting, while 2n+1 give n plus a
// literal quote. An unclosed quote runs to the end of the text.
std::vector<std::string> splitCommandLine(const std::string& commandLine) {
    std::vector<std::string> arguments;
    size_t i = 0;
    const size_t n = commandLine.size();
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v'; };
    while (i < n) {
        while (i < n && isBlank(commandLine[i]))
            ++i;
        if (i >= n)
            break;
        std::string argument;
        bool quoted = false;
        while (i < n && (quoted || !isBlank(commandLine[i]))) {
            const char c = commandLine[i];
            if (c == '\\') {
                size_t slashes = 0;
                while (i < n && commandLine[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                // For a\"b the single backslash is odd, so the argument gets zero backslashes and
                // a literal quote, which gives a"b.
                if (i < n && commandLine[i] == '"') {
                    argument.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        argument.push_back('"');
                        ++i;
                    }
                } else {
                    argument.append(slashes, '\\');
                }
            } else if (c == '"') {
                // Inside quotes, "" becomes one literal quote, so "say ""hi""" gives say "hi".
                if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
                    argument.push_back('"');  // "" inside quotes is one literal quote
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                argument.push_back(c);
                ++i;
            }
        }
        // The argument is pushed even when it is empty, so "" followed by a blank yields one empty
        // argument.
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::string joinCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& argument : arguments) {
        if (!line.empty())
            line.push_back(' ');
        const bool needsQuotes = argument.empty() || argument.find_first_of(" \t\n\v\"") != std::string::npos;
        if (!needsQuotes) {
            line += argument;
            continue;
        }
        line.push_back('"');
        size_t slashes = 0;
        for (const char c : argument) {
            if (c == '\\') {
                ++slashes;
                continue;
            }
            if (c == '"') {
                line.append(slashes * 2 + 1, '\\');
            } else {
                line.append(slashes, '\\');
            }
            slashes = 0;
            line.push_back(c);
        }
        line.append(slashes * 2, '\\');  // backslashes before the closing quote are doubled
        line.push_back('"');
    }
    return line;
}

int currentProcessId() {
    return static_cast<int>(::getpid());
}

// This reads the real /proc/self/exe, not the root that systemRoots supplies.
std::string programPath() {
    return readExeLink("/proc/self/exe");
}

// Only an absolute dli_fname is trusted. Otherwise the maps file is used, and the program path is
// the last fallback.
std::string currentModulePath() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&moduleAnchor), &info) != 0 && info.dli_fname &&
        info.dli_fname[0] == '/')
        return info.dli_fname;
    // The main program (and a library opened by a relative name) report no absolute name.
    std::string mapped = mappedFileOf(reinterpret_cast<void*>(&moduleAnchor));
    return mapped.empty() ? programPath() : mapped;
}

// This also reads the real /proc rather than the substitutable root.
std::vector<std::string> commandLineArguments() {
    return splitNulSeparated(readWholeFile("/proc/self/cmdline"));
}

std::string commandLine() {
    return joinCommandLine(commandLineArguments());
}

ChildProcess::ChildProcess(int pid, int pidFd, int outputFd)
    : m_pid(pid), m_pidFd(pidFd), m_outputFd(outputFd) {}

std::unique_ptr<ChildProcess> ChildProcess::start(const StartOptions& options, int* error) {
    int pipeFds[2] = {-1, -1};
    // A pipe is made only when capture is asked for. O_CLOEXEC keeps both ends out of this child's
    // exec and out of any other spawn; the child gets its own copies through dup2.
    if (options.captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        if (error)
            *error = errno;
        return nullptr;
    }
    SpawnRequest request;
    request.program = options.program;
    request.arguments = options.arguments;
    request.workingDirectory = options.workingDirectory;
    request.workingDirectoryFd = options.workingDirectoryFd;
    // The pointer targets storage inside options and is used only during the spawn.
    request.environment = options.environment ? &*options.environment : nullptr;
    request.outputFd = pipeFds[1];
    pid_t pid = 0;
    const int rc = spawnProcess(request, &pid);
    // The parent's write end is closed whether or not the spawn worked, so the reader sees end of
    // file once the child and its descendants close their copies.
    if (pipeFds[1] >= 0)
        ::close(pipeFds[1]);  // the pipe reports its end when the child's copies close
    if (rc != 0) {
        if (pipeFds[0] >= 0)
            ::close(pipeFds[0]);
        if (error)
            *error = rc;
        return nullptr;
    }
    // The pidfd may be -1; the object then waits by polling waitpid.
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, openPidFd(pid), pipeFds[0]));
}

// The child is never signalled. The pipe closes first, a non-blocking reap is tried under the
// lock, and a child that is still running is left running and reaped by a background thread.
ChildProcess::~ChildProcess() {
    if (m_outputFd >= 0)
        ::close(m_outputFd);
    bool reaped = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        reaped = m_reaped || reapLocked(false);
    }
    if (m_pidFd >= 0)
        ::close(m_pidFd);
    if (!reaped)
        reapInBackground(m_pid);
}

// One poll, then at most one successful read of up to 64 KiB. Data means bytes were appended,
// Closed means every writer has closed, and Failed covers a missing pipe or an error; reads are
// retried only on EINTR.
ChildProcess::ReadResult ChildProcess::readOutput(std::string& appendTo, std::chrono::milliseconds timeout) {
    if (m_outputFd < 0)
        return ReadResult::Failed;
    const int ready = pollReadable(m_outputFd, timeout);
    if (ready == 0)
        return ReadResult::TimedOut;
    if (ready < 0)
        return ReadResult::Failed;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(m_outputFd, buffer, sizeof buffer);
        if (n > 0) {
            appendTo.append(buffer, static_cast<size_t>(n));
            return ReadResult::Data;
        }
        if (n == 0)
            return ReadResult::Closed;
        if (errno != EINTR)
            return ReadResult::Failed;
    }
}

// The caller must hold m_mutex. WNOHANG gives 0 while the child runs, which leaves m_reaped false.
// Once m_reaped is set, waitpid is never called again for this pid.
bool ChildProcess::reapLocked(bool block) {
    if (m_reaped)
        return true;
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc == m_pid) {
        m_reaped = true;
        m_exitCode = decodeStatus(status);
    } else if (rc < 0 && errno == ECHILD) {
        m_reaped = true;  // reaped by the system (SIGCHLD ignored): ended, code unknown
        m_exitCode = -1;
    }
    return m_reaped;
}

// With a pidfd the poll runs without the lock, so kill can take it from another thread; once the
// fd is readable the blocking reap returns at once. A timeout or a failed poll returns false.
bool ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (reapLocked(false))
            return true;
    }
    if (m_pidFd >= 0) {
        // The process descriptor turns readable when the child ends; reaping stays under the lock.
        if (pollReadable(m_pidFd, timeout) <= 0)
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        return reapLocked(true);
    }
    // A negative timeout means there is no deadline. A timeout of zero gets one check and then
    // returns false.
    const bool infinite = timeout < std::chrono::milliseconds::zero();
    const auto deadline = Clock::now() + (infinite ? std::chrono::milliseconds::zero() : timeout);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (reapLocked(false))
                return true;
        }
        if (!infinite && Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Stays empty until some call has reaped the child, even if it has already ended.
std::optional<int> ChildProcess::exitCode() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_reaped)
        return std::nullopt;
    return m_exitCode;
}

// kill does not reap; a later waitForExit collects the code, 128 + 9.
bool ChildProcess::kill() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Until it is reaped the pid cannot be reused, so the signal reaches our child.
    if (reapLocked(false))
        return false;
    return ::kill(m_pid, SIGKILL) == 0;
}

}  // namespace zu::platform
