// Runs the launcher window's Qt Quick tests with recording stand-ins of the engine types. Built
// twice: with a stand-in "$clientConfig" and update-server requests, and (with
// ZU_WINDOW_TEST_UPDATE_SERVER) with the real requests against a local update server.
#include "launcher/qml/tests/window/standins.h"

#ifdef ZU_WINDOW_TEST_UPDATE_SERVER
#include "launcher/qml/tests/update_server_fixture.h"
#endif

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

namespace {

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() {
        // The window's settings live under the launcher's identity.
        QCoreApplication::setOrganizationName(QStringLiteral("VyGame"));
        QCoreApplication::setOrganizationDomain(QStringLiteral("vygame.example.com"));
        QCoreApplication::setApplicationName(QStringLiteral("雾港传说"));
        zu::qmltest::registerStandIns();
    }

    void qmlEngineAvailable(QQmlEngine* engine) {
#ifdef ZU_WINDOW_TEST_UPDATE_SERVER
        zu::testing::UpdateServerFixture::attachShared(engine, this);
#else
        engine->rootContext()->setContextProperty(QStringLiteral("$clientConfig"),
                                                  new zu::qmltest::ClientConfig(engine));
#endif
    }
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(launcher_window, Setup)

#include "qml_test_main.moc"
