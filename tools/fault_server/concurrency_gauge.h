#pragma once
// A count of things in progress with the most ever seen at once.
#include <mutex>

namespace zu::testserver {

// Counts things in progress and remembers the most seen at once. Thread-safe.
class ConcurrencyGauge {
public:
    // Counts one more in progress. Any thread.
    void enter() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (++m_current > m_max)
            m_max = m_current;
    }
    // Counts one fewer in progress. Any thread.
    void leave() {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_current;
    }
    // Returns how many are in progress now. Any thread.
    int current() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_current;
    }
    // Returns the most seen at once since the start or the last resetMax. Any thread.
    int max() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_max;
    }
    // Starts a new maximum from what is in progress now. Any thread.
    void resetMax() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_max = m_current;
    }

private:
    mutable std::mutex m_mutex;
    int m_current = 0;
    int m_max = 0;
};

}  // namespace zu::testserver
