#include "launcher/update/archive/archive_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtDebug>

#include <algorithm>

namespace zu {
namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr const char* kProgramName = "/7z.exe";

// 7-Zip redraws its progress line with backspaces, so its lines end at CR, LF and backspace.
QStringList outputLines(const QString& output) {
    static const QRegularExpression lineEnds(QStringLiteral("[\\r\\n\\x08]"));
    return output.split(lineEnds);
}

// Returns true when a line of `output`, without its surrounding blanks, matches `pattern`.
bool hasLine(const QString& output, const QRegularExpression& pattern) {
    const QStringList lines = outputLines(output);
    return std::any_of(lines.cbegin(), lines.cend(),
                       [&](const QString& line) { return pattern.match(line.trimmed()).hasMatch(); });
}

}  // namespace

ArchiveUtil::ArchiveUtil(QObject* parent)
    : ArchiveUtil(QCoreApplication::applicationDirPath(), kStartTimeoutMs, parent) {}

ArchiveUtil::ArchiveUtil(const QString& programFolder, int startTimeoutMs, QObject* parent)
    : QObject(parent), m_programFolder(programFolder), m_startTimeoutMs(startTimeoutMs) {}

ArchiveUtil::~ArchiveUtil() = default;

bool ArchiveUtil::unzip(QString zipFilePath, QString targetPath) {
    const QString exe = m_programFolder + kProgramName;
    if (!QFileInfo(zipFilePath).isFile())
        return false;
    if (!QFileInfo::exists(targetPath) && !QDir().mkpath(targetPath))
        return false;

    // "--" ends the switches: an archive named "-x.zip" is a file, never a switch. The target
    // is glued to "-o", so it cannot be read as one either.
    const QStringList arguments = {"x",    "-bsp1",           "-sccUTF-8", "-y",
                                   "-aoa", "-o" + targetPath, "--",        zipFilePath};
    qDebug().noquote() << exe << arguments;

    m_process = new QProcess;
    m_process->setReadChannel(QProcess::StandardOutput);
    connect(m_process, &QProcess::readyRead, this, &ArchiveUtil::onUnarchiveProcessReadready);
    m_success = true;
    m_process->start(exe, arguments, QIODevice::ReadWrite);

    bool result = false;
    if (m_process->waitForStarted(m_startTimeoutMs)) {
        m_process->waitForFinished(-1);
        onUnarchiveProcessReadready();  // whatever arrived with the end
        const QByteArray errors = m_process->readAllStandardError();
        if (!errors.trimmed().isEmpty())
            qWarning().noquote() << QString::fromUtf8(errors).trimmed();
        // A crash or an exit code other than 0 fails the run even when no "Error" was printed.
        result = m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0 && m_success;
    } else {
        qInfo("Start 7z Failed!");
    }
    m_process->close();
    delete m_process;
    m_process = nullptr;
    return result;
}

std::optional<int> ArchiveUtil::progressPercent(const QString& output) {
    const QStringList lines = outputLines(output);
    // The redraw leaves blanks after the last backspaces: the last line with text counts.
    QString last;
    for (auto it = lines.crbegin(); it != lines.crend() && last.isEmpty(); ++it)
        last = it->trimmed();
    if (last.isEmpty())
        return std::nullopt;
    QString first = last.split(' ').first();
    first.remove('%');
    bool ok = false;
    const int percent = first.toInt(&ok, 10);
    return ok ? std::optional<int>(std::clamp(percent, 0, 100)) : std::nullopt;
}

bool ArchiveUtil::reportsError(const QString& output) {
    // What 7-Zip itself prints on failure. A progress line starts with its percentage, so a
    // member's name (say "ErrorReport.pak") never starts a line.
    static const QRegularExpression errorLine(
        QStringLiteral("^(?:(?:Open )?ERRORS?:|(?:Sub items |Archives with |Open )?Errors: \\d+$|"
                       "Can't open as archive: \\d+$)"));
    return hasLine(output, errorLine);
}

void ArchiveUtil::onUnarchiveProcessReadready() {
    if (!m_process)
        return;
    static const QRegularExpression everythingIsOk(QStringLiteral("^Everything is Ok$"));
    const QString text = QString::fromUtf8(m_process->readAllStandardOutput());
    if (reportsError(text)) {
        m_success = false;
        qWarning().noquote() << text;
    } else if (hasLine(text, everythingIsOk)) {
        m_success = true;
        qDebug().noquote() << text;
    }
    // A block may carry both a verdict and the last redraw of the progress line.
    if (const std::optional<int> percent = progressPercent(text))
        emit unzipProcess(*percent, 0);
}

}  // namespace zu
