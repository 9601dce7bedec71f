#include "uninstaller/zu_uninstaller.h"

#include "analytics/staging_file.h"
#include "launcher/tracking/zu_sensors_wrap.h"
#include "uninstaller/running_game_check.h"
#include "uninstaller/self_remover.h"
#include "uninstaller/zu_uninstall_worker.h"

#include <QThread>
#include <QtDebug>

#include <unistd.h>

#include <cstdio>

namespace zu {
namespace {

void exitAtOnce(int code) {
    std::fflush(nullptr);
    ::_exit(code);
}

}  // namespace

ZuUninstaller::ZuUninstaller(QObject* parent)
    : ZuUninstaller(UninstallEnvironment::current(), exitAtOnce, parent) {}

ZuUninstaller::ZuUninstaller(UninstallEnvironment environment, ProcessExit exitProcess, QObject* parent)
    : QObject(parent),
      m_thread(new QThread),
      m_worker(new ZuUninstallWorker(environment)),
      m_environment(std::move(environment)),
      m_exitProcess(std::move(exitProcess)) {
    m_worker->moveToThread(m_thread);
    connect(this, &ZuUninstaller::uninstall, m_worker, &ZuUninstallWorker::uninstall);
    connect(m_worker, &ZuUninstallWorker::finish, this, [this] {
        passLatestProgress();
        emit finish();
    });
    connect(m_worker, &ZuUninstallWorker::error, this, [this](const QString& msg) {
        passLatestProgress();
        emit error(msg);
    });
    // Each report is taken on the worker thread; only a wake-up crosses to the GUI thread.
    connect(m_worker, &ZuUninstallWorker::onProgress, this, &ZuUninstaller::keepProgress,
            Qt::DirectConnection);
    m_progressTimer.setInterval(std::chrono::milliseconds(16));
    connect(&m_progressTimer, &QTimer::timeout, this, [this] {
        if (!passLatestProgress())
            m_progressTimer.stop();  // the reports have paused: the next one goes at once
    });
    m_thread->start(QThread::InheritPriority);
}

void ZuUninstaller::setProgressInterval(std::chrono::milliseconds interval) {
    m_progressTimer.setInterval(interval);
}

void ZuUninstaller::keepProgress(int progress, int deletedFile, int totalFile, const QString& curFileName,
                                 int status) {
    std::lock_guard<std::mutex> lock(m_progressMutex);
    m_latestReport = {progress, deletedFile, totalFile, curFileName, status};
    if (!m_reportWaiting) {
        m_reportWaiting = true;
        // By name, so that Qt makes and frees the call itself as for a queued signal: the thread
        // checker cannot see the lock of Qt's event queue between our threads.
        QMetaObject::invokeMethod(this, "wakeForProgress", Qt::QueuedConnection);
    }
}

void ZuUninstaller::wakeForProgress() {
    if (m_progressTimer.isActive())
        return;  // the next tick passes it on
    passLatestProgress();
    m_progressTimer.start();
}

bool ZuUninstaller::passLatestProgress() {
    Report report;
    {
        std::lock_guard<std::mutex> lock(m_progressMutex);
        if (!m_reportWaiting)
            return false;
        m_reportWaiting = false;
        report = std::move(m_latestReport);
    }
    emit progress(report.progress, report.deletedFile, report.totalFile, report.curFileName, report.status);
    return true;
}

ZuUninstaller::~ZuUninstaller() {
    m_thread->quit();
    m_thread->wait();
    delete m_worker;  // its thread has ended: nothing can reach it any more
    delete m_thread;
}

template <typename Setter>
void ZuUninstaller::updateNames(Setter setter) {
    GameNames names = m_worker->names();
    setter(names);
    m_worker->setNames(names);
}

QString ZuUninstaller::appName() const {
    return m_worker->names().appName;
}
void ZuUninstaller::setAppName(const QString& value) {
    updateNames([&](GameNames& names) { names.appName = value; });
}
QString ZuUninstaller::appNameEn() const {
    return m_worker->names().appNameEn;
}
void ZuUninstaller::setAppNameEn(const QString& value) {
    updateNames([&](GameNames& names) { names.appNameEn = value; });
}
QString ZuUninstaller::gameAppCode() const {
    return m_worker->names().gameAppCode;
}
void ZuUninstaller::setGameAppCode(const QString& value) {
    updateNames([&](GameNames& names) { names.gameAppCode = value; });
}
QString ZuUninstaller::gameCompanyName() const {
    return m_worker->names().gameCompanyName;
}
void ZuUninstaller::setGameCompanyName(const QString& value) {
    updateNames([&](GameNames& names) { names.gameCompanyName = value; });
}
QString ZuUninstaller::gameProductName() const {
    return m_worker->names().gameProductName;
}
void ZuUninstaller::setGameProductName(const QString& value) {
    updateNames([&](GameNames& names) { names.gameProductName = value; });
}

bool ZuUninstaller::isGameRunning() {
    const GameNames names = m_worker->names();
    return zu::isGameRunning(m_gameExeName, names.appName, names.appNameEn);
}

void ZuUninstaller::quitAndDelSelf() {
    const QString root = m_worker->verifiedRoot();
    if (root.isEmpty())
        qWarning("no checked installation root: nothing is left to remove");
    else if (!SelfRemover::start(root, m_worker->filesLeftForCleanUp(root), m_environment.tempDir))
        qWarning().noquote() << "the installation root stays:" << root;
    // The installer and this program share the analytics staging file in the temporary folder;
    // both only read and empty it, so the last of them takes the empty file away.
    analytics::removeEmptyStagingFile(ZuSensorsWrap::stagingFilePath(m_environment.tempDir).toStdString());
    m_exitProcess(0);
}

}  // namespace zu
