#pragma once
// Base of the QML test stand-ins: records every call the QML makes, in order, as
// {"name": ..., "args": [...]}, so a test can read what the window asked of the engine.
#include <QObject>
#include <QVariantList>
#include <QVariantMap>

namespace zu::qmltest {

class RecordingObject : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList calls READ calls NOTIFY callsChanged)
public:
    explicit RecordingObject(QObject* parent = nullptr) : QObject(parent) {}

    // Every recorded call so far. GUI thread.
    QVariantList calls() const { return m_calls; }
    // The recorded calls with this name. GUI thread.
    Q_INVOKABLE QVariantList callsNamed(const QString& name) const {
        QVariantList named;
        for (const QVariant& call : m_calls)
            if (call.toMap().value(QStringLiteral("name")).toString() == name)
                named.append(call);
        return named;
    }
    Q_INVOKABLE void clearCalls() {
        m_calls.clear();
        emit callsChanged();
    }

signals:
    void callsChanged();

protected:
    void record(const QString& name, const QVariantList& args = {}) {
        m_calls.append(QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("args"), args}});
        emit callsChanged();
    }

private:
    QVariantList m_calls;
};

}  // namespace zu::qmltest
