// The screen is read on the GUI thread only; the analytics worker gets the values handed over.
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <cmath>

#include "installer/tracking/device_properties.h"

namespace zu::device {

std::optional<ScreenMetrics> ReadPrimaryScreen() {
    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread())
        return std::nullopt;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    ScreenMetrics metrics;
    metrics.dpi = static_cast<int>(std::lround(screen->logicalDotsPerInchX()));
    metrics.width = screen->size().width();
    metrics.height = screen->size().height();
    return metrics;
}

}  // namespace zu::device
