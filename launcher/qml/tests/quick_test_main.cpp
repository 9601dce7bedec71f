// Runs the Qt Quick tests of the launcher's request scripts against a local update server.
#include <QDir>
#include <QObject>
#include <QQmlEngine>
#include <QtQuickTest>

#include "launcher/qml/tests/update_server_fixture.h"

namespace {

class Setup : public QObject {
  Q_OBJECT
 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    // One server for the whole run; each test file gets a fresh configuration.
    if (!m_fixture) {
      const QString base = qEnvironmentVariable("ZU_SANDBOX_DIR", QDir::tempPath());
      m_fixture = new zu::testing::UpdateServerFixture(base + "/update-server", this);
    }
    m_fixture->attach(engine);
  }

 private:
  zu::testing::UpdateServerFixture* m_fixture = nullptr;
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(launcher_qml_requests, Setup)

#include "quick_test_main.moc"
