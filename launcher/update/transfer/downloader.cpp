/*
 * Downloads one URL into a file, resuming from the point the progress record and the data file
 * agree on. When no size was set, it first asks the server for the size. It then opens the data
 * file, checks free space, cuts bytes that were never recorded and requests the remaining range.
 * Public calls may come from any thread: the work is queued onto the owner thread, and each
 * HttpClient's signals carry a generation so a restarted download ignores an older client. The
 * writer is shared with cancel under m_writerMutex, so a cancel on another thread stops writes at
 * once.
 */
#include "launcher/update/transfer/downloader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <spdlog/spdlog.h>

#include "launcher/foundation/file_util.h"
#include "launcher/update/transfer/data_file_writer.h"
#include "launcher/update/transfer/progress_recorder.h"
#include "launcher/update/transfer/resume_offset.h"
#include "launcher/update/transfer/speed_calculator.h"

namespace zu {

Downloader::Downloader(const std::string& url, const std::wstring& path) : m_url(url), m_path(path) {}

Downloader::~Downloader() {
    // No new call may arrive; those already queued run first, while the object is whole.
    DisconnectAll();
    // Cleanup must run on the owner thread, which owns the client and the speed calculator. From
    // another thread this call blocks until the owner has run it.
    if (winSignal::CurrentThreadId() == OwnerThreadId()) {
        cleanup();
    } else {
        InvokeMethod([this] { cleanup(); }, winSignal::BlockingQueuedConnection);
    }
}

void Downloader::setFileSize(int64_t size) {
    m_fileSize = size;
}

void Downloader::setTransferOptions(const HttpClient::Options& options) {
    m_options = options;
}

void Downloader::start() {
    spdlog::debug("start");
    InvokeMethod([this] { startImpl(); }, winSignal::AutoConnection);
}

// The flag and the closing of the writer happen on the caller's thread, so writes stop before the
// queued cancelImpl runs. onData then finds no writer and drops the chunk.
void Downloader::cancel() {
    {
        std::lock_guard<std::mutex> lock(m_writerMutex);
        m_cancelRequested = true;
    }
    closeWriter();
    InvokeMethod([this] { cancelImpl(); }, winSignal::AutoConnection);
}

void Downloader::startImpl() {
    if (cancelRequested())
        return;  // the queued cancel ends it
    // Earlier state is dropped, and the generation is bumped so that signals still queued from a
    // previous client fail isCurrent.
    cleanup();
    ++m_generation;
    m_stage = Stage::Idle;
    m_downloaded = 0;
    if (m_fileSize > 0) {
        downloadFile();
    } else {
        requestFileSize();
    }
}

HttpClient* Downloader::createClient() {
    HttpClient::Options options = m_options;
    options.maxBytesInFlight = kMaxBytesInFlight;  // onData reports every chunk back
    auto* client = new HttpClient(options);
    // Copied by value into each handler, so the handlers compare against the generation this
    // client was made for.
    const unsigned generation = m_generation;
    using winSignal::AutoConnection;
    winSignal::Connect(
        client, &HttpClient::dataReceived, this,
        [this, generation](const std::vector<char>& chunk) {
            if (isCurrent(generation))
                onData(chunk);
        },
        AutoConnection);
    winSignal::Connect(
        client, &HttpClient::finished, this,
        [this, generation] {
            if (isCurrent(generation))
                onFinished();
        },
        AutoConnection);
    winSignal::Connect(
        client, &HttpClient::error, this,
        [this, generation](int code, const std::string& text) {
            if (isCurrent(generation))
                onError(code, text);
        },
        AutoConnection);
    winSignal::Connect(
        client, &HttpClient::canceled, this,
        [this, generation] {
            if (isCurrent(generation))
                onCanceled();
        },
        AutoConnection);
    winSignal::Connect(
        client, &HttpClient::sizeReceived, this,
        [this, generation](long long size) {
            // A size matters only while asking for it. The asking client is released first, and a
            // negative size (no content length) fails the download.
            if (!isCurrent(generation) || m_stage != Stage::AskingSize)
                return;
            m_client->DeleteLater();
            m_client = nullptr;
            if (size < 0) {
                fail(kEngineNetworkError, "no content length");
                return;
            }
            m_fileSize = size;
            // Makes downloadFile emit sizeReceived with the file size and the resume offset.
            m_sizeAsked = true;
            downloadFile();
        },
        AutoConnection);
    winSignal::Connect(
        client, &HttpClient::sizeError, this,
        [this, generation](int, const std::string& text) {
            if (isCurrent(generation))
                fail(kEngineNetworkError, text);
        },
        AutoConnection);
    return client;
}

void Downloader::requestFileSize() {
    m_stage = Stage::AskingSize;
    m_client = createClient();
    try {
        m_client->requestSize(m_url);
    } catch (const std::system_error& e) {
        spdlog::critical("cannot request the size of {}: {}", m_url, e.what());
        fail(kEngineNetworkError, e.what());
    }
}

void Downloader::downloadFile() {
    m_stage = Stage::Transferring;
    // Opened locally and moved in under the lock only when no cancel has arrived. A cancel in
    // between leaves it local, and it is destroyed when this method returns.
    auto writer = std::make_unique<DataFileWriter>();
    if (!writer->open(m_path)) {
        spdlog::critical("open {} fail", wideToUtf8(m_path));
        // A name that is not a regular file is a write refused, as is anything but a full disk.
        fail(m_path.size() > kMaxPathLength ? kEnginePathTooLong
                                            : writeFailureCode(writer->lastWriteError(), kEngineCannotWrite),
             "");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_writerMutex);
        if (!m_cancelRequested)
            m_writer = std::move(writer);
    }
    if (writer)
        return onCanceled();  // cancel came first: the file was not taken

    m_recorder = std::make_unique<ProgressRecorder>();
    if (!m_recorder->init(m_path)) {
        const int recordError = m_recorder->lastError();
        spdlog::critical("init ProgressRecorder {} fail: {}", wideToUtf8(m_path), std::strerror(recordError));
        // A record that cannot be made is a write refused, unless the disk is full.
        fail(writeFailureCode(recordError, kEngineCannotWrite), "");
        return;
    }

    const int64_t recorded = m_recorder->recordedSize();
    std::error_code ec;
    const auto actual = std::filesystem::file_size(toFsPath(m_path), ec);
    const int64_t dataSize = ec ? -1 : static_cast<int64_t>(actual);
    if (dataSize >= 0 && dataSize < recorded) {
        spdlog::debug("recorded size {} > actual file size {}, using actual", recorded, dataSize);
    }
    // The scheduler credits the same offset as already done before this download starts.
    const int64_t offset = resumeOffset(recorded, dataSize, m_fileSize);
    // The smaller of the record and the file: a record of 900000 over a file of 950000 gives
    // 900000. When the file size is unknown (-1), the record alone is used.
    const int64_t usable = dataSize >= 0 ? std::min(recorded, dataSize) : recorded;
    if (offset == 0 && usable > m_fileSize) {
        spdlog::critical("recorded size {} > file size {}, starting over", usable, m_fileSize);
    }
    // The rest of the data and a copy of the whole: what is already on disk is not asked again.
    if (!hasEnoughSpace(m_path,
                        static_cast<uint64_t>(m_fileSize - offset) + static_cast<uint64_t>(m_fileSize))) {
        fail(kEngineNoSpace, "");
        return;
    }
    // Bytes past the offset were never counted (a kill between a write and its record, or a
    // data file without a record): cut them off before anything is appended.
    bool cut = false;
    {
        std::lock_guard<std::mutex> lock(m_writerMutex);
        // Fails when a cancel took the writer, or when the file is shorter than the offset.
        cut = m_writer && m_writer->truncate(offset);
    }
    if (!cut) {
        spdlog::critical("cut {} to {} fail", wideToUtf8(m_path), offset);
        fail(kEngineCannotWrite, "");
        return;
    }
    // Aligns the record to the offset, so it never counts bytes that were just cut.
    if (m_recorder->recordedSize() != offset)
        m_recorder->update(offset);
    m_downloaded = offset;

    if (m_sizeAsked)
        sizeReceived.Emit(m_fileSize, offset);

    // The calculator reads m_downloaded through the lambda. This object owns it, and cleanup
    // releases it.
    m_speedCalculator = new SpeedCalculator;
    m_speedCalculator->start([this] { return m_downloaded; });

    // Everything is already on disk, so the download ends without any request.
    if (offset == m_fileSize) {
        onFinished();  // nothing is missing: no request
        return;
    }
    m_client = createClient();
    try {
        // The range end is inclusive: bytes offset through m_fileSize - 1.
        m_client->requestRange(m_url, offset, m_fileSize - 1);
    } catch (const std::system_error& e) {
        spdlog::critical("cannot request {}: {}", m_url, e.what());
        fail(kEngineNetworkError, e.what());
    }
}

void Downloader::onData(const std::vector<char>& chunk) {
    // Whatever becomes of the chunk, the transfer may go on (a failure releases the client).
    struct Handled {
        HttpClient*& client;
        size_t bytes;
        ~Handled() {
            if (client)
                client->chunkHandled(bytes);
        }
    } handled{m_client, chunk.size()};
    // Chunks that arrive after the transfer stage ended, and empty chunks, are acknowledged and
    // ignored.
    if (m_stage != Stage::Transferring || chunk.empty())
        return;
    bool written = false;
    int writeError = 0;
    {
        std::lock_guard<std::mutex> lock(m_writerMutex);
        if (!m_writer)
            return;  // cancel took the file: the chunk is dropped
        written = m_writer->write(chunk);
        writeError = m_writer->lastWriteError();
    }
    if (!written) {
        spdlog::critical("write {} fail: {}", wideToUtf8(m_path), std::strerror(writeError));
        fail(writeFailureCode(writeError), "");
        return;
    }
    const auto size = static_cast<long long>(chunk.size());
    // The record is updated only after the write succeeds, so it never counts bytes the file
    // lacks.
    m_downloaded += size;
    if (m_recorder)
        m_recorder->update(m_downloaded);
    chunkReceived.Emit(size);
    if (m_speedCalculator)
        progress.Emit(m_downloaded, m_fileSize, m_speedCalculator->speed());
}

void Downloader::onFinished() {
    // A cancel that came first turns the end into canceled.
    if (cancelRequested())
        return onCanceled();
    closeWriter();
    // The server closing early leaves m_downloaded short of m_fileSize, and that is reported as a
    // network error.
    if (m_downloaded != m_fileSize) {
        fail(kEngineNetworkError, "incomplete transfer");
        return;
    }
    // The record goes before anyone hears of the end, so a finished file never has one.
    if (m_recorder)
        m_recorder->remove();
    cleanup();
    m_stage = Stage::Ended;
    finished.Emit();
}

void Downloader::onError(int code, const std::string& text) {
    spdlog::critical("http error, code:{},msg:{},url:{}", code, text, m_url);
    fail(kEngineNetworkError, text);
}

// Once Ended, a later canceled signal from the client does nothing.
void Downloader::onCanceled() {
    if (m_stage == Stage::Ended)
        return;
    cleanup();
    m_stage = Stage::Ended;
    canceled.Emit();
}

void Downloader::cancelImpl() {
    if (m_stage == Stage::Ended)
        return;
    // A running transfer ends through the client's own canceled signal. The speed calculator stops
    // now. Any other stage ends at once.
    if (m_stage == Stage::Transferring && m_client) {
        m_client->cancel();  // its `canceled` ends the download
        if (m_speedCalculator)
            m_speedCalculator->stop();
        return;
    }
    onCanceled();
}

void Downloader::fail(int code, const std::string& text) {
    if (cancelRequested())
        return onCanceled();  // after a cancel nothing but `canceled`
    // Cleanup comes before the error signal, so listeners never see a live client or an open file.
    cleanup();
    m_stage = Stage::Ended;
    error.Emit(code, text);
}

bool Downloader::cancelRequested() {
    std::lock_guard<std::mutex> lock(m_writerMutex);
    return m_cancelRequested;
}

void Downloader::closeWriter() {
    std::unique_ptr<DataFileWriter> writer;
    {
        std::lock_guard<std::mutex> lock(m_writerMutex);
        // Moved out under the lock and closed outside it, so the close's I/O never holds up cancel
        // or onData.
        writer = std::move(m_writer);
    }
    if (writer)
        writer->close();
}

void Downloader::cleanup() {
    if (m_client) {
        // Deletion is deferred, since cleanup can run from inside one of this client's own signal
        // handlers.
        m_client->DeleteLater();
        m_client = nullptr;
    }
    closeWriter();
    if (m_recorder) {
        m_recorder->close();
        m_recorder.reset();
    }
    if (m_speedCalculator) {
        m_speedCalculator->stop();
        m_speedCalculator->DeleteLater();
        m_speedCalculator = nullptr;
    }
}

}  // namespace zu
