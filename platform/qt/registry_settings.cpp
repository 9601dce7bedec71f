#include "platform/qt/registry_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFileDevice>
#include <QStringList>
#include <QtDebug>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>

#include "platform/registry.h"
#include "platform/text.h"

namespace zu::platform {
namespace {

// QSettings keeps its data in a file per organisation/application. Here that file is a
// "marker": a symbolic link, named after the key, to the hive's change stamp. QSettings learns
// from it that the store changed (the stamp's time moves with every commit) and hands its name
// to the read and write functions below, which work on the store itself.
constexpr char kMarkerExtension[] = "reg";

struct KeyRef {
    RegistryHive hive;
    std::string keyPath;  // relative to the hive, '\' separated
};

struct FormatState {
    QSettings::Format format = QSettings::InvalidFormat;
    Registry registry{""};
    QString markerRoot;
    std::mutex mutex;
    // What this process last read from or wrote to each key, as QSettings knows it: writes apply
    // only the difference, so values that another process changed meanwhile are kept.
    std::map<QString, QSettings::SettingsMap> known;
};

FormatState& state() {
    static auto* s = new FormatState();  // never destroyed: QSettings may sync at exit
    return *s;
}

bool validComponent(const QString& part) {
    return part != "." && part != "..";
}

// Marker file name -> key; nullopt for files outside the marker folder.
std::optional<KeyRef> keyForMarker(const QString& fileName) {
    const QString root = state().markerRoot + '/';
    if (!fileName.startsWith(root))
        return std::nullopt;
    QString rel = fileName.mid(root.size());
    const QString suffix = QString(".") + kMarkerExtension;
    if (!rel.endsWith(suffix))
        return std::nullopt;
    rel.chop(suffix.size());
    QStringList parts = rel.split('/', Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return std::nullopt;
    const auto hive = registryHiveFromName(parts.takeFirst().toStdString());
    if (!hive)
        return std::nullopt;
    for (const auto& part : parts)
        if (!validComponent(part))
            return std::nullopt;
    return KeyRef{*hive, parts.join('\\').toStdString()};
}

QString markerFor(RegistryHive hive, const QStringList& parts) {
    return state().markerRoot + '/' + registryHiveName(hive) + '/' + parts.join('/') + '.' + kMarkerExtension;
}

// Makes the marker a link to the change stamp (replacing a plain file QSettings may have made).
bool ensureMarker(RegistryHive hive, const QStringList& parts) {
    if (parts.isEmpty())
        return false;
    for (const auto& part : parts)
        if (part.isEmpty() || !validComponent(part))
            return false;
    // QSettings opens the stamp itself, blocking and through links: whatever stands at its name
    // that is no regular file (a FIFO would hold the program) gives way to a stamp of the store
    // before anything reads it.
    const auto stamp = state().registry.changeStampFile(hive);
    struct stat st {};
    if ((::lstat(stamp.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) &&
        !state().registry.ensureChangeStamp(hive))
        return false;
    const QString marker = markerFor(hive, parts);
    const QByteArray markerPath = QFile::encodeName(marker);
    if (::lstat(markerPath.constData(), &st) == 0 && S_ISLNK(st.st_mode))
        return true;
    if (!QDir().mkpath(QFileInfo(marker).absolutePath()))
        return false;

    static std::atomic<unsigned> counter{0};
    const QByteArray temp =
        markerPath + ".link" + QByteArray::number(::getpid()) + '-' + QByteArray::number(counter++);
    ::unlink(temp.constData());
    if (::symlink(stamp.c_str(), temp.constData()) != 0)
        return false;
    if (::rename(temp.constData(), markerPath.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

void ensureApplicationMarker() {
    const QString org = QCoreApplication::organizationName();
    if (org.isEmpty())
        return;  // QSettings stores nothing useful before the names are set
    ensureMarker(RegistryHive::CurrentUser, {"Software", org, QCoreApplication::applicationName()});
}

// ---- values -----------------------------------------------------------------------------------

// Every byte as one character; QString::fromLatin1(QByteArray) would stop at the first NUL.
QString latin1(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.constData(), bytes.size());
}

QString variantToString(const QVariant& v) {
    switch (v.userType()) {
        case QMetaType::UnknownType:
            return "@Invalid()";
        case QMetaType::QByteArray:
            return "@ByteArray(" + latin1(v.toByteArray()) + ')';
        case QMetaType::QString: {
            const QString s = v.toString();
            return s.startsWith('@') ? '@' + s : s;
        }
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
            return v.toString();
        default: {
            QByteArray bytes;
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_5_6);
            out << v;
            return "@Variant(" + latin1(bytes) + ')';
        }
    }
}

QVariant stringToVariant(const QString& s) {
    if (!s.startsWith('@'))
        return s;
    if (s.startsWith("@@"))
        return s.mid(1);
    if (s == "@Invalid()")
        return QVariant();
    if (s.endsWith(')')) {
        if (s.startsWith("@ByteArray("))
            return s.mid(11, s.size() - 12).toLatin1();
        if (s.startsWith("@Variant(")) {
            const QByteArray bytes = s.mid(9, s.size() - 10).toLatin1();
            QDataStream in(bytes);
            in.setVersion(QDataStream::Qt_5_6);
            QVariant v;
            in >> v;
            return v;
        }
    }
    return s;
}

std::vector<std::uint8_t> utf16Bytes(const QString& s) {
    std::vector<std::uint8_t> out;
    out.reserve(s.size() * 2);
    for (QChar c : s) {
        out.push_back(static_cast<std::uint8_t>(c.unicode() & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c.unicode() >> 8));
    }
    return out;
}

QString utf16String(const std::vector<std::uint8_t>& data, bool toNul) {
    QString s;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const ushort u = static_cast<ushort>(data[i] | data[i + 1] << 8);
        if (toNul && u == 0)
            break;
        s.append(QChar(u));
    }
    return s;
}

std::vector<std::uint8_t> littleEndian(std::uint64_t bits, int size) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < size; ++i)
        out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    return out;
}

// Windows' native format chooses the registry type the same way.
RegistryValue toRegistry(const std::string& name, const QVariant& v) {
    RegistryValue out{name, RegistryType::String, {}};
    switch (v.userType()) {
        case QMetaType::Int:
        case QMetaType::UInt:
            out.type = RegistryType::Dword;
            out.data = littleEndian(static_cast<std::uint32_t>(v.toInt()), 4);
            return out;
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            out.type = RegistryType::Qword;
            out.data = littleEndian(static_cast<std::uint64_t>(v.toLongLong()), 8);
            return out;
        case QMetaType::QStringList:
        case QMetaType::QVariantList: {
            QStringList parts;
            for (const auto& item : v.toList())
                parts << variantToString(item);
            const bool plain = std::none_of(parts.begin(), parts.end(), [](const QString& p) {
                return p.isEmpty() || p.contains(QChar(0));
            });
            if (plain) {
                out.type = RegistryType::MultiString;
                for (const auto& p : parts) {
                    auto bytes = utf16Bytes(p + QChar(0));
                    out.data.insert(out.data.end(), bytes.begin(), bytes.end());
                }
                out.data.push_back(0);
                out.data.push_back(0);
                return out;
            }
            break;
        }
        default:
            break;
    }
    const QString s = variantToString(v);
    if (s.contains(QChar(0))) {
        out.type = RegistryType::Binary;
        out.data = utf16Bytes(s);
    } else {
        out.data = utf16Bytes(s + QChar(0));
    }
    return out;
}

std::optional<QVariant> fromRegistry(const RegistryValue& value) {
    switch (value.type) {
        case RegistryType::String:
        case RegistryType::ExpandString:
            return stringToVariant(utf16String(value.data, true));
        case RegistryType::Dword:
            if (value.data.size() != 4)
                return std::nullopt;
            return static_cast<int>(value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                                    static_cast<std::uint32_t>(value.data[3]) << 24);
        case RegistryType::Qword: {
            if (value.data.size() != 8)
                return std::nullopt;
            std::uint64_t bits = 0;
            for (int i = 7; i >= 0; --i)
                bits = bits << 8 | value.data[i];
            return static_cast<qint64>(bits);
        }
        case RegistryType::MultiString: {
            QVariantList items;
            bool allStrings = true;
            for (const auto& part : registryMultiStringFromData(value.data)) {
                items << stringToVariant(QString::fromStdString(part));
                allStrings = allStrings && items.back().userType() == QMetaType::QString;
            }
            if (allStrings)
                return QVariant(QVariant(items).toStringList());
            return QVariant(items);
        }
        case RegistryType::Binary:
        case RegistryType::None:
            return stringToVariant(utf16String(value.data, false));
    }
    return std::nullopt;
}

void flatten(const RegistryKeyTree& key, const QString& prefix, QSettings::SettingsMap& map) {
    for (const auto& value : key.values) {
        if (value.name.empty())
            continue;  // the unnamed value has no QSettings key
        if (auto v = fromRegistry(value))
            map.insert(prefix + QString::fromStdString(value.name), *v);
    }
    for (const auto& sub : key.subkeys)
        flatten(sub, prefix + QString::fromStdString(sub.name) + '/', map);
}

QString markerName(QIODevice& device) {
    auto* file = qobject_cast<QFileDevice*>(&device);
    return file ? file->fileName() : QString();
}

// QSettings names an empty organisation so; natively such settings have no key at all.
bool withoutOrganisation(const KeyRef& key) {
    return asciiLower(key.keyPath).rfind("software\\unknown organization\\", 0) == 0;
}

bool readSettings(QIODevice& device, QSettings::SettingsMap& map) {
    const QString marker = markerName(device);
    const auto key = keyForMarker(marker);
    if (!key)
        return false;
    if (withoutOrganisation(*key))
        return true;
    if (auto tree = state().registry.readTree(key->hive, key->keyPath))
        flatten(*tree, {}, map);
    std::lock_guard<std::mutex> lock(state().mutex);
    state().known[marker] = map;
    return true;
}

// Splits "Group/Sub/name" into the subkey path below `base` and the value name.
std::pair<std::string, std::string> splitSettingsKey(const std::string& base, const QString& key) {
    const int slash = key.lastIndexOf('/');
    if (slash < 0)
        return {base, key.toStdString()};
    QString group = key.left(slash);
    group.replace('/', '\\');
    return {base + '\\' + group.toStdString(), key.mid(slash + 1).toStdString()};
}

bool writeSettings(QIODevice& device, const QSettings::SettingsMap& map) {
    const QString marker = markerName(device);
    const auto key = keyForMarker(marker);
    if (!key || withoutOrganisation(*key))
        return false;
    // QSettings opened its save file through the marker's link before this call. With anything but
    // a file of the store at the stamp's name then (a link planted there), committing that file
    // would replace whatever the link names: the edits still land and the commit makes the stamp
    // a file of the store again, but the save file is dropped; the next sync writes the stamp.
    struct stat stamp {};
    const bool stampIsOurs = ::lstat(state().registry.changeStampFile(key->hive).c_str(), &stamp) == 0
                                 ? S_ISREG(stamp.st_mode)
                                 : errno == ENOENT;
    QSettings::SettingsMap known;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        known = state().known[marker];
    }
    std::vector<RegistryEdit> edits;
    for (auto it = map.begin(); it != map.end(); ++it) {
        auto old = known.find(it.key());
        if (old != known.end() && old.value() == it.value() &&
            old.value().userType() == it.value().userType())
            continue;
        const auto [path, name] = splitSettingsKey(key->keyPath, it.key());
        edits.push_back({RegistryEdit::Kind::SetValue, path, toRegistry(name, it.value())});
    }
    // A group whose last value goes loses its key, as QSettings::remove("group") does natively.
    std::set<std::string, std::greater<>> emptiedGroups;  // deepest first
    for (auto it = known.begin(); it != known.end(); ++it) {
        if (map.contains(it.key()))
            continue;
        const auto [path, name] = splitSettingsKey(key->keyPath, it.key());
        edits.push_back({RegistryEdit::Kind::DeleteValue, path, {name, RegistryType::None, {}}});
        for (std::string group = path; group.size() > key->keyPath.size();
             group = group.substr(0, group.rfind('\\')))
            emptiedGroups.insert(group);
    }
    for (const auto& group : emptiedGroups)
        edits.push_back({RegistryEdit::Kind::DeleteKeyIfEmpty, group, {}});

    std::uint64_t generation = 0;
    if (state().registry.apply(key->hive, edits, &generation) != RegistryStatus::Ok)
        return false;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().known[marker] = map;
    }
    if (!stampIsOurs)
        return false;
    // QSettings replaces the stamp (through the marker link) with this file: give it the time of
    // the generation just written, so the stamp keeps meaning "store at that generation".
    auto* file = qobject_cast<QFileDevice*>(&device);
    if (device.write("s", 1) != 1 || !file || !file->flush())
        return false;
    const RegistryStampTime t = registryStampTime(generation);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {t.seconds, static_cast<long>(t.nanoseconds)}};
    ::futimens(file->handle(), times);
    return true;
}

// Points the registered format at the store the environment names.
void bindToEnvironment(FormatState& s) {
    s.registry = Registry::fromEnvironment();
    s.markerRoot = QDir::cleanPath(QString::fromStdString((s.registry.root() / "qsettings").string()));
    QSettings::setPath(s.format, QSettings::UserScope, s.markerRoot + "/HKEY_CURRENT_USER/Software");
    QSettings::setPath(s.format, QSettings::SystemScope, s.markerRoot + "/HKEY_LOCAL_MACHINE/Software");
}

QSettings::Format ensureFormat() {
    static std::once_flag once;
    std::call_once(once, [] {
        FormatState& s = state();
        s.format =
            QSettings::registerFormat(kMarkerExtension, readSettings, writeSettings, Qt::CaseSensitive);
        bindToEnvironment(s);
    });
    return state().format;
}

// The store's warnings go to the program's log.
void warnThroughQt(const std::string& message) {
    qWarning().noquote() << QString::fromStdString(message);
}

}  // namespace

QSettings::Format installRegistrySettings() {
    setRegistryWarningSink(warnThroughQt);
    const QSettings::Format format = ensureFormat();
    QSettings::setDefaultFormat(format);
    ensureApplicationMarker();
    static bool hooked = false;
    if (!hooked && QCoreApplication::instance()) {
        hooked = true;
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::organizationNameChanged,
                         &ensureApplicationMarker);
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::applicationNameChanged,
                         &ensureApplicationMarker);
    }
    return format;
}

void rebindRegistrySettingsForTesting() {
    FormatState& s = state();
    if (s.format == QSettings::InvalidFormat)
        return;
    bindToEnvironment(s);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.known.clear();
    }
    ensureApplicationMarker();
}

std::unique_ptr<QSettings> openRegistrySettings(const QString& nativeKeyPath, QObject* parent) {
    const QSettings::Format format = ensureFormat();
    QString path = nativeKeyPath;
    path.replace('\\', '/');
    QStringList parts = path.split('/', Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return nullptr;
    const auto hive = registryHiveFromName(parts.takeFirst().toStdString());
    if (!hive || !ensureMarker(*hive, parts))
        return nullptr;
    return std::make_unique<QSettings>(markerFor(*hive, parts), format, parent);
}

}  // namespace zu::platform
