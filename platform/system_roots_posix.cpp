/*
 * Keeps the process-wide roots in one function-local static behind a mutex, so readers get a
 * consistent copy while tests swap them.
 */
#include "platform/system_roots.h"

#include <mutex>

namespace zu::platform {
namespace {
std::mutex g_mutex;
SystemRoots& roots() {
    static SystemRoots value;
    return value;
}
}  // namespace

SystemRoots systemRoots() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return roots();
}

void setSystemRoots(const SystemRoots& value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    roots() = value;
}

}  // namespace zu::platform
