// Runs the deep repair's check over a client folder: reads "<md5>  <relative path>" lines (as
// md5sum prints them) from standard input, checks every file with GameFileCheckTask on its own
// loop thread, and prints the number of damaged files and the seconds the check took.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <list>
#include <mutex>
#include <string>

#include "launcher/foundation/file_util.h"
#include "launcher/update/repair/game_file_check_task.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_file_check ROOT < md5sum-listing\n");
        return 2;
    }
    std::list<zu::FileInfo> files;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.size() < 35)
            continue;
        zu::FileInfo f;
        f.md5 = line.substr(0, 32);
        f.file = line.substr(34);
        files.push_back(std::move(f));
    }

    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::size_t damaged = 0;
    auto* task = new zu::GameFileCheckTask();
    winSignal::Connect(
        task, &zu::GameFileCheckTask::finished, task,
        [&](const std::list<zu::FileInfo>& bad) {
            std::lock_guard<std::mutex> lock(mutex);
            damaged = bad.size();
            finished = true;
            done.notify_all();
        },
        winSignal::DirectConnection);

    const auto start = std::chrono::steady_clock::now();
    task->start(zu::utf8ToWide(argv[1]), files);
    {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return finished; });
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    task->DeleteLater();
    std::printf("%zu files, %zu damaged, %.3f s\n", files.size(), damaged, elapsed.count());
    return damaged == 0 ? 0 : 1;
}
