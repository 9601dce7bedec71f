#include "launcher/app/logging_setup.h"

#include "launcher/app/qt_message_handler.h"

#include <QCoreApplication>
#include <QDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/regular_file.h"

namespace zu {
namespace {

namespace fs = std::filesystem;

// "launcher.log" and its rotated copies "launcher.1.log" ... The log folder lies in the
// installation, which every account may write: a link or FIFO planted at a log name is
// replaced by name, never written through or waited on, and rotation only renames names.
class RotatingLogSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Throws spdlog_ex when the log file can be neither opened nor made.
    explicit RotatingLogSink(fs::path folder) : m_folder(std::move(folder)) {
        m_fd = platform::openRegularFile(name(0), O_WRONLY | O_CREAT | O_APPEND);
        if (!m_fd && (errno == ELOOP || errno == ENXIO))
            m_fd = platform::createFreshFile(name(0));
        struct stat st {};
        if (!m_fd || ::fstat(m_fd.get(), &st) != 0)
            throw spdlog::spdlog_ex("cannot open " + name(0).string(), errno);
        m_size = static_cast<size_t>(st.st_size);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        if (m_fd && m_size > 0 && m_size + formatted.size() > kLogFileMaxBytes)
            rotate();
        if (m_fd && platform::writeAll(m_fd.get(), formatted.data(), formatted.size()) == 0)
            m_size += formatted.size();
    }
    // Every line is written straight to the file.
    void flush_() override {}

private:
    fs::path name(size_t index) const {
        return m_folder /
               (index == 0 ? std::string("launcher.log") : "launcher." + std::to_string(index) + ".log");
    }

    // launcher.log becomes launcher.1.log and so on; the oldest goes. A name that cannot move
    // is written over by the next: the log never grows past its limit.
    void rotate() {
        m_fd.reset();
        for (size_t i = kLogFilesKept; i > 0; --i)
            ::rename(name(i - 1).c_str(), name(i).c_str());
        m_fd = platform::createFreshFile(name(0));
        m_size = 0;
        if (!m_fd)
            std::fprintf(stderr, "Log file %s not made again, file logging ends\n", name(0).c_str());
    }

    const fs::path m_folder;
    platform::UniqueFd m_fd;
    size_t m_size = 0;
};

}  // namespace

void setupLogging(const QString& folder) {
    QDir().mkpath(folder);

    auto distributor = std::make_shared<spdlog::sinks::dist_sink_mt>();
    distributor->add_sink(
        std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic));
    try {
        distributor->add_sink(std::make_shared<RotatingLogSink>(fs::u8path(folder.toStdString())));
    } catch (const spdlog::spdlog_ex&) {
        std::fputs("No Permission To Write Logs To Failed!!\n", stdout);
        std::fflush(stdout);
    }

    auto logger = std::make_shared<spdlog::logger>(std::string(), distributor);
    spdlog::set_default_logger(logger);
    logger->set_level(spdlog::level::debug);
    logger->flush_on(spdlog::level::debug);
    qInstallMessageHandler(qtMessageHandler);
}

void setupLogging() {
    setupLogging(QCoreApplication::applicationDirPath() + QStringLiteral("/logs"));
}

}  // namespace zu
