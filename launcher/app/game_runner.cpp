/*
 * Launches the game client as a child process and watches it from the GUI thread. startGame
 * refuses when this runner already owns a game or the process snapshot shows this installation's
 * client running. Otherwise it builds the command line from the screen mode, checks the executable
 * path, starts the child and polls it with a timer. checkGameEnded reaps the child, then either
 * restarts it with the saved request or emits gameClose. The client name comes from the
 * constructor, or from the configuration when that name is empty.
 */
#include "launcher/app/game_runner.h"

#include "launcher/foundation/config_util.h"
#include "platform/process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QtDebug>

#include <chrono>
#include <optional>

namespace zu {
namespace {

// Letters, digits, white space and . ( ) _ $ [ ] { } - between separators, optionally after a
// drive letter. The last part is "(...+)?" rather than "(...+)*": the same paths, without the
// nested repetition that makes a regex engine backtrack for a long time on a bad path.
const QString kPathPattern = QStringLiteral(
    R"(^([a-zA-Z]:)?[/\\]([a-zA-Z0-9\s\.\(\)_\$\[\]\{\}-]+[/\\])*([a-zA-Z0-9\s\.\(\)_\$\[\]\{\}-]+)?$)");

// The canonical form resolves links and "..", but it is empty for a file that does not exist, and
// then the absolute path is only cleaned. Example: a missing "/g/Launcher/../Client/X.exe" gives
// "/g/Client/X.exe".
QString absoluteClean(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

}  // namespace

// Delegates with an empty client name, so the configured name is read at each use.
GameRunner::GameRunner(QObject* parent)
    : GameRunner(QCoreApplication::applicationDirPath(), QString(), parent) {}

GameRunner::GameRunner(const QString& programDir, const QString& clientName, QObject* parent)
    : QObject(parent), m_programDir(programDir), m_clientName(clientName) {
    // The timer is only configured here; startGame starts it and checkGameEnded stops it.
    m_exitPoll.setInterval(kExitPollIntervalMs);
    connect(&m_exitPoll, &QTimer::timeout, this, &GameRunner::checkGameEnded);
}

GameRunner::~GameRunner() = default;

void GameRunner::setExitPollIntervalForTesting(int milliseconds) {
    m_exitPoll.setInterval(milliseconds);
}

// The argument wins, then the name given at construction, then the configuration; with no
// configuration the name is empty.
QString GameRunner::clientName(const QString& gameName) const {
    if (!gameName.isEmpty())
        return gameName;
    if (!m_clientName.isEmpty())
        return m_clientName;
    const ConfigUtil* config = ConfigUtil::instance();
    return config ? config->clientName() : QString();
}

QString GameRunner::clientExecutablePath(const QString& gameName) const {
    // The result is not normalised and the ".." stays in it. Example: programDir "/g/Launcher" and
    // name "X" give "/g/Launcher/../Client/X.exe".
    return m_programDir + "/../Client/" + clientName(gameName) + ".exe";
}

bool GameRunner::gameExists(const QString& gameName) const {
    return QFileInfo::exists(clientExecutablePath(gameName));
}

bool GameRunner::gameExists() const {
    return gameExists(QString());
}

bool GameRunner::isGameRunning(const QString& gameName) const {
    const QString name = clientName(gameName);
    const std::optional<std::vector<platform::ProcessEntry>> processes = platform::snapshotProcesses();
    // A failed snapshot is logged and counts as not running, so startGame still goes ahead.
    if (!processes) {
        qDebug("Get process snapshot failed");
        return false;
    }
    // The client's name is matched literally: dots or brackets in it are no pattern.
    const QRegularExpression exeName(QRegularExpression::anchoredPattern(
        QStringLiteral("[\\\\/]?") + QRegularExpression::escape(name) + QStringLiteral("\\.exe")));
    // The expected image path is normalised once, and each candidate is normalised the same way
    // and compared without regard to case.
    const QString clientPath = absoluteClean(clientExecutablePath(name));
    for (const platform::ProcessEntry& process : *processes) {
        // The cheap file-name filter runs first, so only name matches pay for the image path
        // lookup.
        if (!exeName.match(QString::fromStdString(process.exeFileName)).hasMatch())
            continue;
        // An entry without an image path is looked up by pid. A process whose path stays unknown
        // is skipped rather than counted as running.
        const std::string image =
            process.imagePath.empty() ? platform::processImagePath(process.pid) : process.imagePath;
        if (image.empty())
            continue;
        if (absoluteClean(QString::fromStdString(image)).compare(clientPath, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool GameRunner::isGameRunning() const {
    return isGameRunning(QString());
}

QStringList GameRunner::gameArguments(bool fullscreen, const QString& resolution, bool unsupportedSettings,
                                      const QSize& screenSize) {
    // Unsupported settings give an empty list, so no screen argument at all is passed.
    QStringList arguments;
    if (unsupportedSettings)
        return arguments;
    arguments << QStringLiteral("-screen-fullscreen")
              << (fullscreen ? QStringLiteral("1") : QStringLiteral("0"));
    QStringList size;
    // Fullscreen ignores `resolution` and takes the screen size. Windowed mode splits `resolution`
    // on '*' without trimming. Example: "1366*768" gives width 1366 and height 768, while "1280 *
    // 720" keeps the blanks in both parts.
    if (fullscreen) {
        if (!screenSize.isEmpty())
            size << QString::number(screenSize.width()) << QString::number(screenSize.height());
    } else {
        size = resolution.split(QLatin1Char('*'));
    }
    // Exactly two parts are needed; "1280", "1*2*3" or "nonsupport" give only the fullscreen flag.
    if (size.size() == 2)
        arguments << QStringLiteral("-screen-width") << size[0] << QStringLiteral("-screen-height")
                  << size[1];
    return arguments;
}

bool GameRunner::isSupportedGamePath(const QString& path) {
    static const QRegularExpression pattern(kPathPattern);
    if (!pattern.match(path).hasMatch())
        return false;
    // Whatever the pattern's classes admit, this pass rejects any UTF-16 code unit of 128 or more,
    // as with the no-break and ideographic spaces in the tests.
    for (const QChar c : path)
        if (c.unicode() >= 128)
            return false;
    return true;
}

// Example: 233001 & 0xFF is 41, so both 233001 and 41 ask for a restart, while 233 or -1 do not.
bool GameRunner::isRestartExitCode(int exitCode) {
    // Exit statuses carry 8 bits on this system, so the game's 233001 arrives cut to them.
    return exitCode == kRestartExitCode || exitCode == (kRestartExitCode & 0xFF);
}

void GameRunner::startGame(bool fullscreen, const QString& resolution) {
    startGame(fullscreen, resolution, false);
}

void GameRunner::startGame(bool fullscreen, const QString& resolution, bool unsupportedSettings) {
    const QString name = clientName(QString());
    // m_game covers a game this runner started; the snapshot covers this installation's client
    // started any other way.
    if (m_game || isGameRunning(name)) {
        emit failure(tr("游戏已经在运行了。"));
        return;
    }

    QSize screenSize;
    // The screen is asked for its size only when that size will be used.
    if (fullscreen && !unsupportedSettings) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen)
            screenSize = screen->size();
    }
    const QStringList arguments = gameArguments(fullscreen, resolution, unsupportedSettings, screenSize);

    const QString executable = clientExecutablePath(name);
    // The path is checked before anything is started, so a rejected path spawns no process.
    if (!isSupportedGamePath(executable)) {
        emit failure(
            tr("文件路径中包含非英文字符或特殊字符，为保证游戏运行稳定，请安装到英文字符的文件夹后重试。"));
        return;
    }

    qDebug().noquote() << executable;
    platform::StartOptions options;
    options.program = executable.toStdString();
    for (const QString& argument : arguments)
        options.arguments.push_back(argument.toStdString());
    // The working folder stays the launcher's: the game has always been started that way.
    int error = 0;
    m_game = platform::ChildProcess::start(options, &error);
    // A missing client executable also ends here with the start-failed message, because the path
    // check passes for it.
    if (!m_game) {
        qDebug() << "Game start failed, errno" << error;
        emit failure(tr("游戏启动失败，请重试。"));
        return;
    }
    // The request is saved only after a successful start, so a restart requested by the game's
    // exit code reuses exactly these arguments.
    m_lastStart = StartRequest{fullscreen, resolution, unsupportedSettings};
    emit gameStart();
    // The wait is a poll on the GUI thread's event loop, so the window, the tray and a second
    // launcher's wake-up stay served while the game runs.
    m_exitPoll.start();
}

void GameRunner::checkGameEnded() {
    // A zero wait only checks for exit, so while the game runs each poll returns at once.
    if (!m_game || !m_game->waitForExit(std::chrono::milliseconds(0)))
        return;
    m_exitPoll.stop();
    // -1 stands in when the child reports no exit code, and it never matches the restart codes.
    const int exitCode = m_game->exitCode().value_or(-1);
    // The child is released before any restart, so the m_game check in startGame does not refuse
    // the restart.
    m_game.reset();
    qDebug() << "Game ended with" << exitCode;
    if (isRestartExitCode(exitCode)) {
        // The request is copied because startGame takes the resolution by reference and assigns
        // m_lastStart. A failed restart emits failure and no gameClose.
        const StartRequest again = m_lastStart;
        startGame(again.fullscreen, again.resolution, again.unsupportedSettings);
        return;
    }
    emit gameClose();
}

}  // namespace zu
