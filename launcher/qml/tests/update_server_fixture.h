#pragma once
// What the QML tests of the update-server requests see: a local update server with two
// hosts ("/u.update" and "/u-bak.update") and a "$clientConfig" pointing at it.
#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>

#include "tools/update_server/update_server.h"

class QQmlEngine;

namespace zu::testing {

class UpdateServerFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(int port READ port CONSTANT)

public:
    // Starts the server on a free port with an empty manifest folder under `folder`.
    explicit UpdateServerFixture(const QString& folder, QObject* parent = nullptr);
    ~UpdateServerFixture() override;

    int port() const { return m_port; }

    // mode: "none", "500", "empty", "notjson" or "hang"; count -1 for every request.
    Q_INVOKABLE bool setFault(const QString& mode, int count);
    // Serves `body` for the manifest file `fileName` (e.g. "version_manifest_3.json").
    Q_INVOKABLE void setManifest(const QString& fileName, const QString& body);
    Q_INVOKABLE void releaseHungRequests();
    // [{prefix, path, target, query: [[k, v]...], headers: {name: value}}] in arrival order.
    Q_INVOKABLE QVariantList requests() const;
    Q_INVOKABLE void clearRequests();
    // Number of live child objects of `object` whose type is a QML Timer.
    Q_INVOKABLE int timerChildCount(QObject* object) const;

    // Gives `engine` the context properties "$clientConfig" (a configuration for this server,
    // owned by the engine) and "$updateServer" (this object).
    void attach(QQmlEngine* engine);

    // Attaches `engine` to the run's one fixture, made on the first call in the sandbox folder
    // (or the temporary folder) and owned by `owner`. GUI thread; starts the server once.
    static UpdateServerFixture* attachShared(QQmlEngine* engine, QObject* owner);

private:
    QString m_folder;
    QString m_configPath;
    std::unique_ptr<zu::testserver::UpdateServer> m_server;
    int m_port = -1;
};

}  // namespace zu::testing
