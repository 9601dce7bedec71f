#pragma once
// Keeps the connections of finished transfers for the next ones: idle libcurl easy handles,
// each with the live connections of its last transfer, and a share object that holds the DNS
// cache of every handle. A handle belongs to one request thread from take() to give(), so no
// two threads ever use one at a time; a transfer to a host a handle is still connected to skips
// the TCP set-up. The pool lives while someone holds it (every running request and whoever
// wants connections kept between requests, such as a scheduler); the last holder's release
// closes the idle connections, so holders must be gone before curl_global_cleanup.
#include <memory>
#include <mutex>
#include <vector>

#include <curl/curl.h>

namespace zu {

class HttpConnectionPool {
public:
    // Idle handles kept at most; more are closed when given back.
    static constexpr size_t kMaxIdleHandles = 8;

    // Returns the process's pool, making one when nobody holds it. The process's first call
    // also keeps freed heap at the top of each allocator arena for reuse (see the source).
    // Thread-safe.
    static std::shared_ptr<HttpConnectionPool> acquire();

    ~HttpConnectionPool();
    HttpConnectionPool(const HttpConnectionPool&) = delete;
    HttpConnectionPool& operator=(const HttpConnectionPool&) = delete;

    // Returns an easy handle with default options and the shared DNS cache (an idle one when
    // there is one, keeping its connections), or null when libcurl cannot make one. The
    // caller owns it until give(). Thread-safe.
    CURL* take();
    // Takes back a handle from take(); it is kept for the next take() or closed. Thread-safe.
    void give(CURL* handle);

private:
    HttpConnectionPool();
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
    static void unlock(CURL*, curl_lock_data data, void* user);
    std::mutex& mutexFor(curl_lock_data data);

    CURLSH* m_share = nullptr;
    std::mutex m_dnsMutex;    // the share's DNS cache
    std::mutex m_shareMutex;  // the share object's own state
    std::mutex m_idleMutex;
    std::vector<CURL*> m_idle;  // guarded by m_idleMutex
};

}  // namespace zu
