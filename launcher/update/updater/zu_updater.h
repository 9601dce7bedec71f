#pragma once
// The QML type through which the user interface downloads, updates and re-fetches the game.
// The interface emits downloadGame, updatePkgList, pause and resume; the updater hands them to
// its worker's loop thread and re-emits the worker's results as the last three signals, from
// that thread (Qt queues them to receivers on the GUI thread).
#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>

#include "launcher/update/updater/zu_update_worker.h"

namespace zu {

class ZuUpdater : public QObject {
    Q_OBJECT

public:
    // Creates the worker (its loop thread starts) for the program's own folders. GUI thread.
    explicit ZuUpdater(QObject* parent = nullptr);
    // The same with the worker's folders, limits and analytics sink given. GUI thread.
    explicit ZuUpdater(ZuUpdateWorker::Options options, QObject* parent = nullptr);
    // Stops relaying the worker's signals, then releases the worker on its own thread, which
    // cancels a running download. GUI thread.
    ~ZuUpdater() override;

    // Returns a token that expires once the worker has been destroyed on its own thread, for
    // C++ owners that wait for it at shutdown. Any thread.
    std::weak_ptr<winSignal::WeakFlag> workerLifeToken() const;

signals:
    void downloadGame(QVariantList hosts, QVariantList pkgList);
    void updatePkgList(QString download_type, QVariantList hosts, QVariantList pkgList);
    void pause();
    void resume();
    void finished();
    void failure(int code, QString msg);
    void progressChanged(int progress, qlonglong completedBytes, qlonglong totalBytes, qlonglong speed,
                         int status);

private:
    struct Relay;

    ZuUpdateWorker* worker = nullptr;
    std::shared_ptr<Relay> m_relay;  // shared with the handlers that run on the worker's thread
};

}  // namespace zu
