#pragma once
// Unpacks a zip archive into a folder with the 7-Zip program "7z.exe" of the launcher's folder
// and reports the percentage that 7-Zip prints while it works.
#include <QObject>
#include <QString>

#include <optional>

class QProcess;

namespace zu {

class ArchiveUtil : public QObject {
    Q_OBJECT

public:
    // Runs "7z.exe" of the application's folder.
    explicit ArchiveUtil(QObject* parent = nullptr);
    // Runs "7z.exe" of `programFolder` and waits at most `startTimeoutMs` for it to start (tests).
    ArchiveUtil(const QString& programFolder, int startTimeoutMs, QObject* parent = nullptr);
    ~ArchiveUtil() override;

    // Extracts `zipFilePath` into `targetPath` (made with its parents when missing), overwriting
    // files, and blocks until 7-Zip ends. Returns true only when 7-Zip ran, exited normally with
    // code 0 and its output reported no error. Emits unzipProcess while it runs. Process I/O;
    // the calling thread (its events are handled only for this process meanwhile).
    Q_INVOKABLE bool unzip(QString zipFilePath, QString targetPath);

    // Returns the percentage (clamped to 0..100) at the end of a block of 7-Zip's progress
    // output, nothing when its last line starts with no number. 7-Zip redraws its progress line
    // with backspaces, so lines end at CR, LF and backspace. Pure; any thread.
    static std::optional<int> progressPercent(const QString& output);

    // Returns true when a block of 7-Zip's output holds one of 7-Zip's own error lines ("ERROR:",
    // "Sub items Errors: 1", ...); the names of the archive's members never count. Pure; any
    // thread.
    static bool reportsError(const QString& output);

signals:
    // percent: 0 to 100; statusCode: always 0.
    void unzipProcess(int percent, int statusCode);

public slots:
    // Reads what 7-Zip printed: an error line fails the run, "Everything is Ok" clears that, and
    // the block's last line may carry a percentage either way.
    void onUnarchiveProcessReadready();

private:
    QString m_programFolder;
    int m_startTimeoutMs;
    QProcess* m_process = nullptr;
    bool m_success = false;
};

}  // namespace zu
