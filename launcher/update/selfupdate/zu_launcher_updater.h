#pragma once
// The launcher's self-update: downloads a newer installer into the temporary folder beside the
// launcher folder (resuming an interrupted download), reports progress and analytics, and on
// request starts that installer with "-override" and ends the launcher.
// QML type "ZuLauncherUpdater" (module "zu.qml.ZuLauncherUpdater" 1.0).
#include <QObject>
#include <QString>

namespace zu {

class ZuLauncherUpdater : public QObject {
    Q_OBJECT

public:
    // Saves installers in the "temp" folder beside the program's folder. GUI thread.
    explicit ZuLauncherUpdater(QObject* parent = nullptr);
    // Saves installers in `temporaryFolder` instead. GUI thread.
    explicit ZuLauncherUpdater(const QString& temporaryFolder, QObject* parent = nullptr);
    // Stops a running download (its data and record stay for a later update) and ends the
    // worker thread. GUI thread.
    ~ZuLauncherUpdater() override;

    // Returns the file name that the installer at `appUrl` is saved under (the text after its
    // last '/'), or "" when that text is not a plain file name. Pure; any thread.
    static QString installerFileName(const QString& appUrl);

    // Returns whether an installer fetched from `appUrl` may be started: the manifest carries
    // no hash, so it must come over https (certificates checked), or over http from a loopback
    // host (127.0.0.0/8, ::1, "localhost" and names under it). The host is the one libcurl's
    // own parser finds; redirects are never followed, so it is the host the installer comes
    // from. `why` tells the reason of a refusal. Pure; any thread.
    static bool isTrustedInstallerAddress(const QString& appUrl, QString* why = nullptr);

    class Impl;

signals:
    // Requests, emitted by the user interface; each runs on the worker thread.
    void update(QString appUrl);
    void cancel();
    void installLauncher(QString installPath);

    // Results, delivered on the GUI thread.
    void finished(QString installPath);
    void failure(int code, QString msg);
    void progressChanged(int progress, qlonglong completedBytes, qlonglong totalBytes, qlonglong speed,
                         int status);

private:
    Impl* impl;
};

}  // namespace zu
