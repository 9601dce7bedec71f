#pragma once
// Finds the installed game client, tells whether it runs, and starts it with the chosen
// screen mode. QML type "GameRunner" (module "zu.qml.GameRunner" 1.0).
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace zu {
namespace platform {
class ChildProcess;
}

class GameRunner : public QObject {
    Q_OBJECT

public:
    // The game asks to be started again by ending with this code.
    static constexpr int kRestartExitCode = 233001;
    // How often the GUI thread looks whether the game has ended.
    static constexpr int kExitPollIntervalMs = 100;

    // Works for the running launcher: its program folder and the configured client name.
    // GUI thread.
    explicit GameRunner(QObject* parent = nullptr);
    // The same for a launcher in `programDir` whose client is `clientName`. GUI thread.
    GameRunner(const QString& programDir, const QString& clientName, QObject* parent = nullptr);
    // Stops watching; a game that still runs goes on running. GUI thread.
    ~GameRunner() override;

    // Starts the client and returns at once. Emits failure(msg), or gameStart() and, once the
    // game has ended, gameClose() (or, on kRestartExitCode, a new start with the same
    // arguments). Does I/O; GUI thread.
    Q_INVOKABLE void startGame(bool fullscreen, const QString& resolution, bool unsupportedSettings);
    Q_INVOKABLE void startGame(bool fullscreen, const QString& resolution);

    // Returns whether the client executable of `gameName` ("" = the configured client) exists.
    // Does I/O; GUI thread.
    Q_INVOKABLE bool gameExists(const QString& gameName) const;
    Q_INVOKABLE bool gameExists() const;

    // Returns whether the client executable of this installation runs; a client of the same
    // name started from elsewhere does not count. Does I/O; GUI thread.
    Q_INVOKABLE bool isGameRunning(const QString& gameName) const;
    Q_INVOKABLE bool isGameRunning() const;

    // Returns programDir + "/../Client/" + name + ".exe", `name` "" meaning the configured
    // client. Pure.
    QString clientExecutablePath(const QString& gameName) const;

    // Returns the game's command-line arguments for a screen mode; `screenSize` is used when
    // fullscreen (an empty size gives no size arguments). Pure; any thread.
    static QStringList gameArguments(bool fullscreen, const QString& resolution, bool unsupportedSettings,
                                     const QSize& screenSize);

    // Returns whether the game can be started from `path`: a rooted path of ASCII letters,
    // digits, white space and . ( ) _ $ [ ] { } - only. Pure; any thread.
    static bool isSupportedGamePath(const QString& path);

    // Returns whether an exit code asks for a restart. Pure; any thread.
    static bool isRestartExitCode(int exitCode);

    // Tests only: how often the end of the game is looked for.
    void setExitPollIntervalForTesting(int milliseconds);

signals:
    void gameStart();
    void gameClose();
    void failure(QString msg);

private:
    QString clientName(const QString& gameName) const;
    void checkGameEnded();

    struct StartRequest {
        bool fullscreen = false;
        QString resolution;
        bool unsupportedSettings = false;
    };

    QString m_programDir;
    QString m_clientName;  // empty: ask the configuration at each use
    std::unique_ptr<platform::ChildProcess> m_game;
    StartRequest m_lastStart;
    QTimer m_exitPoll;
};

}  // namespace zu
