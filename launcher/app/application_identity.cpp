/*
 * Sets the organisation name and domain, the application name from gameName, and the default
 * window icon from the Qt resource. The names decide where QSettings and the standard paths place
 * the launcher's data.
 */
#include "launcher/app/application_identity.h"

#include <QGuiApplication>
#include <QIcon>

namespace zu {

void setApplicationIdentity(const QString& gameName) {
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(kOrganizationDomain));
    QCoreApplication::setApplicationName(gameName);
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icon.ico")));
}

}  // namespace zu
