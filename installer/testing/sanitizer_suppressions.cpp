// Compiled into every program that draws the installer's windows under a sanitizer (an interface
// source of the test library, and the markup fuzz target), so each run sees these.
// The font configuration library keeps its caches to the end of the process by design.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

// Qt and the GLib loop under it are not built with the thread sanitizer and lock with futexes it
// cannot see: the posted-event queue that wakes a window's thread, and the image scaler's pool
// threads, look unordered at the calls they make through intercepted functions. Our own code
// stays fully checked.
#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt5Core.so.5\n"
           "called_from_lib:libQt5Gui.so.5\n"
           "called_from_lib:libQt5Widgets.so.5\n"
           "called_from_lib:libglib-2.0.so.0\n";
}
#endif
