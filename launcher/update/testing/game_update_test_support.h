#pragma once
// Shared by the updater tests: a game folder beside a launcher folder, a test file server
// over a folder of manifest files, and a recorder of the worker's reports and events.
#include <QCryptographicHash>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "launcher/foundation/winsignal/testing/winsignal_test_support.h"
#include "launcher/update/testing/download_test_support.h"
#include "launcher/update/updater/zu_update_worker.h"
#include "tools/fault_server/fault_server.h"
#include "zu/testing/sandbox.h"

// Readable values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QVariant& v, std::ostream* os) {
    *os << v.typeName() << '(' << v.toString().toStdString() << ')';
}

namespace zu::testing {

namespace fs = std::filesystem;
using winSignal::testing::WaitUntil;

// Returns the MD5 of `content` as lower-case hex, as manifests state it.
inline std::string md5Hex(const std::string& content) {
    return QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

using Report = std::array<int64_t, 5>;  // per mille, completed, total, speed, status
using Event = std::pair<qint64, QVariantMap>;

// Everything a worker reported, in order. Thread-safe.
struct UpdateRecorder {
    mutable std::mutex mutex;
    std::vector<Report> reports;
    std::vector<Event> events;
    std::vector<std::pair<int, QString>> failures;
    int finished = 0;

    void addReport(const Report& r) {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(r);
    }
    void addEvent(qint64 id, const QVariantMap& properties) {
        std::lock_guard<std::mutex> lock(mutex);
        events.emplace_back(id, properties);
    }
    int ends() const {
        std::lock_guard<std::mutex> lock(mutex);
        return finished + static_cast<int>(failures.size());
    }
    std::vector<Report> reportsCopy() const {
        std::lock_guard<std::mutex> lock(mutex);
        return reports;
    }
    std::vector<Event> eventsCopy() const {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    std::vector<qint64> eventIds() const {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<qint64> ids;
        for (const Event& e : events)
            ids.push_back(e.first);
        return ids;
    }
};

// A launcher folder "game/Launcher" in the sandbox with its siblings, and a file server whose
// folder holds the manifest's objects.
class GameUpdateFixture {
public:
    fs::path www = fs::u8path(sandboxDir()) / "www";
    fs::path game = fs::u8path(sandboxDir()) / "game";
    fs::path launcherDir = game / "Launcher";
    fs::path temp = game / "temp";
    fs::path client = game / "Client";
    testserver::FaultServer server{www};

    GameUpdateFixture() {
        fs::create_directories(www);
        fs::create_directories(launcherDir);
    }

    // Options for a worker of the fixture's launcher folder: uncapped, quick retries, events
    // into `recorder`.
    ZuUpdateWorker::Options options(const std::shared_ptr<UpdateRecorder>& recorder) const {
        ZuUpdateWorker::Options o;
        o.appDir = QString::fromStdString(launcherDir.string());
        o.scheduler.transfer.maxReceiveSpeed = 0;
        o.scheduler.transfer.retryDelay = std::chrono::milliseconds(20);
        o.track = [recorder](qint64 id, const QVariantMap& properties) {
            recorder->addEvent(id, properties);
        };
        return o;
    }

    // A whole file served at "src/<name>"; returns its manifest entry.
    QVariantMap srcEntry(const std::string& name, const std::string& content) {
        writeFile(www / "src" / fs::u8path(name), content);
        return entry(name, md5Hex(content), "src", static_cast<int64_t>(content.size()), 0, "src/" + name);
    }

    // A whole file as srcEntry, served at `bytesPerSecond`.
    QVariantMap slowSrcEntry(const std::string& name, const std::string& content, int64_t bytesPerSecond) {
        testserver::FaultRule slow;
        slow.path = "/src/" + name;
        slow.bytesPerSecond = bytesPerSecond;
        server.addRule(slow);
        return srcEntry(name, content);
    }

    // A blob at `url`: a head, then the members with `gap` bytes between them; returns their
    // entries and keeps their contents in `contents`.
    QVariantList mergeEntries(const std::string& url,
                              const std::vector<std::pair<std::string, size_t>>& members, size_t gap,
                              std::vector<std::string>* contents = nullptr) {
        std::string blob = "blob-head";
        QVariantList entries;
        unsigned seed = 100;
        for (const auto& [name, size] : members) {
            const std::string content = noise(size, seed++);
            if (contents)
                contents->push_back(content);
            entries.push_back(entry(name, md5Hex(content), "merge", static_cast<int64_t>(size),
                                    static_cast<int64_t>(blob.size()), url));
            blob += content;
            blob += std::string(gap, 'g');
        }
        writeFile(www / fs::u8path(url), blob);
        return entries;
    }

    static QVariantMap entry(const std::string& file, const std::string& md5, const std::string& type,
                             int64_t size, int64_t offset, const std::string& url) {
        return QVariantMap{{"file", QString::fromStdString(file)},
                           {"md5", QString::fromStdString(md5)},
                           {"fileType", QString::fromStdString(type)},
                           {"fileSize", qlonglong(size)},
                           {"offset", qlonglong(offset)},
                           {"url", QString::fromStdString(url)}};
    }

    QVariantList hosts() const { return {QString::fromStdString(server.baseUrl())}; }

    // The text the local file list holds for these entries: sorted by name, indent 4.
    static std::string fileListText(std::vector<QVariantMap> entries) {
        std::sort(entries.begin(), entries.end(), [](const QVariantMap& a, const QVariantMap& b) {
            return a["file"].toString().toStdString() < b["file"].toString().toStdString();
        });
        std::string text = "{";
        for (size_t i = 0; i < entries.size(); ++i) {
            const QVariantMap& e = entries[i];
            const std::string file = e["file"].toString().toStdString();
            text += fmt::format(
                "{}\n    \"{}\": {{\n        \"file\": \"{}\",\n        \"fileSize\": {},\n"
                "        \"fileType\": \"{}\",\n        \"md5\": \"{}\",\n        \"offset\": {},\n"
                "        \"url\": \"{}\"\n    }}",
                i ? "," : "", file, file, e["fileSize"].toLongLong(), e["fileType"].toString().toStdString(),
                e["md5"].toString().toStdString(), e["offset"].toLongLong(),
                e["url"].toString().toStdString());
        }
        text += entries.empty() ? "}\n" : "\n}\n";
        return text;
    }
};

}  // namespace zu::testing
