// Fuzz target of the game settings file: any bytes, taken as they are and scrambled, must parse
// without a crash, and rewriting them with the values they hold or with new channel values
// must keep what the launcher does not own.
#include <QByteArray>
#include <QMap>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "launcher/foundation/game_settings_file.h"
#include "launcher/foundation/testing/game_settings_samples.h"
#include "zu/testing/fuzz_replay.h"

namespace {

constexpr std::size_t kMaxInput = 65536;

void check(const QByteArray& bytes, const QMap<QString, QString>& values) {
    const std::string fault = zu::testing::gameSettingsRewriteFault(bytes, values);
    if (!fault.empty()) {
        std::fprintf(stderr, "game settings rewrite: %s\n", fault.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QMap<QString, QString> fresh{{"channelId", "11"}, {"cochannelId", " \"555\" "}};
    for (const QByteArray& input : {bytes, zu::GameSettingsFile::scramble(bytes)}) {
        const zu::GameSettingsFile::Content content = zu::GameSettingsFile::parse(input);
        QMap<QString, QString> held;
        for (const char* key : {"channelId", "cochannelId"}) {
            if (content.entries.contains(key))
                held.insert(key, content.entries.value(key));
        }
        check(input, held);
        check(input, fresh);
    }
    return 0;
}

zu::testing::FuzzCorpus zuFuzzCorpus() {
    return {zu::testing::awkwardGameSettingsTexts(),
            {"=", "\n", "\r\n", "\"", "\"\"", " ", "\t", "#", "gameId", "channelId", "cochannelId",
             "versionName", "channelId=1\n", "gameId=7\n", "\xEF\xBB\xBF", "雾", "\xE9\x9B", "\xff"}};
}
