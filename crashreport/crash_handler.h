#pragma once
// Fatal-signal handler (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL) running on an alternate stack.
// A crash writes one event envelope into the report folder using only async-signal-safe calls
// on buffers and texts prepared in advance (the event fields and the loaded modules), then
// raises the signal again under the previous handling.
#include <string>

namespace zu::crashreport {

class CrashHandler {
public:
    // Installs the handler; a crash writes `<reportFolder>/<id>.envelope`. Returns false when a
    // handler is already installed. Main thread, before worker threads exist (sets the
    // alternate stack of the calling thread).
    static bool install(const std::string& reportFolder);

    // Sets the members that every crash event starts with: `eventFields` is a serialised JSON
    // object (release, user, contexts). Any thread; the previous text stays valid for a crash
    // that is reading it right now.
    static void setEventFields(const std::string& eventFields);

    // Gathers the loaded modules again and publishes them as the debug images of later crash
    // reports (install gathers them first). Call after loading a library. Allocates and reads
    // the link map: any thread, never from a signal handler; no-op when not installed.
    static void refreshModules();

    // Restores the previous handlers. The thread that installed.
    static void uninstall();

    // Returns whether the handler is installed. Any thread.
    static bool installed();
};

}  // namespace zu::crashreport
