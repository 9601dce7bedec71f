#pragma once
// The optional second crash reporter, a library loaded by name at run time when the
// configuration holds "crashsightAppKey".
#include <QString>
#include <QStringList>
#include <QVariant>

namespace zu {

using CrashSightInitContext = void (*)(const char* userId, const char* version, const char* appKey);
using CrashSightPrintLog = void (*)(int level, const char* tag, const char* text);

// When `appKey` is a string: loads "CrashSight64" from the first of `folders` that has it,
// else from the system's library path, and calls its CS_InitContext("", version, appKey).
// Returns whether CS_PrintLog is now set; a missing library or function is silently ignored.
// I/O; main thread, before other threads log.
bool loadCrashSight(const QVariant& appKey, const QString& version, const QStringList& folders);

// The crash library's log function, or null. Any thread.
CrashSightPrintLog crashSightPrintLog();

// Replaces the log function (null turns forwarding off). Main thread, before other threads log.
void setCrashSightPrintLog(CrashSightPrintLog printLog);

// Turns forwarding off and unloads the libraries loaded so far, as in a fresh process: a loaded
// library would otherwise answer a later load by its bare name. Tests only, while no other
// thread logs.
void unloadCrashSightForTesting();

}  // namespace zu
