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
        // Key and value of each line holding "=" (split at the first one), both trimmed and the
        // value without one pair of surrounding double quotes; later lines win.
        QMap<QString, QString> entries;
        // The text split at "\n", each line as it was; a leading byte-order mark stays with a
        // first line without "=" and is dropped before a first key, where it would stick to it.
        QStringList lines;
        // The file was scrambled (its unscrambled text contains "gameId").
        bool scrambled = false;
        // False when the chosen decoding met bytes that are not UTF-8 (or a cut-off sequence):
        // such a file is never rewritten, since writing would replace those bytes.
        bool validText = true;
        // The bytes as read.
        QByteArray bytes;
    };

    // Returns the bytes XOR-ed with the game's key (byte i with key byte i mod 8); applying it
    // twice gives the input back. Pure; any thread.
    static QByteArray scramble(const QByteArray& bytes);

    // Returns the decoded content of the file's bytes. Pure; any thread.
    static Content parse(const QByteArray& bytes);

    // Returns the bytes to store so that the file holds `values` (key to value): the bytes as
    // read when it holds them already; otherwise the lines without "=" first, then one line per
    // key in ascending key order, where every line of a key not in `values` is kept byte for
    // byte and each key of `values` gets one "key=value" line, scrambled when the file was.
    // Returns nothing when the file must stay as it is: it is not valid text, or the new bytes
    // would not read back as its entries with `values` set (a value holding a line break, a
    // scrambled file whose only "gameId" would go). Pure; any thread.
    static std::optional<QByteArray> rewrite(const Content& content, const QMap<QString, QString>& values);

    // Returns the file's content, nothing when it cannot be opened or read or is no regular
    // file (a link or FIFO planted in the game's folder). Does I/O; any thread.
    static std::optional<Content> read(const QString& path);

    // Returns true when `bytes` replaced the file through a fresh temporary file and a rename,
    // so a failed write leaves the old file whole and a link at the name is replaced, never
    // written through. Does I/O; any thread.
    static bool write(const QString& path, const QByteArray& bytes);
};

}  // namespace zu
