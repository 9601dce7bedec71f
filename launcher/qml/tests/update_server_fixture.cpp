/*
 * Starts a local update server over a manifests folder under the given folder and writes a
 * config.json whose hotupdate_prefix carries the server's port. Each attached QML engine gets a
 * new ConfigUtil loaded from that file as "$clientConfig" and the fixture itself as
 * "$updateServer". Through the fixture QML sets faults and manifests, releases hung requests,
 * reads and clears the request log, and counts QML Timer children. attachShared keeps one fixture
 * in a function-static pointer, so the server starts once for the whole run.
 */
#include "launcher/qml/tests/update_server_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <QQmlEngine>

#include "launcher/foundation/config_util.h"

namespace zu::testing {

UpdateServerFixture::UpdateServerFixture(const QString& folder, QObject* parent)
    : QObject(parent), m_folder(folder) {
    // The manifests folder must exist before the server is pointed at it.
    QDir().mkpath(m_folder + "/manifests");
    m_server = std::make_unique<zu::testserver::UpdateServer>((m_folder + "/manifests").toStdString());
    // The port is needed for hotupdate_prefix below, so the server starts before the config is
    // written.
    m_port = m_server->start();

    // Values that show each query key's source; the cochannel needs percent-encoding.
    const QJsonObject config{{"appCode", "qmvclient"},
                             {"clientName", "MistharborTales"},
                             {"dataAppId", 100311},
                             {"zoneId", "7"},
                             {"packageName", "com.vostra.lumo.pc"},
                             {"packageVersionCode", "21"},
                             {"platformId", "300"},
                             {"channelId", "11"},
                             {"cochannelId", "渠道 3/a&b"},
                             {"branchCode", "main"},
                             {"updateEnv", 3},
                             {"hotupdate_prefix", QString("http://127.0.0.1:%1/u").arg(m_port)},
                             {"hotupdate_host", "update"}};
    // Kept so attach can load a fresh configuration from this file for every engine.
    m_configPath = m_folder + "/config.json";
    QFile file(m_configPath);
    // The QFile closes when the constructor returns, so the file is complete before any attach
    // reads it; if it cannot be opened, nothing is written.
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(config).toJson());
}

UpdateServerFixture::~UpdateServerFixture() {
    m_server->stop();
}

bool UpdateServerFixture::setFault(const QString& mode, int count) {
    zu::testserver::UpdateFault fault;
    // An unknown mode returns false and leaves the server's fault as it was.
    if (!zu::testserver::UpdateServer::parseFault(mode.toStdString(), fault))
        return false;
    m_server->setFault(fault, count);
    return true;
}

void UpdateServerFixture::setManifest(const QString& fileName, const QString& body) {
    m_server->setManifest(fileName.toStdString(), body.toStdString());
}

void UpdateServerFixture::releaseHungRequests() {
    // Lets requests held by the "hang" fault go on.
    m_server->releaseHungRequests();
}

QVariantList UpdateServerFixture::requests() const {
    const std::string json = zu::testserver::UpdateServer::requestsToJson(m_server->requests());
    // Serialized to JSON and parsed back so QML gets plain lists and maps in arrival order.
    return QJsonDocument::fromJson(QByteArray::fromStdString(json)).array().toVariantList();
}

void UpdateServerFixture::clearRequests() {
    m_server->clearRequests();
}

int UpdateServerFixture::timerChildCount(QObject* object) const {
    int count = 0;
    // children() lists direct children only, and inherits matches the class name QQmlTimer that
    // backs QML's Timer.
    for (QObject* child : object->children())
        if (child->inherits("QQmlTimer"))
            ++count;
    return count;
}

UpdateServerFixture* UpdateServerFixture::attachShared(QQmlEngine* engine, QObject* owner) {
    // One server for the whole run; each test file's engine gets a fresh configuration.
    static UpdateServerFixture* fixture = nullptr;
    // Built on the first call with that call's owner as parent; later calls reuse it and their
    // owner is not used.
    if (!fixture) {
        const QString base = qEnvironmentVariable("ZU_SANDBOX_DIR", QDir::tempPath());
        // The server's files go in an "update-server" subfolder of ZU_SANDBOX_DIR, or of the
        // system temporary folder when that is unset.
        fixture = new UpdateServerFixture(base + "/update-server", owner);
    }
    fixture->attach(engine);
    return fixture;
}

void UpdateServerFixture::attach(QQmlEngine* engine) {
    // Parented to the engine, so the engine deletes it, and each engine starts from the file
    // rather than from state an earlier engine changed.
    auto* config = new zu::ConfigUtil(engine);
    config->load(m_configPath, m_folder);
    engine->rootContext()->setContextProperty("$clientConfig", config);
    engine->rootContext()->setContextProperty("$updateServer", this);
}

}  // namespace zu::testing
