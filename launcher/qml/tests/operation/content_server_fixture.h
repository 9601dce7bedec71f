#pragma once
// What the QML tests of the operation panels see: a local content server and a
// "$clientConfig" whose content host points at it.
#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>

#include "launcher/foundation/config_util.h"
#include "tools/content_server/content_server.h"

class QQmlEngine;

namespace zu::testing {

class ContentServerFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(int port READ port CONSTANT)

public:
    // Serves the replies of ZU_CONTENT_DIR when set, else of an empty folder under `folder`.
    explicit ContentServerFixture(const QString& folder, QObject* parent = nullptr);
    ~ContentServerFixture() override;

    int port() const { return m_port; }

    // Answers the reply file `fileName` ("switch.json", "news_list_7_1.json") with `body`.
    Q_INVOKABLE void setReply(const QString& fileName, const QString& body);
    // mode: "none", "notjson", "code", "500" or "empty"; count -1 for every request; route ""
    // for every route. Returns false for an unknown mode.
    Q_INVOKABLE bool setFault(const QString& mode, int count, const QString& route);
    // Forgets replies, faults and the request log.
    Q_INVOKABLE void reset();
    // [{prefix, path, target, query: [[k, v]...], headers: {name: value}}] in arrival order.
    Q_INVOKABLE QVariantList requests() const;
    // Folder for screenshots (ZU_QML_SCREENSHOT_DIR), "" when none.
    Q_INVOKABLE QString screenshotDir() const;

    // Gives `engine` the context properties "$clientConfig" and "$contentServer".
    void attach(QQmlEngine* engine);

    // Attaches `engine` to the run's one fixture, made on the first call in the sandbox folder
    // (or the temporary folder) and owned by `owner`. GUI thread; starts the server once.
    static ContentServerFixture* attachShared(QQmlEngine* engine, QObject* owner);

private:
    std::unique_ptr<zu::testserver::ContentServer> m_server;
    zu::ConfigUtil m_config;
    int m_port = -1;
};

}  // namespace zu::testing
