// The window tests run the real QML against stand-ins of the engine's types: each stand-in must
// offer what its real class offers to QML (signals with their parameter names, properties,
// invokable methods), or a renamed member leaves the window tests green while the program breaks.
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>

#include <set>
#include <string>
#include <vector>

#include "launcher/app/game_runner.h"
#include "launcher/app/single_app_handler.h"
#include "launcher/foundation/config_util.h"
#include "launcher/foundation/game_config_manager.h"
#include "launcher/qml/tests/window/standins.h"
#include "launcher/tracking/data_track_manager.h"
#include "launcher/update/repair/game_repairer.h"
#include "launcher/update/selfupdate/zu_launcher_updater.h"
#include "launcher/update/updater/zu_updater.h"

namespace zu::qmltest {
namespace {

using Members = std::set<std::string>;

std::string joined(const QList<QByteArray>& parts) {
    std::string text;
    for (const QByteArray& part : parts)
        text += (text.empty() ? "" : ",") + part.toStdString();
    return text;
}

// What QML sees of the class and its bases below QObject (and below the stand-ins' recording
// base): "signal name(types) [parameter names]", "method returnType name(types)" for public
// invokables and slots, and "property type name".
Members qmlMembers(const QMetaObject* meta) {
    Members members;
    for (const QMetaObject* m = meta;
         m && m != &QObject::staticMetaObject && m != &RecordingObject::staticMetaObject;
         m = m->superClass()) {
        for (int i = m->methodOffset(); i < m->methodCount(); ++i) {
            const QMetaMethod method = m->method(i);
            const std::string signature = method.methodSignature().toStdString();
            if (method.methodType() == QMetaMethod::Signal)
                members.insert("signal " + signature + " [" + joined(method.parameterNames()) + "]");
            else if (method.access() == QMetaMethod::Public)
                members.insert(std::string("method ") + method.typeName() + " " + signature);
        }
        for (int i = m->propertyOffset(); i < m->propertyCount(); ++i) {
            const QMetaProperty property = m->property(i);
            members.insert(std::string("property ") + property.typeName() + " " + property.name());
        }
    }
    return members;
}

std::vector<std::string> missingFrom(const Members& members, const Members& wanted) {
    std::vector<std::string> missing;
    for (const std::string& member : wanted)
        if (!members.count(member))
            missing.push_back(member);
    return missing;
}

TEST(StandIns, OfferWhatTheRealClassesOfferToQml) {
    const struct {
        const char* name;
        const QMetaObject* standIn;
        const QMetaObject* real;
        // Members of the stand-in that only the tests use (recording base classes aside).
        Members testOnly;
        // The window reads only some members of a context object: the stand-in may offer fewer.
        bool subset;
    } cases[] = {
        {"GameRunner", &GameRunner::staticMetaObject, &zu::GameRunner::staticMetaObject, {}, false},
        {"ZuUpdater", &ZuUpdater::staticMetaObject, &zu::ZuUpdater::staticMetaObject, {}, false},
        {"ZuLauncherUpdater",
         &ZuLauncherUpdater::staticMetaObject,
         &zu::ZuLauncherUpdater::staticMetaObject,
         {},
         false},
        {"GameConfigManager",
         &GameConfigManager::staticMetaObject,
         &zu::GameConfigManager::staticMetaObject,
         {},
         false},
        {"GameRepairer", &GameRepairer::staticMetaObject, &zu::GameRepairer::staticMetaObject, {}, false},
        {"SingleAppHandler",
         &SingleAppHandler::staticMetaObject,
         &::SingleAppHandler::staticMetaObject,
         {},
         false},
        {"DataTrackManager",
         &DataTrackManager::staticMetaObject,
         &zu::DataTrackManager::staticMetaObject,
         {"property QVariantList events", "signal eventsChanged() []", "method void clearEvents()"},
         false},
        {"$clientConfig", &ClientConfig::staticMetaObject, &zu::ConfigUtil::staticMetaObject, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Members standIn = qmlMembers(c.standIn);
        for (const std::string& member : c.testOnly) {
            EXPECT_EQ(standIn.erase(member), 1u) << "the stand-in no longer has " << member;
        }
        const Members real = qmlMembers(c.real);
        EXPECT_EQ(missingFrom(real, standIn), std::vector<std::string>{}) << "the real class lacks these";
        if (!c.subset) {
            EXPECT_EQ(missingFrom(standIn, real), std::vector<std::string>{}) << "the stand-in lacks these";
        }
    }
}

}  // namespace
}  // namespace zu::qmltest
