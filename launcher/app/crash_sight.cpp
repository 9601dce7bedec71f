/*
 * Loads the optional crash library at run time and publishes its log function through an atomic
 * pointer that loggers on any thread read. loadCrashSight finds the library, resolves its two
 * entry points and keeps it loaded. It then has the crash handler rescan modules, installs the log
 * function and initialises the library. unloadCrashSightForTesting clears the pointer, unloads the
 * libraries and rescans modules.
 */
#include "launcher/app/crash_sight.h"

#include <QLibrary>

#include <atomic>
#include <memory>
#include <vector>

#include "crashreport/crash_handler.h"

namespace zu {
namespace {

// The pointer is written with release and read with acquire, so a thread that reads a non-null
// pointer also sees everything done before it was stored.
std::atomic<CrashSightPrintLog> g_printLog{nullptr};
// Loaded libraries stay loaded to the end of the process (QLibrary's destructor does not
// unload): the log function is called until then.
std::vector<std::unique_ptr<QLibrary>> g_libraries;

constexpr const char* kLibraryName = "CrashSight64";

// Tries each folder joined with the bare library name, then the bare name alone so the system's
// search path decides; QLibrary supplies the platform's file suffix. The first candidate that
// loads wins, and the QLibrary objects that failed are destroyed at once. Example: folders
// {"/opt/a"} give "/opt/a/CrashSight64", then "CrashSight64".
std::unique_ptr<QLibrary> loadLibrary(const QStringList& folders) {
    QStringList candidates;
    for (const QString& folder : folders)
        candidates << folder + QLatin1Char('/') + QLatin1String(kLibraryName);
    candidates << QLatin1String(kLibraryName);
    for (const QString& name : candidates) {
        auto library = std::make_unique<QLibrary>(name);
        if (library->load())
            return library;
    }
    return nullptr;
}

}  // namespace

bool loadCrashSight(const QVariant& appKey, const QString& version, const QStringList& folders) {
    // Only a QVariant holding a QString counts, so an absent key or a number such as 12345 returns
    // false before any library is searched.
    if (appKey.userType() != QMetaType::QString)
        return false;
    auto library = loadLibrary(folders);
    if (!library)
        return false;
    // Either symbol may be missing: resolve then yields null, and the library is kept loaded
    // anyway.
    const auto initContext = reinterpret_cast<CrashSightInitContext>(library->resolve("CS_InitContext"));
    const auto printLog = reinterpret_cast<CrashSightPrintLog>(library->resolve("CS_PrintLog"));
    g_libraries.push_back(std::move(library));
    // A crash inside the new library must name it among the report's modules.
    crashreport::CrashHandler::refreshModules();
    // The log function is installed before the library is initialised. It is set even when null,
    // which turns forwarding off.
    setCrashSightPrintLog(printLog);
    if (initContext) {
        // The byte arrays live until the call returns, which keeps the C strings passed to
        // initContext valid.
        const QByteArray versionText = version.toUtf8();
        const QByteArray key = appKey.toString().toUtf8();
        initContext("", versionText.constData(), key.constData());
    }
    return printLog != nullptr;
}

CrashSightPrintLog crashSightPrintLog() {
    return g_printLog.load(std::memory_order_acquire);
}

void setCrashSightPrintLog(CrashSightPrintLog printLog) {
    g_printLog.store(printLog, std::memory_order_release);
}

void unloadCrashSightForTesting() {
    // The pointer is cleared first so that it never names a function in a library that has already
    // been unloaded.
    setCrashSightPrintLog(nullptr);
    // Each library is unloaded explicitly because QLibrary's destructor leaves it loaded.
    for (const auto& library : g_libraries)
        library->unload();
    g_libraries.clear();
    crashreport::CrashHandler::refreshModules();
}

}  // namespace zu
