#pragma once
// The launcher's log: a coloured console and a rotating "launcher.log" under one distributing
// sink, fed by Qt's message functions through qtMessageHandler.
#include <QString>

namespace zu {

constexpr size_t kLogFileMaxBytes = 10 * 1024 * 1024;
constexpr size_t kLogFilesKept = 3;

// Creates `folder` and the sinks, makes the logger the default one and installs
// qtMessageHandler. A link or FIFO at a log file's name is replaced by name, never written
// through or waited on. Never fails: without a usable log file it logs to the console alone.
// I/O; main thread, before other threads exist.
void setupLogging(const QString& folder);

// The same for the folder "logs" beside the program. Main thread; needs the application object.
void setupLogging();

}  // namespace zu
