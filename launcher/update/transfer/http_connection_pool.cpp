#include "launcher/update/transfer/http_connection_pool.h"

#include <malloc.h>

namespace zu {

namespace {

std::mutex g_poolMutex;
std::weak_ptr<HttpConnectionPool> g_pool;  // guarded by g_poolMutex
bool g_heapPadSet = false;                 // guarded by g_poolMutex

// Every received chunk is a fresh 16 KiB vector, made on a request thread and freed on its
// receiver's. Without a pad the allocator hands each arena's top back to the system as soon as
// a few chunks are freed (madvise, with TLB shoot-downs on every core) and faults the pages in
// again for the next ones, which cost more than the transfer itself. Keeping a few MiB per
// arena ends that; what a transfer may hold at once is bounded anyway (back-pressure).
constexpr int kHeapTopPad = 8 * 1024 * 1024;

}  // namespace

std::shared_ptr<HttpConnectionPool> HttpConnectionPool::acquire() {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    if (!g_heapPadSet) {
        g_heapPadSet = true;
        mallopt(M_TOP_PAD, kHeapTopPad);
    }
    std::shared_ptr<HttpConnectionPool> pool = g_pool.lock();
    if (!pool) {
        pool.reset(new HttpConnectionPool);
        g_pool = pool;
    }
    return pool;
}

HttpConnectionPool::HttpConnectionPool() : m_share(curl_share_init()) {
    if (!m_share)
        return;  // handles then keep their own DNS cache
    curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &HttpConnectionPool::lock);
    curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &HttpConnectionPool::unlock);
    curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
    // Connections stay with their handles: libcurl does not support a connection cache shared
    // by concurrent threads.
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

HttpConnectionPool::~HttpConnectionPool() {
    // The handles go first: a share is only released once no handle uses it.
    for (CURL* handle : m_idle)
        curl_easy_cleanup(handle);
    m_idle.clear();
    if (m_share)
        curl_share_cleanup(m_share);
}

CURL* HttpConnectionPool::take() {
    CURL* handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_idleMutex);
        if (!m_idle.empty()) {
            handle = m_idle.back();
            m_idle.pop_back();
        }
    }
    if (handle) {
        curl_easy_reset(handle);  // options back to their defaults; connections and caches stay
    } else {
        handle = curl_easy_init();
        if (!handle)
            return nullptr;
    }
    if (m_share)
        curl_easy_setopt(handle, CURLOPT_SHARE, m_share);
    return handle;
}

void HttpConnectionPool::give(CURL* handle) {
    if (!handle)
        return;
    {
        std::lock_guard<std::mutex> lock(m_idleMutex);
        if (m_idle.size() < kMaxIdleHandles) {
            m_idle.push_back(handle);
            return;
        }
    }
    curl_easy_cleanup(handle);
}

std::mutex& HttpConnectionPool::mutexFor(curl_lock_data data) {
    return data == CURL_LOCK_DATA_DNS ? m_dnsMutex : m_shareMutex;
}

void HttpConnectionPool::lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<HttpConnectionPool*>(user)->mutexFor(data).lock();
}

void HttpConnectionPool::unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<HttpConnectionPool*>(user)->mutexFor(data).unlock();
}

}  // namespace zu
