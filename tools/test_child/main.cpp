// Child process driven by the platform tests. Usage: zu_test_child <mode> [arguments...]
//   print-args ARG...          writes each argument followed by a NUL to standard output
//   write-args FILE ARG...     the same into FILE (for children whose output is not captured)
//   print-cwd                  prints the working folder
//   print-env NAME             prints the variable's value, or "<unset>"
//   lines COUNT DELAY_MS       prints progress lines on standard output and standard error
//   exit CODE                  ends with CODE
//   sleep MS                   sleeps, then ends with 0
//   marker-hold NAME           takes the running marker NAME under semaphore NAME.lock, prints
//                              "held", then sleeps until killed
//   sem-hold NAME              acquires semaphore NAME, prints "held", sleeps until killed
//   event-wait NAME MS         creates event NAME, waits up to MS; prints and exits 0 when
//                              signalled, 1 on time-out, 2 on failure
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/named_objects.h"

namespace {

void writeArgs(FILE* out, int argc, char** argv, int first) {
    for (int i = first; i < argc; ++i) {
        std::fwrite(argv[i], 1, std::strlen(argv[i]), out);
        std::fputc('\0', out);
    }
    std::fflush(out);
}

[[noreturn]] void sleepForever() {
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(60));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zu::platform;
    if (argc < 2)
        return 100;
    const std::string mode = argv[1];
    if (mode == "print-args") {
        writeArgs(stdout, argc, argv, 2);
        return 0;
    }
    if (mode == "write-args" && argc >= 3) {
        const std::string path = argv[2];
        const std::string partial = path + ".part";
        FILE* out = std::fopen(partial.c_str(), "wb");
        if (!out)
            return 101;
        writeArgs(out, argc, argv, 3);
        std::fclose(out);
        return std::rename(partial.c_str(), path.c_str()) == 0 ? 0 : 102;  // appears complete
    }
    if (mode == "print-cwd") {
        char buffer[4096];
        if (!::getcwd(buffer, sizeof buffer))
            return 101;
        std::printf("%s", buffer);
        return 0;
    }
    if (mode == "print-env" && argc >= 3) {
        const char* value = std::getenv(argv[2]);
        std::printf("%s", value ? value : "<unset>");
        return 0;
    }
    if (mode == "lines" && argc >= 4) {
        const int count = std::atoi(argv[2]);
        const int delayMs = std::atoi(argv[3]);
        for (int i = 1; i <= count; ++i) {
            std::printf("%3d%% - folder/file %d.txt\r\n", i * 100 / count, i);
            std::fflush(stdout);
            std::fprintf(stderr, "note %d\n", i);
            std::fflush(stderr);
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        }
        return 0;
    }
    if (mode == "exit" && argc >= 3)
        return std::atoi(argv[2]);
    if (mode == "sleep" && argc >= 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
        return 0;
    }
    if (mode == "marker-hold" && argc >= 3) {
        auto lock = NamedSemaphore::open(std::string(argv[2]) + ".lock");
        if (!lock || !lock->acquire())
            return 101;
        RunningMarker marker(argv[2]);
        const bool first = !marker.attach() && marker.create();
        lock->release();
        if (!first)
            return 102;
        std::printf("held\n");
        std::fflush(stdout);
        sleepForever();
    }
    if (mode == "sem-hold" && argc >= 3) {
        auto semaphore = NamedSemaphore::open(argv[2]);
        if (!semaphore || !semaphore->acquire())
            return 101;
        std::printf("held\n");
        std::fflush(stdout);
        sleepForever();
    }
    if (mode == "event-wait" && argc >= 4) {
        auto event = NamedEvent::create(argv[2]);
        if (!event)
            return 2;
        const auto result = event->wait(std::chrono::milliseconds(std::atoi(argv[3])));
        if (result == NamedEvent::WaitResult::Signalled) {
            std::printf("signalled\n");
            return 0;
        }
        return result == NamedEvent::WaitResult::TimedOut ? 1 : 2;
    }
    return 100;
}
