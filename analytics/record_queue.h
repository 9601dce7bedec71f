#pragma once
// The kit's in-memory queue of record texts: first in, first out, at most `maxRecords`.
// Every operation takes the queue lock; any thread.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zu::analytics {

class RecordQueue {
public:
    explicit RecordQueue(std::size_t maxRecords) : m_maxRecords(maxRecords) {}

    // Appends `record`; returns true when the oldest record had to be dropped to make room.
    bool push(std::string record);
    // Removes and returns the oldest min(`count`, size) records, oldest first.
    std::vector<std::string> takeOldest(std::size_t count);
    // Puts a failed batch back in front, in its order: all when it fits, else only its newest
    // records that fit, none when the queue is full. Returns how many went back.
    std::size_t putBack(std::vector<std::string> batch);
    // Runs `reader` with the number of free places under the queue lock and puts the records it
    // returns in front of the queue, in their order (the staging file's load).
    void loadFront(const std::function<std::vector<std::string>(std::size_t freePlaces)>& reader);

    std::size_t size() const;
    std::size_t maxRecords() const { return m_maxRecords; }
    // Returns a copy of the queued records, oldest first.
    std::vector<std::string> snapshot() const;

private:
    std::size_t freePlacesLocked() const;
    void insertFrontLocked(std::vector<std::string>& records, std::size_t fromIndex);

    const std::size_t m_maxRecords;
    mutable std::mutex m_mutex;
    std::deque<std::string> m_records;
};

}  // namespace zu::analytics
