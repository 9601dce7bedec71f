// The thread checker's suppressions for every test program and test server: libraries that are
// not built with the thread sanitizer and order their threads by means it cannot see. Qt's event
// queue and the GLib loop under it lock with futexes, so the hand-over of a queued signal, and
// the reference counts of Qt values (QString, QVariantMap) passed between threads, look unordered
// at the calls they make through intercepted functions; Qt's GUI library hands objects to its own
// worker threads the same way; the system's HTTP server library of the test servers does the same
// after a lock-free one-time initialisation. The C library's time-zone cache is guarded by a lock
// of its own that the sanitizer does not see either. Our own code stays fully checked.
#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt5Core.so.5\n"
           "called_from_lib:libQt5Gui.so.5\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libcpp-httplib.so\n"
           "race:tzset_internal\n";
}
#endif
