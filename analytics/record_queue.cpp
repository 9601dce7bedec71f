/*
 * Bounded FIFO of record strings guarded by one mutex: push trims from the front on overflow,
 * takeOldest removes a batch, and putBack and loadFront place records before the queued ones, cut
 * to the free places.
 */
#include "analytics/record_queue.h"

#include <algorithm>
#include <iterator>

namespace zu::analytics {

bool RecordQueue::push(std::string record) {
    std::lock_guard lock(m_mutex);
    m_records.push_back(std::move(record));
    // At most one record can be over the limit here, so a single pop restores it; with maxRecords
    // 0 the record just pushed is the one dropped.
    if (m_records.size() <= m_maxRecords)
        return false;
    m_records.pop_front();
    return true;
}

std::vector<std::string> RecordQueue::takeOldest(std::size_t count) {
    std::lock_guard lock(m_mutex);
    const std::size_t taken = std::min(count, m_records.size());
    std::vector<std::string> batch(
        std::make_move_iterator(m_records.begin()),
        std::make_move_iterator(m_records.begin() + static_cast<std::ptrdiff_t>(taken)));
    m_records.erase(m_records.begin(), m_records.begin() + static_cast<std::ptrdiff_t>(taken));
    return batch;
}

std::size_t RecordQueue::putBack(std::vector<std::string> batch) {
    std::lock_guard lock(m_mutex);
    const std::size_t free = freePlacesLocked();
    const std::size_t kept = std::min(free, batch.size());
    // Starting at index size - kept keeps the newest records: 30 returned with 15 free places puts
    // back batch[15..29].
    insertFrontLocked(batch, batch.size() - kept);
    return kept;
}

void RecordQueue::loadFront(const std::function<std::vector<std::string>(std::size_t)>& reader) {
    std::lock_guard lock(m_mutex);
    // reader runs with the lock held, so it must not call back into this queue; whatever it
    // returns beyond the free places is dropped from its front.
    std::vector<std::string> records = reader(freePlacesLocked());
    const std::size_t kept = std::min(freePlacesLocked(), records.size());
    insertFrontLocked(records, records.size() - kept);
}

std::size_t RecordQueue::size() const {
    std::lock_guard lock(m_mutex);
    return m_records.size();
}

std::vector<std::string> RecordQueue::snapshot() const {
    std::lock_guard lock(m_mutex);
    return {m_records.begin(), m_records.end()};
}

std::size_t RecordQueue::freePlacesLocked() const {
    // Guarded so the unsigned subtraction never wraps; the caller holds m_mutex.
    return m_records.size() >= m_maxRecords ? 0 : m_maxRecords - m_records.size();
}

void RecordQueue::insertFrontLocked(std::vector<std::string>& records, std::size_t fromIndex) {
    m_records.insert(m_records.begin(),
                     std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(fromIndex)),
                     std::make_move_iterator(records.end()));
}

}  // namespace zu::analytics
