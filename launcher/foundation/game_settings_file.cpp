#include "launcher/foundation/game_settings_file.h"

#include <QTextCodec>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "launcher/foundation/file_util.h"
#include "platform/regular_file.h"

namespace zu {
namespace {

// The game client unscrambles its settings with this key; it is kept as two words so the
// key does not show up as one plain byte string in the program.
constexpr std::uint32_t kKeyLow = 0x4B786F4Du;
constexpr std::uint32_t kKeyHigh = 0x2E5A9C17u;
constexpr const char* kScrambledMarker = "gameId";
constexpr QChar kByteOrderMark(0xFEFF);

std::array<char, 8> scrambleKey() {
    std::array<char, 8> key{};
    for (int i = 0; i < 4; ++i) {
        key[i] = static_cast<char>((kKeyLow >> (8 * i)) & 0xFFu);
        key[4 + i] = static_cast<char>((kKeyHigh >> (8 * i)) & 0xFFu);
    }
    return key;
}

// Decodes UTF-8 as it is, a leading byte-order mark included; `valid` turns false when any
// byte sequence is not UTF-8 or the bytes end inside one.
QString decodeUtf8(const QByteArray& bytes, bool& valid) {
    QTextCodec* codec = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    valid = state.invalidChars == 0 && state.remainingChars == 0;
    return text;
}

QString unquoted(QString value) {
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
        value = value.mid(1, value.size() - 2);
    return value;
}

// Returns `value` as a line must hold it to read back unchanged: in quotes when reading would
// otherwise trim it or take a pair of quotes off it.
QString stored(const QString& value) {
    return value.trimmed() != value || unquoted(value) != value ? '"' + value + '"' : value;
}

struct Entry {
    QString key;
    QString value;
};

// Returns the line's key and value, nothing for a line without "=". Split at the first '=' only:
// a value may hold '=' and must read back as written.
std::optional<Entry> entryOf(const QString& line) {
    const int split = line.indexOf('=');
    if (split < 0)
        return std::nullopt;
    return Entry{line.left(split).trimmed(), unquoted(line.mid(split + 1).trimmed())};
}

}  // namespace

QByteArray GameSettingsFile::scramble(const QByteArray& bytes) {
    const std::array<char, 8> key = scrambleKey();
    QByteArray out(bytes);
    for (int i = 0; i < out.size(); ++i)
        out[i] = static_cast<char>(out[i] ^ key[i % 8]);
    return out;
}

GameSettingsFile::Content GameSettingsFile::parse(const QByteArray& bytes) {
    Content content;
    content.bytes = bytes;
    bool valid = true;
    QString text = decodeUtf8(scramble(bytes), valid);
    content.scrambled = text.contains(QLatin1String(kScrambledMarker), Qt::CaseSensitive);
    if (!content.scrambled)
        text = decodeUtf8(bytes, valid);
    content.validText = valid;

    content.lines = text.split('\n');
    QString& first = content.lines.first();
    if (first.startsWith(kByteOrderMark) && first.contains('='))
        first.remove(0, 1);
    for (const QString& line : qAsConst(content.lines)) {
        if (const std::optional<Entry> entry = entryOf(line))
            content.entries.insert(entry->key, entry->value);
    }
    return content;
}

std::optional<QByteArray> GameSettingsFile::rewrite(const Content& content,
                                                    const QMap<QString, QString>& values) {
    bool holdsValues = true;
    for (auto it = values.constBegin(); it != values.constEnd() && holdsValues; ++it) {
        const auto found = content.entries.constFind(it.key());
        holdsValues = found != content.entries.constEnd() && *found == it.value();
    }
    // Rewriting a file that already holds the values would only risk it.
    if (holdsValues)
        return content.bytes;
    if (!content.validText)
        return std::nullopt;

    QString text;
    std::vector<std::pair<QString, QString>> keyedLines;
    for (const QString& line : content.lines) {
        const std::optional<Entry> entry = entryOf(line);
        if (!entry) {
            if (!line.trimmed().isEmpty())
                text += line + '\n';
        } else if (!values.contains(entry->key)) {
            keyedLines.emplace_back(entry->key, line);
        }
    }
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        keyedLines.emplace_back(it.key(), it.key() + '=' + stored(it.value()));
    // Stable, so of a key's lines the last still wins.
    std::stable_sort(keyedLines.begin(), keyedLines.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    for (const auto& keyed : keyedLines)
        text += keyed.second + '\n';
    const QByteArray plain = text.toUtf8();
    QByteArray bytes = content.scrambled ? scramble(plain) : plain;

    QMap<QString, QString> expected = content.entries;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        expected.insert(it.key(), it.value());
    const Content written = parse(bytes);
    if (!written.validText || written.scrambled != content.scrambled || written.entries != expected)
        return std::nullopt;
    return bytes;
}

std::optional<GameSettingsFile::Content> GameSettingsFile::read(const QString& path) {
    const std::optional<std::string> bytes = platform::readRegularFile(toFsPath(path));
    if (!bytes)
        return std::nullopt;
    return parse(QByteArray::fromStdString(*bytes));
}

bool GameSettingsFile::write(const QString& path, const QByteArray& bytes) {
    return replaceFileKeepingMode(toFsPath(path), bytes.toStdString()) == 0;
}

}  // namespace zu
