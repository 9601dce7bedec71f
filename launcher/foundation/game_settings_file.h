#pragma once
// The game client's key=value settings file ("moxkit.properties"): UTF-8 text lines, either
// plain or with every byte XOR-ed with the game's 8-byte key.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace zu {

class GameSettingsFile {
public:
    struct Content {
        // Later lines win; written back in ascending key order, unquoted.
        QMap<QString, QString> entries;
        // Non-blank lines without "="; written back unchanged, first.
        QStringList keptLines;
        // The file was scrambled (its unscrambled text contains "gameId").
        bool scrambled = false;
        // False when the chosen decoding met bytes that are not UTF-8: such a file is never
        // rewritten, since writing would replace those bytes.
        bool validText = true;
    };

    // Returns the bytes XOR-ed with the game's key (byte i with key byte i mod 8); applying it
    // twice gives the input back. Pure; any thread.
    static QByteArray scramble(const QByteArray& bytes);

    // Returns the decoded content of the file's bytes. Pure; any thread.
    static Content parse(const QByteArray& bytes);

    // Returns the bytes to store for `content` (kept lines, then "key=value\n" per entry,
    // scrambled when content.scrambled). Pure; any thread.
    static QByteArray serialize(const Content& content);

    // Returns the file's content, nothing when it cannot be opened or read. Does I/O; any thread.
    static std::optional<Content> read(const QString& path);

    // Returns true when `content` replaced the file through a temporary file and a rename, so a
    // failed write leaves the old file whole. Does I/O; any thread.
    static bool write(const QString& path, const Content& content);
};

}  // namespace zu
