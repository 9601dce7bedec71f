// Runs the Qt Quick tests of the launcher's request scripts against a local update server.
#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>

#include "launcher/qml/tests/update_server_fixture.h"

namespace {

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        zu::testing::UpdateServerFixture::attachShared(engine, this);
    }
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(launcher_qml_requests, Setup)

#include "quick_test_main.moc"
