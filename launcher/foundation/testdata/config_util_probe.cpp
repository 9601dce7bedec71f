// Loads the configuration the way the launcher does and prints it as one JSON object, so
// tests can check the channel-file overlay beside a real program folder.
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>

#include <cstdio>

#include "launcher/foundation/config_util.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    zu::ConfigUtil* config = zu::ConfigUtil::instance();
    config->load();

    QJsonObject out;
    const QMetaObject* meta = config->metaObject();
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (QString(property.name()) == "updateHost")
            continue;  // reading it is part of the walk below
        out.insert(property.name(), QJsonValue::fromVariant(property.read(config)));
    }
    // The host walk: first host, then after each switchHost.
    QJsonArray hosts;
    for (int i = 0; i < 3; ++i) {
        hosts.append(config->updateHost());
        config->switchHost();
    }
    out.insert("updateHosts", hosts);
    out.insert("programDir", QCoreApplication::applicationDirPath());
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}
