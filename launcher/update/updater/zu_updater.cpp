/*
 * Connects the QML-facing updater's request signals to its worker and passes the worker's results
 * back out as the updater's own signals. Each request is handled directly on the emitting thread
 * by a lambda that posts the matching worker call to the worker's loop. Results come from the
 * worker's thread through a shared Relay, whose mutex and updater pointer let the destructor cut
 * the link before the worker is released.
 */
#include "launcher/update/updater/zu_updater.h"

#include <mutex>

namespace zu {

// The worker's handlers emit through this, so the updater may be destroyed on the GUI thread
// while the worker's thread is about to emit: the emission either ends before the destructor
// goes on or finds no updater.
struct ZuUpdater::Relay {
    std::mutex mutex;
    ZuUpdater* updater = nullptr;

    template <class F>
    void emitOn(F&& emitSignal) {
        // The lock is held for the whole emission, so the destructor's reset of the pointer waits
        // for an emission that is already under way.
        std::lock_guard<std::mutex> lock(mutex);
        if (updater)
            emitSignal(*updater);
    }
};

ZuUpdater::ZuUpdater(QObject* parent) : ZuUpdater(ZuUpdateWorker::Options(), parent) {}

ZuUpdater::ZuUpdater(ZuUpdateWorker::Options options, QObject* parent)
    : QObject(parent), worker(new ZuUpdateWorker(std::move(options))), m_relay(std::make_shared<Relay>()) {
    m_relay->updater = this;
    // A copy of the worker pointer is what the request lambdas capture, so none of them reads a
    // member of the updater.
    ZuUpdateWorker* const w = worker;

    connect(
        this, &ZuUpdater::downloadGame, this,
        [w](QVariantList hosts, QVariantList pkgList) {
            // The lists are captured by value into the posted task, so the worker's call gets its
            // own copies after this handler returns.
            w->InvokeMethod([w, hosts, pkgList] { w->startDownloadGame(hosts, pkgList); },
                            winSignal::AutoConnection);
        },
        Qt::DirectConnection);
    connect(
        this, &ZuUpdater::updatePkgList, this,
        [w](QString type, QVariantList hosts, QVariantList pkgList) {
            w->InvokeMethod([w, type, hosts, pkgList] { w->startUpdatePkgList(type, hosts, pkgList); },
                            winSignal::AutoConnection);
        },
        Qt::DirectConnection);
    connect(
        this, &ZuUpdater::pause, this,
        [w] { w->InvokeMethod([w] { w->pause(); }, winSignal::QueuedConnection); }, Qt::DirectConnection);
    // A paused run continues by a new start; resume only waits for the worker's loop.
    connect(
        this, &ZuUpdater::resume, this, [w] { w->InvokeMethod([] {}, winSignal::BlockingQueuedConnection); },
        Qt::DirectConnection);

    // A shared_ptr copy, so the Relay stays alive for the worker's handlers after the updater and
    // its m_relay are gone.
    const std::shared_ptr<Relay> relay = m_relay;
    winSignal::Connect(
        w, &ZuUpdateWorker::finished, w, [relay] { relay->emitOn([](ZuUpdater& u) { emit u.finished(); }); },
        winSignal::DirectConnection);
    winSignal::Connect(
        w, &ZuUpdateWorker::failure, w,
        [relay](int code, const QString& msg) {
            // Capturing by reference is enough here because emitOn calls this lambda before it
            // returns.
            relay->emitOn([&](ZuUpdater& u) { emit u.failure(code, msg); });
        },
        winSignal::DirectConnection);
    winSignal::Connect(
        w, &ZuUpdateWorker::progress, w,
        [relay](int perMille, int64_t completed, int64_t total, int64_t speed, int status) {
            relay->emitOn(
                [&](ZuUpdater& u) { emit u.progressChanged(perMille, completed, total, speed, status); });
        },
        winSignal::DirectConnection);
}

std::weak_ptr<winSignal::WeakFlag> ZuUpdater::workerLifeToken() const {
    return worker ? worker->LifeToken() : std::weak_ptr<winSignal::WeakFlag>();
}

ZuUpdater::~ZuUpdater() {
    {
        std::lock_guard<std::mutex> lock(m_relay->mutex);
        m_relay->updater = nullptr;
    }
    // This comes only after the relay is cleared, so a worker handler that runs during the release
    // finds no updater to emit on.
    worker->DeleteLater();
    worker = nullptr;
}

}  // namespace zu
