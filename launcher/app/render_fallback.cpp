/*
 * Switches Qt Quick to its software backend when no OpenGL context can be created, unless
 * QT_QUICK_BACKEND already names a backend.
 */
#include "launcher/app/render_fallback.h"

#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace zu {

bool useSoftwareRenderingWithoutOpenGL() {
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        return false;  // an explicit choice wins
    QOpenGLContext probe;
    if (probe.create())
        return false;
    QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
    return true;
}

}  // namespace zu
