#include "launcher/app/settings_writer.h"

#include <QSettings>
#include <QStringList>

#include <spdlog/spdlog.h>

#include "launcher/foundation/file_util.h"
#include "launcher/update/transfer/engine_error.h"

namespace zu {

QString SettingsWriter::write(const QVariantMap& values) {
    QSettings settings;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        settings.setValue(it.key(), it.value());
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return {};
    // The store tells no error number; the room left on its file system tells a full disk.
    const QString store = settings.fileName();
    const bool full = !hasEnoughSpace(utf8ToWide(store.toStdString()), kStoreWriteRoom);
    spdlog::critical("cannot store the settings {} in {}: {}", values.keys().join(',').toStdString(),
                     store.toStdString(), full ? "no space left on its disk" : "the store cannot be written");
    return engineErrorMessage(full ? kEngineNoSpace : kEngineCannotWrite);
}

}  // namespace zu
