#pragma once
// The QML type through which the uninstaller's window removes the installation it belongs to:
// the running-game check, the removal on a worker thread with progress, and the last step
// that hands what the run had to leave (this program, its removal marker, the emptied folders)
// to a detached clean-up script and ends the process.
#include "uninstaller/uninstall_environment.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <mutex>

class QThread;

namespace zu {

class ZuUninstallWorker;

class ZuUninstaller : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString appName READ appName WRITE setAppName)
    Q_PROPERTY(QString appNameEn READ appNameEn WRITE setAppNameEn)
    Q_PROPERTY(QString gameAppCode READ gameAppCode WRITE setGameAppCode)
    Q_PROPERTY(QString gameExeName READ gameExeName WRITE setGameExeName)
    Q_PROPERTY(QString gameCompanyName READ gameCompanyName WRITE setGameCompanyName)
    Q_PROPERTY(QString gameProductName READ gameProductName WRITE setGameProductName)

public:
    // Ends the process with the given code, without clean-up.
    using ProcessExit = std::function<void(int code)>;

    // Works on the installation of this process (UninstallEnvironment::current()). GUI thread.
    explicit ZuUninstaller(QObject* parent = nullptr);
    // Works on `environment`; `exitProcess` replaces the end of the process (tests). GUI thread.
    ZuUninstaller(UninstallEnvironment environment, ProcessExit exitProcess, QObject* parent = nullptr);
    // Waits for a run under way to end, then ends the worker thread. GUI thread.
    ~ZuUninstaller() override;

    // Property readers and writers. Write before a run; GUI thread.
    QString appName() const;
    void setAppName(const QString& value);
    QString appNameEn() const;
    void setAppNameEn(const QString& value);
    QString gameAppCode() const;
    void setGameAppCode(const QString& value);
    QString gameExeName() const { return m_gameExeName; }
    void setGameExeName(const QString& value) { m_gameExeName = value; }
    QString gameCompanyName() const;
    void setGameCompanyName(const QString& value);
    QString gameProductName() const;
    void setGameProductName(const QString& value);

    // The window draws at most once a frame: of the worker's reports within one interval, only
    // the latest is passed on, at the interval's end; the first after a pause at once, and the
    // last before finish() or error(). The reports do not queue up on the GUI thread, so it
    // draws while the worker runs ahead. Default: 16 ms. GUI thread.
    void setProgressInterval(std::chrono::milliseconds interval);

    // Returns true when the game or a launcher of this game runs. Process, registry and file
    // I/O; GUI thread.
    Q_INVOKABLE bool isGameRunning();

    // Starts the clean-up script for the installation root that the finished run emptied (none
    // when no run passed its checks or the script cannot be written), removes the analytics
    // staging file of the temporary folder when it is empty, and ends the process with 0. Does
    // not return. GUI thread.
    Q_INVOKABLE void quitAndDelSelf();

signals:
    // Emitted by the QML: runs the removal on the worker thread.
    void uninstall();
    // Reports of the run, delivered on the GUI thread in order; progress() at most once an
    // interval (setProgressInterval), always with the latest report.
    void progress(int progress, int deletedFile, int totalFile, QString curFileName, int status);
    void finish();
    void error(QString msg);

private slots:
    // GUI thread: passes the latest report on when the interval allows.
    void wakeForProgress();

private:
    struct Report {
        int progress = 0, deletedFile = 0, totalFile = 0;
        QString curFileName;
        int status = 0;
    };

    template <typename Setter>
    void updateNames(Setter setter);
    // Worker thread: keeps the report as the latest and wakes the GUI thread unless it has
    // been woken for one it has not taken yet.
    void keepProgress(int progress, int deletedFile, int totalFile, const QString& curFileName, int status);
    // GUI thread: passes the latest report on, if there is one not passed on yet.
    bool passLatestProgress();

    QThread* m_thread = nullptr;
    ZuUninstallWorker* m_worker = nullptr;
    QString m_gameExeName;
    UninstallEnvironment m_environment;
    ProcessExit m_exitProcess;
    QTimer m_progressTimer;
    std::mutex m_progressMutex;  // guards the two below, written on the worker thread
    Report m_latestReport;
    bool m_reportWaiting = false;
};

}  // namespace zu
