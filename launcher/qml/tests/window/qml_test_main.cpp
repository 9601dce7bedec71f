// Runs the launcher window's Qt Quick tests with recording stand-ins of the engine types.
#include "launcher/qml/tests/window/standins.h"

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
        engine->rootContext()->setContextProperty(QStringLiteral("$clientConfig"),
                                                  new zu::qmltest::ClientConfig(engine));
    }
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(launcher_window, Setup)

#include "qml_test_main.moc"
