/*
 * Starts a local content server over ZU_CONTENT_DIR or an empty folder, writes an operation config
 * whose cms_host names that server's port, and loads it into the fixture's own ConfigUtil. QML
 * reaches the config as "$clientConfig" and the fixture as "$contentServer", whose invokable
 * methods forward to the server to set replies and faults, reset, and read the request log back as
 * a QVariantList. attachShared keeps one fixture in a function-static pointer, so the server
 * starts once and every engine shares the same config object.
 */
#include "launcher/qml/tests/operation/content_server_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <QQmlEngine>

namespace zu::testing {

ContentServerFixture::ContentServerFixture(const QString& folder, QObject* parent) : QObject(parent) {
    QString content = qEnvironmentVariable("ZU_CONTENT_DIR");
    if (content.isEmpty()) {
        content = folder + "/content";
        // Creates the folder when missing so the server is given an existing, empty content
        // folder.
        QDir().mkpath(content);
    }
    m_server = std::make_unique<zu::testserver::ContentServer>(content.toStdString());
    // The port goes into cms_host below, so the config can only be written after the server has
    // started.
    m_port = m_server->start();

    // The content host is "cms." + "cms_host": a user part before the loopback address keeps
    // that label out of the host name. The cochannel needs percent-encoding.
    const QJsonObject config{{"appCode", "qmvclient"},
                             {"clientName", "MistharborTales"},
                             {"gameName", "雾港传说"},
                             {"version", "1.2.1"},
                             {"dataAppId", 100311},
                             {"platformId", "300"},
                             {"channelId", "11"},
                             {"cochannelId", "渠道 3/a&b"},
                             {"cmsCode", "qmvpclauncher"},
                             {"updateEnv", 3},
                             {"hotupdate_prefix", "http://127.0.0.1:9/u"},
                             {"hotupdate_host", "update"},
                             {"cms_host", QString("content@127.0.0.1:%1").arg(m_port)}};
    const QString configPath = folder + "/operation_config.json";
    QFile file(configPath);
    // When the file cannot be opened nothing is written, and load reads whatever file already sits
    // at that path.
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(config).toJson());
    file.close();
    m_config.load(configPath, folder);
}

ContentServerFixture::~ContentServerFixture() {
    // Stops the server before the unique_ptr destroys it.
    m_server->stop();
}

void ContentServerFixture::setReply(const QString& fileName, const QString& body) {
    m_server->setReply(fileName.toStdString(), body.toStdString());
}

bool ContentServerFixture::setFault(const QString& mode, int count, const QString& route) {
    zu::testserver::ContentFault fault;
    // An unknown mode returns false and leaves the server's faults as they were.
    if (!zu::testserver::ContentServer::parseFault(mode.toStdString(), fault))
        return false;
    m_server->setFault(fault, count, route.toStdString());
    return true;
}

void ContentServerFixture::reset() {
    // Clearing the request log as well gives the next test an empty log along with default replies
    // and faults.
    m_server->reset();
    m_server->clearRequests();
}

QVariantList ContentServerFixture::requests() const {
    // The request list is turned into JSON by the update server's helper and parsed back, so QML
    // gets plain lists and maps.
    const std::string json = zu::testserver::UpdateServer::requestsToJson(m_server->requests());
    return QJsonDocument::fromJson(QByteArray::fromStdString(json)).array().toVariantList();
}

QString ContentServerFixture::screenshotDir() const {
    return qEnvironmentVariable("ZU_QML_SCREENSHOT_DIR");
}

void ContentServerFixture::attach(QQmlEngine* engine) {
    // m_config is a member, so every attached engine sees this same configuration object.
    engine->rootContext()->setContextProperty(QStringLiteral("$clientConfig"), &m_config);
    engine->rootContext()->setContextProperty(QStringLiteral("$contentServer"), this);
}

ContentServerFixture* ContentServerFixture::attachShared(QQmlEngine* engine, QObject* owner) {
    // Built on the first call with that call's owner as parent; later calls reuse it and their
    // owner is not used.
    static ContentServerFixture* shared = nullptr;
    if (!shared) {
        // ZU_SANDBOX_DIR when set, else the system temporary folder.
        const QString folder = qEnvironmentVariable("ZU_SANDBOX_DIR", QDir::tempPath());
        shared = new ContentServerFixture(folder, owner);
    }
    shared->attach(engine);
    return shared;
}

}  // namespace zu::testing
