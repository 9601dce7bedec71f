/*
 * Downloads every member of one packed blob, one batch at a time. addFile sorts members into a
 * heap and keeps zero-size ones apart; start writes the empty ones, then doSchedule takes a batch
 * and asks a fresh HttpClient for its byte range. onData cuts each chunk into per-member slices,
 * appends them to lazily opened files and hashes them, finishing each member whose last byte
 * arrives. onRangeFinished schedules the next batch, while fail and cancel tear down the writers
 * and the client, and m_cancelled stops every later step.
 */
#include "launcher/update/tasks/merge_download_task.h"

#include <filesystem>
#include <system_error>

#include <spdlog/spdlog.h>

#include "launcher/foundation/file_util.h"
#include "launcher/foundation/winsignal/event_loop.h"
#include "launcher/update/transfer/downloader.h"
#include "launcher/update/transfer/manifest_path.h"
#include "platform/text.h"

namespace zu {

namespace fs = std::filesystem;

MergeDownloadTask::MergeDownloadTask(HttpClient::Options transfer) : m_transferOptions(transfer) {}

MergeDownloadTask::~MergeDownloadTask() {
    // The writers go first, and releaseClient then bumps the generation so that any signal still
    // queued from the client is dropped.
    m_writers.clear();
    releaseClient();
}

void MergeDownloadTask::addFile(const FileInfo& f) {
    // The name is resolved against "." only to refuse paths that leave the folder; the duplicate
    // check compares the resolved path, not the raw name.
    const std::optional<std::wstring> name = manifestFilePath(L".", f.file);
    if (!name) {
        spdlog::critical("unsafe file name {}", f.file);
        return;
    }
    if (f.offset < 0 || f.fileSize < 0) {
        spdlog::critical("invalid member {}, offset:{}, size:{}", f.file, f.offset, f.fileSize);
        return;
    }
    // Two members writing one file would corrupt each other; the first one named is kept.
    if (!m_memberNames.insert(wideToUtf8(*name)).second) {
        spdlog::critical("duplicate member {}", f.file);
        return;
    }
    // The first accepted member fixes the URL for the whole task; the URLs of later members are
    // not read.
    if (m_url.empty())
        m_url = f.downloadUrl();
    if (f.fileSize == 0) {
        m_emptyMembers.push_back(f);  // never part of a range: it has no byte to ask for
    } else {
        MergeBatch::push(m_members, f);
    }
}

void MergeDownloadTask::start(const std::wstring& destDir) {
    m_destDir = destDir;
    // A failure here ends the task before any request is made. A cancel from a progress receiver
    // returns 0, and doSchedule then stops on m_cancelled.
    if (const int code = writeEmptyMembers()) {
        fail(code, "");
        return;
    }
    doSchedule();
}

void MergeDownloadTask::cancel() {
    m_cancelled = true;
    m_writers.clear();
    if (m_client)
        m_client->cancel();
    releaseClient();
}

void MergeDownloadTask::doSchedule() {
    if (m_cancelled) {
        spdlog::debug("task has been canceled");
        return;
    }
    if (m_members.empty()) {
        finished.Emit();
        spdlog::debug("finished");
        return;
    }
    m_batch = MergeBatch::take(m_members);
    const int64_t from = m_batch->from();
    const int64_t to = m_batch->to();

    // Releasing first bumps m_clientGeneration, so the value captured next belongs to the new
    // client alone, and queued signals of any earlier client fail current().
    releaseClient();
    m_client = new HttpClient(m_transferOptions);
    const unsigned generation = m_clientGeneration;
    const auto alive = LifeToken();
    // Calls posted from the request thread may arrive after the client or this task has gone.
    auto current = [this, alive, generation] { return !alive.expired() && generation == m_clientGeneration; };
    winSignal::Connect(
        m_client, &HttpClient::dataReceived, this,
        [this, current](const std::vector<char>& chunk) {
            if (current())
                onData(chunk);
        },
        winSignal::AutoConnection);
    winSignal::Connect(
        m_client, &HttpClient::finished, this,
        [this, current] {
            if (current())
                onRangeFinished();
        },
        winSignal::AutoConnection);
    winSignal::Connect(
        m_client, &HttpClient::error, this,
        [this, current](int code, const std::string& text) {
            if (!current())
                return;
            spdlog::critical("network error, url:{}, code:{}, msg:{}", m_url, code, text);
            fail(kEngineNetworkError, text);
        },
        winSignal::AutoConnection);
    try {
        // requestRange may throw std::system_error; this is reported as a network error, like any
        // other transfer failure.
        m_client->requestRange(m_url, from, to);
    } catch (const std::system_error& e) {
        spdlog::critical("cannot request {}: {}", m_url, e.what());
        fail(kEngineNetworkError, e.what());
        return;
    }
    spdlog::debug("url:{},range:{}-{}", m_url, from, to);
}

void MergeDownloadTask::onData(const std::vector<char>& chunk) {
    if (m_cancelled || !m_batch || chunk.empty())
        return;
    const MergeBatch::Cut cut = m_batch->cut(chunk.size());
    for (const MergeBatch::Slice& slice : cut.slices) {
        if (const int code = writeMember(slice.member, chunk, slice)) {
            fail(code, "");
            return;
        }
    }
    // A completed member with no open writer keeps an empty md5, which finishMember never accepts.
    for (size_t index : cut.completed) {
        std::string md5;
        if (const auto open = m_writers.find(index); open != m_writers.end()) {
            md5 = open->second->hash.result().toHex().toStdString();
            m_writers.erase(open);
        }
        finishMember(m_batch->members()[index], md5);
        if (m_cancelled)
            return;  // a receiver of progress may have stopped the task
    }
}

void MergeDownloadTask::onRangeFinished() {
    if (m_cancelled || !m_batch)
        return;
    if (!m_batch->complete()) {
        // A reply that ends early would leave the rest of the batch empty; asking again from
        // the next batch would shift every later member, so the task stops here.
        spdlog::critical("short reply, url:{}, range:{}-{}, received up to {}", m_url, m_batch->from(),
                         m_batch->to(), m_batch->position() - 1);
        fail(kEngineNetworkError, "short reply");
        return;
    }
    // The next batch starts from a zero-delay timer, so doSchedule, which releases and replaces
    // the client, never runs inside that client's own finished signal.
    m_writers.clear();
    releaseClient();
    const auto alive = LifeToken();
    winSignal::EventLoop::SetSingleShotTimer(0, [this, alive] {
        if (!alive.expired())
            doSchedule();
    });
}

int MergeDownloadTask::writeMember(size_t index, const std::vector<char>& chunk,
                                   const MergeBatch::Slice& slice) {
    // A member's file is opened only on its first slice. A failed create erases the entry, so
    // m_writers never keeps a null writer.
    std::unique_ptr<OpenMember>& member = m_writers[index];
    if (!member) {
        const std::wstring path = memberPath(m_batch->members()[index]);
        member = std::make_unique<OpenMember>();
        member->writer = std::make_unique<DataFileWriter>();
        // Members are always written from their start, whatever an earlier run left at the name.
        if (!member->writer->create(path)) {
            const int code = openErrorCode(path, member->writer->lastWriteError());
            m_writers.erase(index);
            return code;
        }
    }
    if (!member->writer->write(chunk.data() + slice.begin, slice.length))
        return writeFailureCode(member->writer->lastWriteError());
    member->hash.addData(chunk.data() + slice.begin, static_cast<int>(slice.length));
    return 0;
}

void MergeDownloadTask::finishMember(const FileInfo& m, const std::string& md5) {
    const std::wstring path = memberPath(m);
    std::error_code ec;
    bool good = false;
    if (!fs::exists(toFsPath(path), ec)) {
        spdlog::critical("{}not exists", wideToUtf8(path));
    } else {
        // toHex produces lower-case hex, so the manifest digest is lowered before comparing; an
        // empty md5 always fails.
        good = !md5.empty() && md5 == platform::asciiLower(m.md5);
    }
    if (!good) {
        // The damaged file stays; the copy task's own check refuses it.
        spdlog::critical("check:{} md5 fail", m.file);
        return;
    }
    // Only a member that passes adds its fileSize to progress; a failed member leaves the task
    // running.
    progress.Emit(m.fileSize);
}

int MergeDownloadTask::writeEmptyMembers() {
    for (const FileInfo& m : m_emptyMembers) {
        const std::wstring path = memberPath(m);
        DataFileWriter writer;
        if (!writer.create(path))
            return openErrorCode(path, writer.lastWriteError());
        writer.close();
        finishMember(m,
                     QCryptographicHash::hash(QByteArray(), QCryptographicHash::Md5).toHex().toStdString());
        if (m_cancelled)
            return 0;
    }
    m_emptyMembers.clear();
    return 0;
}

void MergeDownloadTask::fail(int code, const std::string& text) {
    // m_cancelled is set first, so handlers reached during the teardown or from error's receivers
    // do nothing more.
    m_cancelled = true;
    m_writers.clear();
    if (m_client)
        m_client->cancel();
    releaseClient();
    error.Emit(code, text);
}

void MergeDownloadTask::releaseClient() {
    // The generation is bumped even when there is no client, so every release cuts off the signals
    // captured before it.
    ++m_clientGeneration;
    if (!m_client)
        return;
    m_client->DeleteLater();
    m_client = nullptr;
}

std::wstring MergeDownloadTask::memberPath(const FileInfo& m) const {
    return manifestFilePath(m_destDir, m.file).value_or(std::wstring());
}

int MergeDownloadTask::openErrorCode(const std::wstring& path, int systemError) {
    // A path longer than Downloader::kMaxPathLength gives kEnginePathTooLong whatever the system
    // error. Otherwise writeFailureCode maps the error, with kEngineCannotWrite as its fallback.
    return path.size() > Downloader::kMaxPathLength ? kEnginePathTooLong
                                                    : writeFailureCode(systemError, kEngineCannotWrite);
}

}  // namespace zu
