// Runs the Qt Quick tests of the operation panels against a local content server; the window
// cases use the launcher window's stand-ins of the engine types.
#include <QCoreApplication>
#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>

#include "launcher/qml/tests/operation/content_server_fixture.h"
#include "launcher/qml/tests/window/standins.h"

namespace {

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() {
        QCoreApplication::setOrganizationName(QStringLiteral("VyGame"));
        QCoreApplication::setApplicationName(QStringLiteral("雾港传说"));
        zu::qmltest::registerStandIns();
    }

    void qmlEngineAvailable(QQmlEngine* engine) {
        zu::testing::ContentServerFixture::attachShared(engine, this);
    }
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(launcher_operation, Setup)

#include "operation_test_main.moc"
