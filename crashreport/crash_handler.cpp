/*
 * Installs a process-wide handler for five fatal signals that builds a JSON event in static
 * buffers during a crash, writes it as an envelope file and then re-raises the signal under the
 * previous handling. install does the preparation that must not happen in a crash: it fixes the
 * report paths and event id, warms up backtrace, publishes the module list and sets an alternate
 * stack before registering onFatalSignal. Texts reach the handler through two atomic pointers set
 * by publish. The handler reads them without the mutex, so every published string is kept until
 * uninstall frees it. In a crash, buildPayload and writeReport use only fixed buffers and system
 * calls, and they write to a part path that is renamed to the final path only after every write
 * succeeded.
 */
#include "crashreport/crash_handler.h"

#include "crashreport/envelope.h"
#include "crashreport/module_list.h"
#include "crashreport/report_store.h"
#include "platform/regular_file.h"

#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace zu::crashreport {
namespace {

// Maps each handled signal to the exception type and value text of the event.
struct SignalName {
    int number;
    const char* name;
    const char* description;
};
constexpr SignalName kSignals[] = {
    {SIGSEGV, "SIGSEGV", "Segmentation fault"},
    {SIGABRT, "SIGABRT", "Abort"},
    {SIGBUS, "SIGBUS", "Bus error"},
    {SIGFPE, "SIGFPE", "Floating point exception"},
    {SIGILL, "SIGILL", "Illegal instruction"},
};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr size_t kAltStackSize = 64 * 1024;
// Payload budget: 256 KiB in total, with fields accepted up to 48 KiB and images up to 256 - 48 -
// 16 = 192 KiB. That leaves 16 KiB for the fixed text and frames, and 64 frames at about 42 bytes
// each need under 3 KiB.
constexpr size_t kPayloadCapacity = 256 * 1024;
constexpr size_t kFieldsBudget = 48 * 1024;
constexpr size_t kImagesBudget = kPayloadCapacity - kFieldsBudget - 16 * 1024;  // room left for frames
constexpr int kMaxFrames = 64;

// Everything the handler touches is prepared here before a crash.
alignas(16) char g_altStack[kAltStackSize];
// The buffers are static rather than heap, so the handler never allocates; one set serves the
// single thread that g_handling lets through.
char g_payload[kPayloadCapacity];
char g_header[256];
char g_eventId[33];
char g_partPath[PATH_MAX];
char g_finalPath[PATH_MAX];
// g_previous[i] holds the action that install replaced for kSignals[i], in the same order.
struct sigaction g_previous[kSignalCount];
stack_t g_previousAltStack;
std::atomic<bool> g_installed{false};
// The first thread to enter the handler sets this; any other crashing thread then waits forever.
std::atomic<bool> g_handling{false};
std::atomic<const std::string*> g_fields{nullptr};
std::atomic<const std::string*> g_images{nullptr};
std::mutex g_fieldsMutex;
// Every published text stays alive until uninstall: a crash may be reading an older one.
std::vector<std::unique_ptr<std::string>> g_fieldTexts;

// Keeps `text` alive until uninstall and publishes it through `slot`.
void publish(std::atomic<const std::string*>& slot, std::string text) {
    // The lock orders publishers against each other and against the clear in uninstall; the
    // handler's readers rely only on the release store.
    std::lock_guard<std::mutex> lock(g_fieldsMutex);
    g_fieldTexts.push_back(std::make_unique<std::string>(std::move(text)));
    // The release store pairs with the handler's acquire load, so the string's bytes are visible
    // before its pointer is.
    slot.store(g_fieldTexts.back().get(), std::memory_order_release);
}

// Appends to a fixed buffer; never allocates.
struct FixedWriter {
    char* buffer;
    size_t capacity;
    size_t length = 0;

    void text(const char* s) { bytes(s, strlen(s)); }
    void bytes(const char* s, size_t n) {
        // Clamps to the remaining space, so length never passes capacity; once the buffer is full,
        // later writes are dropped silently.
        if (n > capacity - length)
            n = capacity - length;
        memcpy(buffer + length, s, n);
        length += n;
    }
    // Stores digits least significant first and then writes them reversed: 407 is stored as 7, 0,
    // 4 and written as 407. Zero still yields one digit.
    void decimal(unsigned long long value) {
        char digits[24];
        size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0)
            bytes(&digits[--n], 1);
    }
    // Uses the same reversal in base 16 behind a 0x prefix, so 255 becomes 0xff. Two digits per
    // byte fit any uintptr_t.
    void hex(uintptr_t value) {
        static const char kDigits[] = "0123456789abcdef";
        char digits[2 * sizeof(uintptr_t)];
        size_t n = 0;
        do {
            digits[n++] = kDigits[value & 0xf];
            value >>= 4;
        } while (value != 0);
        text("0x");
        while (n > 0)
            bytes(&digits[--n], 1);
    }
};

const SignalName* findSignal(int number) {
    for (const auto& entry : kSignals)
        if (entry.number == number)
            return &entry;
    return nullptr;
}

// Puts back the action that install saved for this signal, so the final raise goes to the previous
// handling.
void restorePrevious(int signalNumber) {
    for (size_t i = 0; i < kSignalCount; ++i) {
        if (kSignals[i].number != signalNumber)
            continue;
        struct sigaction previous = g_previous[i];
        // An ignored fault would be re-executed for ever: let it end the process.
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN)
            previous.sa_handler = SIG_DFL;
        sigaction(signalNumber, &previous, nullptr);
    }
}

// Builds the event JSON into g_payload and returns its length; it reads the published texts but
// allocates nothing.
size_t buildPayload(int signalNumber, const siginfo_t* info) {
    const SignalName* signal = findSignal(signalNumber);
    FixedWriter out{g_payload, kPayloadCapacity};
    const std::string* fields = g_fields.load(std::memory_order_acquire);
    // The fields text is a JSON object: reuse it without its closing brace.
    if (fields && fields->size() >= 2 && fields->size() <= kFieldsBudget) {
        out.bytes(fields->data(), fields->size() - 1);
        if (fields->size() > 2)
            out.text(",");
    } else {
        out.text("{");
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    out.text("\"event_id\":\"");
    out.text(g_eventId);
    out.text("\",\"level\":\"fatal\",\"platform\":\"native\",\"timestamp\":");
    out.decimal(static_cast<unsigned long long>(now.tv_sec));
    out.text(".");
    // Takes milliseconds from tv_nsec one digit at a time, so 123456789 ns gives .123.
    char millis[4] = {static_cast<char>('0' + now.tv_nsec / 100000000 % 10),
                      static_cast<char>('0' + now.tv_nsec / 10000000 % 10),
                      static_cast<char>('0' + now.tv_nsec / 1000000 % 10), 0};
    out.text(millis);
    out.text(",\"exception\":{\"values\":[{\"type\":\"");
    out.text(signal ? signal->name : "signal");
    out.text("\",\"value\":\"");
    out.text(signal ? signal->description : "Fatal signal");
    // The faulting address is appended to the value text only for these two signals.
    if (info && (signalNumber == SIGSEGV || signalNumber == SIGBUS)) {
        out.text(" at ");
        out.hex(reinterpret_cast<uintptr_t>(info->si_addr));
    }
    out.text(
        "\",\"mechanism\":{\"type\":\"signalhandler\",\"handled\":false,\"synthetic\":true,"
        "\"meta\":{\"signal\":{\"number\":");
    out.decimal(static_cast<unsigned long long>(signalNumber));
    out.text(",\"name\":\"");
    out.text(signal ? signal->name : "");
    out.text("\"}}},\"stacktrace\":{\"frames\":[");
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    // Oldest call first, as the format expects.
    for (int i = count - 1; i >= 0; --i) {
        out.text("{\"instruction_addr\":\"");
        out.hex(reinterpret_cast<uintptr_t>(frames[i]));
        // Every frame gets a trailing comma except frames[0], which is written last.
        out.text(i > 0 ? "\"}," : "\"}");
    }
    out.text("]}}]}");
    // The module list, prepared outside the handler, lets a server symbolicate the frames.
    const std::string* images = g_images.load(std::memory_order_acquire);
    // An oversized module list is left out rather than cut, so the JSON stays closed.
    if (images && images->size() <= kImagesBudget) {
        out.text(",");
        out.bytes(images->data(), images->size());
    }
    out.text("}");
    return out.length;
}

// Envelope layout: an event_id header line, an item header with the payload length in bytes, the
// payload, then a newline.
void writeReport(int signalNumber, const siginfo_t* info) {
    const size_t payloadLength = buildPayload(signalNumber, info);
    FixedWriter header{g_header, sizeof g_header};
    header.text("{\"event_id\":\"");
    header.text(g_eventId);
    header.text("\"}\n{\"type\":\"event\",\"length\":");
    header.decimal(payloadLength);
    header.text("}\n");

    // Truncates any leftover part file; mode 0600 restricts the report to its owner.
    const int fd = open(g_partPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // platform::writeAll calls only write(), so it is safe in a signal handler.
    const bool ok = platform::writeAll(fd, g_header, header.length) == 0 &&
                    platform::writeAll(fd, g_payload, payloadLength) == 0 &&
                    platform::writeAll(fd, "\n", 1) == 0;
    // The data is synced before the rename, so the final name appears only on a complete report; a
    // failed write removes the part file instead.
    fsync(fd);
    close(fd);
    if (ok)
        rename(g_partPath, g_finalPath);
    else
        unlink(g_partPath);
}

void onFatalSignal(int signalNumber, siginfo_t* info, void*) {
    const int savedErrno = errno;
    // exchange lets exactly one thread write a report.
    if (g_handling.exchange(true)) {
        // Another thread is writing the report and will end the process.
        for (;;)
            pause();
    }
    // Restoring first means a second fault while writing goes to the previous handling instead of
    // re-entering here.
    restorePrevious(signalNumber);
    writeReport(signalNumber, info);
    // errno is restored because open, write and close may change it.
    errno = savedErrno;
    // The signal is blocked while we run: it arrives under the previous handling on return.
    raise(signalNumber);
}

// Fails when the path plus its terminator exceeds PATH_MAX; otherwise it copies the terminator
// too.
bool copyPath(char* target, const std::string& path) {
    if (path.size() + 1 > PATH_MAX)
        return false;
    memcpy(target, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

bool CrashHandler::install(const std::string& reportFolder) {
    // A second install returns false and changes nothing.
    if (g_installed.load())
        return false;
    const std::string eventId = makeEventId();
    const ReportStore store(reportFolder);
    // Paths are fixed now because the handler cannot build them. A path too long for PATH_MAX ends
    // install before any handler is set.
    if (!copyPath(g_partPath, store.partPath(eventId).string()) ||
        !copyPath(g_finalPath, store.reportPath(eventId).string()))
        return false;
    // Copies a fixed 33 bytes of the id into the buffer that the handler prints through strlen.
    memcpy(g_eventId, eventId.c_str(), sizeof g_eventId);

    // The first backtrace loads the unwinder, which allocates: do it now, not in a crash.
    void* warmUp[2];
    backtrace(warmUp, 2);
    // Publishes the first module list; refreshModules republishes it after libraries load.
    publish(g_images, debugImagesMember(loadedModules()));

    stack_t altStack{};
    altStack.ss_sp = g_altStack;
    altStack.ss_size = sizeof g_altStack;
    altStack.ss_flags = 0;
    // SA_ONSTACK below runs the handler on this stack, which lets a stack overflow still be
    // reported; the stack applies to the calling thread only.
    sigaltstack(&altStack, &g_previousAltStack);

    // Resets the flag so that a handler installed again after uninstall can report.
    g_handling.store(false);
    for (size_t i = 0; i < kSignalCount; ++i) {
        struct sigaction action {};
        action.sa_sigaction = onFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        // With an empty mask, only the delivered signal itself is blocked while the handler runs.
        sigemptyset(&action.sa_mask);
        sigaction(kSignals[i].number, &action, &g_previous[i]);
    }
    g_installed.store(true);
    return true;
}

void CrashHandler::setEventFields(const std::string& eventFields) {
    publish(g_fields, eventFields);
}

void CrashHandler::refreshModules() {
    if (g_installed.load())
        publish(g_images, debugImagesMember(loadedModules()));
}

void CrashHandler::uninstall() {
    if (!g_installed.exchange(false))
        return;
    // The handlers and the alternate stack go back before the texts are freed and the slots
    // cleared.
    for (size_t i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i].number, &g_previous[i], nullptr);
    sigaltstack(&g_previousAltStack, nullptr);
    std::lock_guard<std::mutex> lock(g_fieldsMutex);
    g_fields.store(nullptr);
    g_images.store(nullptr);
    g_fieldTexts.clear();
}

bool CrashHandler::installed() {
    return g_installed.load();
}

}  // namespace zu::crashreport
