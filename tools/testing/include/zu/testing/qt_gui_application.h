#pragma once
// The application object of the Qt tests that need screens, fonts or Qt Quick. Header-only;
// the including test links Qt5::Gui. Main thread.
#include <QGuiApplication>

namespace zu::testing {

// Makes the process's QGuiApplication once, named `name`, and returns it. Main thread.
inline QGuiApplication& ensureGuiApplication(const char* name) {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name), nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return *app;
}

}  // namespace zu::testing
