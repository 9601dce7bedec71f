// The updater's tests hand Qt values (QString, QVariantMap) between the worker's thread and the
// test's; Qt is not built with the thread sanitizer, so the reference counts it drops inside its
// own library look unordered with the frees they lead to. The test servers' HTTP library does
// the same after a lock-free one-time initialisation. This strong definition replaces the
// servers' weak one, so it names both. Our own code stays fully checked.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt5Core.so.5\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libcpp-httplib.so\n";
}
#endif
