// Runs the uninstaller window's Qt Quick tests against its real QML and images, with recording
// stand-ins of its C++ types.
#include "uninstaller/qml/tests/standins.h"

#include <QtQuickTest>

namespace {

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() {
        qputenv("QML_XHR_ALLOW_FILE_READ", "1");
        zu::qmltest::registerStandIns();
    }
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(uninstaller_window, Setup)

#include "quick_test_main.moc"
