#pragma once
// Checks, on a few threads of its own, whether each file of a list lies on disk with its MD5,
// ahead of the one caller who takes the answers in list order (see AheadWork).
#include <cstddef>
#include <string>
#include <vector>

#include "launcher/foundation/md5_checker.h"
#include "launcher/update/tasks/ahead_work.h"

namespace zu {

class AheadMd5Checker {
public:
    struct Entry {
        std::wstring path;  // "" for an entry that is never asked about
        std::string md5;
    };

    // Starts checking `entries` in order. Any thread.
    explicit AheadMd5Checker(std::vector<Entry> entries);
    // Stops the threads, cutting short a file being read, and waits for them.
    ~AheadMd5Checker() = default;
    AheadMd5Checker(const AheadMd5Checker&) = delete;
    AheadMd5Checker& operator=(const AheadMd5Checker&) = delete;

    // Returns whether entry `index` exists with its MD5 (see Md5Checker::checkByMd5); waits for
    // a thread that is checking it. Does I/O; one caller thread.
    bool isComplete(size_t index);

private:
    bool check(size_t index) const;

    const std::vector<Entry> m_entries;
    Md5Checker m_md5Checker;
    AheadWork m_work;  // last: its threads use the members above
};

}  // namespace zu
