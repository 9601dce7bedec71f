#pragma once
// Downloads one file into a local path on a loop thread of its own, resuming from the ".dwn"
// record that an earlier attempt left beside the data file.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/foundation/winsignal/winsignal.h"
#include "launcher/update/transfer/engine_error.h"
#include "launcher/update/transfer/http_client.h"

namespace zu {

class DataFileWriter;
class ProgressRecorder;
class SpeedCalculator;

class Downloader : public winSignal::EventLoopObject {
public:
    // Error codes of `error` are EngineError values: kEngineCannotWrite when the data file or
    // record cannot be set up (kEngineNoSpace when the disk is full), kEnginePathTooLong when
    // that path is longer than this.
    static constexpr size_t kMaxPathLength = 260;
    // Received bytes waiting for the disk before the transfer pauses.
    static constexpr int64_t kMaxBytesInFlight = 4 * 1024 * 1024;

    // Stores the URL and the data file's path and starts the loop thread. Throws
    // std::system_error when the thread cannot start. Any thread.
    Downloader(const std::string& url, const std::wstring& path);
    // Stops the transfer and closes the files (the record stays), then ends the loop thread.
    // Owners release a downloader with DeleteLater.
    ~Downloader() override;

    // Sets the file's size; 0 (the default) asks the server first. Call before start.
    // No I/O; any thread.
    void setFileSize(int64_t size);

    // Sets the limits of the transfers started from now on (the product's values by default).
    // No I/O; any thread, before start.
    void setTransferOptions(const HttpClient::Options& options);

    // Starts the download on the loop thread; returns at once. Any thread.
    void start();

    // Closes the data file at once (no byte is written after this returns), then stops the
    // transfer on the loop thread, which ends with `canceled` unless the download had already
    // ended. Any thread.
    void cancel();

    winSignal::Signal<> finished;                                 // the whole file is on disk, no record left
    winSignal::Signal<> canceled;                                 // ended by cancel; data and record stay
    winSignal::Signal<int, const std::string&> error;             // a code above and a text for the log
    winSignal::Signal<long long> chunkReceived;                   // bytes of one chunk just written
    winSignal::Signal<long long, long long, long long> progress;  // on disk, size, bytes/s
    // The size the server gave when the caller set none, and the bytes already on disk that
    // the download continues from; once, before the first chunk.
    winSignal::Signal<long long, long long> sizeReceived;

private:
    enum class Stage { Idle, AskingSize, Transferring, Ended };

    // Loop thread only.
    void startImpl();
    void requestFileSize();
    void downloadFile();
    void onData(const std::vector<char>& chunk);
    void onFinished();
    void onError(int code, const std::string& text);
    void onCanceled();
    void cancelImpl();
    void fail(int code, const std::string& text);
    void cleanup();
    // Returns whether cancel() was called. Any thread.
    bool cancelRequested();
    // Closes and releases the data file. Any thread.
    void closeWriter();
    // Connects a new client's signals for the transfer of generation m_generation.
    HttpClient* createClient();
    bool isCurrent(unsigned generation) const {
        return generation == m_generation && m_stage != Stage::Ended;
    }

    const std::string m_url;
    const std::wstring m_path;
    HttpClient* m_client = nullptr;
    std::unique_ptr<ProgressRecorder> m_recorder;
    int64_t m_fileSize = 0;
    int64_t m_downloaded = 0;
    SpeedCalculator* m_speedCalculator = nullptr;
    HttpClient::Options m_options;
    Stage m_stage = Stage::Idle;
    bool m_sizeAsked = false;   // the size came from the server
    unsigned m_generation = 0;  // tells the signals of a released client from the current one's

    // The data file is shared with cancel(), which closes it on the caller's thread.
    std::mutex m_writerMutex;
    std::unique_ptr<DataFileWriter> m_writer;  // guarded by m_writerMutex
    bool m_cancelRequested = false;            // guarded by m_writerMutex
};

}  // namespace zu
