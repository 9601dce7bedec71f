#include "launcher/foundation/game_settings_file.h"

#include <QFile>
#include <QSaveFile>
#include <QTextCodec>

#include <array>
#include <cstdint>

namespace zu {
namespace {

// The game client unscrambles its settings with this key; it is kept as two words so the
// key does not show up as one plain byte string in the program.
constexpr std::uint32_t kKeyLow = 0x4B786F4Du;
constexpr std::uint32_t kKeyHigh = 0x2E5A9C17u;
constexpr const char* kScrambledMarker = "gameId";

std::array<char, 8> scrambleKey() {
    std::array<char, 8> key{};
    for (int i = 0; i < 4; ++i) {
        key[i] = static_cast<char>((kKeyLow >> (8 * i)) & 0xFFu);
        key[4 + i] = static_cast<char>((kKeyHigh >> (8 * i)) & 0xFFu);
    }
    return key;
}

// Decodes UTF-8 and drops a leading byte-order mark, which would otherwise stick to the first
// key; `valid` turns false when any byte sequence is not UTF-8.
QString decodeUtf8(const QByteArray& bytes, bool& valid) {
    QTextCodec* codec = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    valid = state.invalidChars == 0 && state.remainingChars == 0;
    return text;
}

QString unquoted(QString value) {
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
        value = value.mid(1, value.size() - 2);
    return value;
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
    bool valid = true;
    QString text = decodeUtf8(scramble(bytes), valid);
    content.scrambled = text.contains(QLatin1String(kScrambledMarker), Qt::CaseSensitive);
    if (!content.scrambled)
        text = decodeUtf8(bytes, valid);
    content.validText = valid;

    const QStringList lines = text.split('\n');
    for (const QString& line : lines) {
        // Split at the first '=' only: a value may hold '=' and must read back as written.
        const int split = line.indexOf('=');
        if (split >= 0) {
            content.entries.insert(line.left(split).trimmed(), unquoted(line.mid(split + 1).trimmed()));
        } else if (!line.trimmed().isEmpty()) {
            content.keptLines.append(line);
        }
    }
    return content;
}

QByteArray GameSettingsFile::serialize(const Content& content) {
    QString text;
    for (const QString& line : content.keptLines)
        text += line + '\n';
    for (auto it = content.entries.constBegin(); it != content.entries.constEnd(); ++it)
        text += it.key() + '=' + it.value() + '\n';
    const QByteArray bytes = text.toUtf8();
    return content.scrambled ? scramble(bytes) : bytes;
}

std::optional<GameSettingsFile::Content> GameSettingsFile::read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return parse(bytes);
}

bool GameSettingsFile::write(const QString& path, const Content& content) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = serialize(content);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace zu
