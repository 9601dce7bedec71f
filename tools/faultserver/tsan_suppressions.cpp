// The system's HTTP server library is not built with the thread sanitizer: accesses that its
// own code makes through intercepted calls (memcpy, memcmp) after a lock-free one-time
// initialisation look unordered to the sanitizer. Our own code stays fully checked.
#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n";
}
#endif
