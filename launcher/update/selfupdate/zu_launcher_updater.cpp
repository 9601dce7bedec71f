#include "launcher/update/selfupdate/zu_launcher_updater.h"

#include "launcher/update/transfer/engine_error.h"
#include "launcher/update/updater/update_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QVariantMap>
#include <QtDebug>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include <curl/curl.h>

#include "launcher/foundation/winsignal/winsignal.h"
#include "launcher/tracking/data_track_manager.h"
#include "launcher/tracking/zu_data_event_id.h"
#include "launcher/update/transfer/downloader.h"
#include "launcher/update/transfer/update_progress.h"
#include "platform/loopback.h"
#include "platform/process.h"
#include "platform/text.h"

namespace zu {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitDelayMs = 100;
// An installer that may not be fetched: nothing went over the network.
constexpr char kRefusedMessage[] = "启动器更新失败，请重试。";
// The worker's requests never block, so its thread ends at once when asked.
constexpr unsigned long kThreadEndWaitMs = 5000;

QString wholeSecondsSince(Clock::time_point start) {
    return QString::number(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
}

void track(ZuDataEventId::EventId id, const QVariantMap& properties = {}) {
    if (DataTrackManager* tracker = DataTrackManager::instance())
        tracker->track(qint64(id), properties, true);
}

}  // namespace

// One download: what its handlers, on the downloader's thread, share with the worker thread.
// The handlers keep it alive; `owner` is cleared when the worker lets the download go, so a
// report that is already running cannot reach a worker that is being destroyed.
struct DownloadRun {
    std::mutex mutex;
    ZuLauncherUpdater::Impl* owner = nullptr;  // guarded by mutex
    QString targetPath;
    Clock::time_point resultStart;
    Clock::time_point milestoneStart;
    int64_t completedBytes = 0;        // guarded by mutex
    int64_t totalBytes = 0;            // guarded by mutex
    std::set<int> reportedMilestones;  // guarded by mutex
    bool completed = false;            // guarded by mutex; the whole file is on disk
};

class ZuLauncherUpdater::Impl : public QObject, public winSignal::Object {
    Q_OBJECT

public:
    // Starts the worker thread; the object moves onto it. GUI thread.
    explicit Impl(QString temporaryFolder);
    // Lets a running download go (its data and record stay). Worker thread.
    ~Impl() override;

    QThread* thread = nullptr;

signals:
    void finished(QString installPath);
    void failure(int code, QString msg);
    void progressChanged(int progress, qlonglong completedBytes, qlonglong totalBytes, qlonglong speed,
                         int status);

public slots:
    // Worker thread, each.
    void update(QString appUrl);
    void cancel();
    void installLauncher(QString installPath);

private:
    // Cancels and releases the current download, if any. Worker thread.
    void releaseDownload();
    // Handlers of the current download's signals. Downloader thread.
    static void onProgress(DownloadRun& run, int64_t received, int64_t size, int64_t speed);
    static void onFinished(DownloadRun& run);
    // `message` replaces the engine's message of `code` when given.
    static void onError(DownloadRun& run, int code, const std::string& text, const QString& message = {});
    static void trackResult(const DownloadRun& run, int result, const QString& failReason);

    // Held by each request and by the destructor, which runs on another thread once this
    // one has ended: it orders the two for every checker, not only through Qt's queue.
    std::mutex m_requestMutex;
    const QString m_temporaryFolder;
    Downloader* m_downloader = nullptr;
    std::shared_ptr<DownloadRun> m_run;  // the latest download, also after it ended
};

ZuLauncherUpdater::Impl::Impl(QString temporaryFolder)
    : QObject(nullptr), m_temporaryFolder(std::move(temporaryFolder)) {
    thread = new QThread;
    moveToThread(thread);
    thread->start(QThread::InheritPriority);
}

ZuLauncherUpdater::Impl::~Impl() {
    std::lock_guard<std::mutex> lock(m_requestMutex);
    releaseDownload();
}

void ZuLauncherUpdater::Impl::releaseDownload() {
    if (m_run) {
        std::lock_guard<std::mutex> lock(m_run->mutex);
        m_run->owner = nullptr;
    }
    if (m_downloader) {
        m_downloader->cancel();
        m_downloader->DeleteLater();
        m_downloader = nullptr;
    }
}

void ZuLauncherUpdater::Impl::update(QString appUrl) {
    std::lock_guard<std::mutex> lock(m_requestMutex);
    if (appUrl.isEmpty()) {
        emit failure(-1, QStringLiteral("invalid param"));
        return;
    }
    // The name becomes part of a local path: only a plain file name may.
    const QString fileName = installerFileName(appUrl);
    if (fileName.isEmpty()) {
        qWarning().noquote() << "launcher update: no usable file name in" << appUrl;
        emit failure(-1, QStringLiteral("invalid param"));
        return;
    }

    QString untrusted;
    const bool trusted = isTrustedInstallerAddress(appUrl, &untrusted);

    auto run = std::make_shared<DownloadRun>();
    run->owner = this;
    run->milestoneStart = Clock::now();
    releaseDownload();
    m_run = run;

    track(ZuDataEventId::DOWNLOAD_LAUNCHER_START);
    run->resultStart = Clock::now();
    run->targetPath = m_temporaryFolder + QDir::separator() + fileName;

    // Anyone on the network path could swap an installer fetched otherwise: nothing is fetched,
    // and the message says the update cannot be made, not that the network failed.
    if (!trusted) {
        qWarning().noquote() << "launcher update: installer address refused," << untrusted << ":" << appUrl;
        onError(*run, kEngineNetworkError, untrusted.toStdString(), QString::fromUtf8(kRefusedMessage));
        return;
    }
    try {
        m_downloader =
            new Downloader(appUrl.toStdString(), platform::utf8ToWide(run->targetPath.toStdString()));
    } catch (const std::system_error& e) {
        qWarning("launcher update: downloader not started: %s", e.what());
        m_run.reset();
        emit failure(kEngineNetworkError, engineErrorMessage(kEngineNetworkError));
        return;
    }
    winSignal::Connect(
        m_downloader, &Downloader::progress, this,
        [run](long long received, long long size, long long speed) {
            onProgress(*run, received, size, speed);
        },
        winSignal::DirectConnection);
    winSignal::Connect(
        m_downloader, &Downloader::finished, this, [run] { onFinished(*run); }, winSignal::DirectConnection);
    winSignal::Connect(
        m_downloader, &Downloader::error, this,
        [run](int code, const std::string& text) { onError(*run, code, text); }, winSignal::DirectConnection);
    m_downloader->start();
}

void ZuLauncherUpdater::Impl::cancel() {
    std::lock_guard<std::mutex> lock(m_requestMutex);
    // The download is let go first, so no report of it can follow the pause report.
    releaseDownload();
    int64_t completed = 0;
    int64_t total = 0;
    if (m_run) {
        std::lock_guard<std::mutex> lock(m_run->mutex);
        completed = m_run->completedBytes;
        total = m_run->totalBytes;
    }
    emit progressChanged(wholePerMille(completed, total), completed, total, 0, kStatusDownloading);
}

void ZuLauncherUpdater::Impl::installLauncher(QString installPath) {
    std::lock_guard<std::mutex> lock(m_requestMutex);
    // Only the installer of the latest download, once it is complete, is ever started.
    bool complete = false;
    int64_t reportedSize = -1;
    if (m_run) {
        std::lock_guard<std::mutex> lock(m_run->mutex);
        complete = m_run->completed && installPath == m_run->targetPath;
        reportedSize = m_run->totalBytes;
    }
    if (!complete) {
        qWarning().noquote() << "launcher update: not a completely downloaded installer:" << installPath;
        return;
    }
    const QFileInfo installer(installPath);
    if (!installer.isFile()) {
        qWarning().noquote() << "launcher update: installer missing:" << installPath;
        return;
    }
    // A file changed since its download (or of a size the server never reported) is not run.
    if (reportedSize <= 0 || installer.size() != reportedSize) {
        qWarning().noquote() << "launcher update: installer size" << installer.size() << "is not the reported"
                             << reportedSize << ":" << installPath;
        return;
    }
    const std::intptr_t started = platform::startElevated(installPath.toStdString(), "-override");
    qInfo("launcher update: installer started with result %lld", static_cast<long long>(started));
    // The launcher ends whether or not the installer started.
    QTimer::singleShot(kExitDelayMs, this, [] {
        // quit() is exit(0), run by the application's own thread.
        QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
    });
}

void ZuLauncherUpdater::Impl::onProgress(DownloadRun& run, int64_t received, int64_t size, int64_t speed) {
    std::lock_guard<std::mutex> lock(run.mutex);
    if (!run.owner)
        return;
    run.totalBytes = size;
    run.completedBytes = received;
    emit run.owner->progressChanged(wholePerMille(received, size), received, size, speed, kStatusDownloading);
    if (size <= 0)
        return;
    const std::optional<int> milestone =
        nextMilestone(downloadPercent(received, size), run.reportedMilestones);
    if (!milestone)
        return;
    run.reportedMilestones.insert(*milestone);
    track(ZuDataEventId::LAUNCHER_PROGRESS_DOWNLOAD_PERCENT,
          {{QStringLiteral("total_size"), mebibytesText(size)},
           {QStringLiteral("total_second"), wholeSecondsSince(run.milestoneStart)},
           {QStringLiteral("process"), *milestone},
           {QStringLiteral("speed"), qint64(speed)}});
}

void ZuLauncherUpdater::Impl::onFinished(DownloadRun& run) {
    std::lock_guard<std::mutex> lock(run.mutex);
    if (!run.owner)
        return;
    run.completed = true;
    trackResult(run, 1, QString());
    emit run.owner->finished(run.targetPath);
}

void ZuLauncherUpdater::Impl::onError(DownloadRun& run, int code, const std::string& text,
                                      const QString& message) {
    std::lock_guard<std::mutex> lock(run.mutex);
    if (!run.owner)
        return;
    trackResult(run, -1, QString::fromStdString(text));
    emit run.owner->failure(code, message.isEmpty() ? engineErrorMessage(code) : message);
}

void ZuLauncherUpdater::Impl::trackResult(const DownloadRun& run, int result, const QString& failReason) {
    track(ZuDataEventId::DOWNLOAD_LAUNCHER_RESULT,
          {{QStringLiteral("result"), result},
           {QStringLiteral("total_size"), mebibytesText(run.totalBytes)},
           {QStringLiteral("total_second"), wholeSecondsSince(run.resultStart)},
           {QStringLiteral("fail_reason"), failReason}});
}

ZuLauncherUpdater::ZuLauncherUpdater(QObject* parent)
    : ZuLauncherUpdater(updateFoldersFor(QCoreApplication::applicationDirPath()).temp, parent) {}

ZuLauncherUpdater::ZuLauncherUpdater(const QString& temporaryFolder, QObject* parent)
    : QObject(parent), impl(new Impl(temporaryFolder)) {
    connect(this, &ZuLauncherUpdater::update, impl, &Impl::update);
    connect(this, &ZuLauncherUpdater::cancel, impl, &Impl::cancel);
    connect(this, &ZuLauncherUpdater::installLauncher, impl, &Impl::installLauncher);
    connect(impl, &Impl::finished, this, &ZuLauncherUpdater::finished);
    connect(impl, &Impl::failure, this, &ZuLauncherUpdater::failure);
    connect(impl, &Impl::progressChanged, this, &ZuLauncherUpdater::progressChanged);
}

ZuLauncherUpdater::~ZuLauncherUpdater() {
    // The worker's thread ends after the requests already queued there; then nothing else can
    // touch the worker and it is deleted here.
    QThread* thread = impl->thread;
    thread->quit();
    if (thread->wait(kThreadEndWaitMs)) {
        delete impl;
        delete thread;
    } else {
        qWarning("launcher update: worker thread did not end");
        disconnect(impl, nullptr, this, nullptr);
        connect(thread, &QThread::finished, impl, &QObject::deleteLater);
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    }
    impl = nullptr;
}

QString ZuLauncherUpdater::installerFileName(const QString& appUrl) {
    const QString name = appUrl.mid(appUrl.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return {};
    return name;
}

bool ZuLauncherUpdater::isTrustedInstallerAddress(const QString& appUrl, QString* why) {
    const auto refuse = [why](const char* reason) {
        if (why)
            *why = QString::fromLatin1(reason);
        return false;
    };
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, appUrl.toUtf8().constData(), 0) != CURLUE_OK)
        return refuse("not an address");
    const auto part = [&url](CURLUPart which) {
        char* text = nullptr;
        QString value;
        if (curl_url_get(url.get(), which, &text, 0) == CURLUE_OK)
            value = QString::fromUtf8(text);
        curl_free(text);
        return value;
    };
    const QString scheme = part(CURLUPART_SCHEME).toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return refuse("neither https nor http");
    if (platform::isLoopbackUrl(appUrl.toStdString()))
        return true;
    return refuse("http from a host that is not this machine");
}

}  // namespace zu

#include "zu_launcher_updater.moc"
