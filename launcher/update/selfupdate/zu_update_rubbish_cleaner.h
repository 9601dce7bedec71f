#pragma once
// Removes what earlier replacements of the launcher left behind: every "*.old" file under the
// launcher's folder and the sibling folder named like it with "_new" appended. Runs once per
// start on a thread of its own; failures are logged only.
#include <QString>
#include <QThread>

namespace zu {

class ZuUpdateRubbishCleaner : public QThread {
    Q_OBJECT

public:
    // Cleans the running program's folder. Any thread.
    explicit ZuUpdateRubbishCleaner(QObject* parent = nullptr);
    // Cleans `launcherFolder` instead. Any thread.
    explicit ZuUpdateRubbishCleaner(const QString& launcherFolder, QObject* parent = nullptr);

protected:
    // The whole job. Does I/O; the cleaner's own thread.
    void run() override;

private:
    const QString m_launcherFolder;  // empty: the program's folder, read when run
};

}  // namespace zu
