/*
 * Supplies settings texts built to trip up a rewrite, and a checker that parses a file with
 * GameSettingsFile, rewrites it with new values and tests the result against the rules in its
 * header. It compares the entries, the scrambled flag, and the sorted lines whose keys lie outside
 * the new values, before and after the rewrite. It then rewrites the reread content once more to
 * see that the bytes stay the same. An empty result means that no rule was broken.
 */
#include "launcher/foundation/testing/game_settings_samples.h"

#include <QStringList>

#include <algorithm>

#include "launcher/foundation/game_settings_file.h"

namespace zu::testing {
namespace {

constexpr const char* kScrambledMarker = "gameId";

// The text before the first '=', trimmed: " gameId = 7" gives "gameId".
QString keyOf(const QString& line) {
    return line.section('=', 0, 0).trimmed();
}

// The lines a rewrite with `values` must keep byte for byte, sorted.
QStringList unownedLines(const QStringList& lines, const QMap<QString, QString>& values) {
    QStringList kept;
    for (const QString& line : lines) {
        // Blank lines are dropped, and lines without '=' are always kept; the sort makes the
        // comparison ignore order, so kept lines may move, but each must keep its bytes and its
        // count.
        if (!line.trimmed().isEmpty() && (!line.contains('=') || !values.contains(keyOf(line))))
            kept << line;
    }
    kept.sort();
    return kept;
}

}  // namespace

std::vector<std::string> awkwardGameSettingsTexts() {
    return {
        "gameId=7\nchannelId=1\n",
        "# written by the game\ngameId=7\nurl=a=b\n\nchannelId=1\n",
        "gameId=7\nname=\"  padded  \"\nchannelId=1\n",
        "gameId=7\ntitle=\"\"x\"\"\nempty=\"\"\nquote=\"\nopen=\"a\n",
        "\xEF\xBB\xBF# game settings\ngameId=7\ncochannelId=3\n",
        "\xEF\xBB\xBFgameId=7\nchannelId=1\n",
        "\xEF\xBB\xBF\ngameId=7\nchannelId=1\n",
        "tag=gameId 7\ntag=final\nchannelId=1\n",
        " gameId = 7\r\nchannelId=\"11\"\r\nname= a b \r\ncochannelId=555",
        "gameId=7\nchannelId=1\nchannelId=2\n cochannelId = 4 \nchannelId\n",
        "gameId=7\nb=2\na=1\nb=3\n=no key\n\t\n   \nlast line",
        "channelId=gameId\nx=1\n",
        "gameId=7\nname=雾港传说\nversionName=\"1.4.2\"\n",
        "gameId=7\nchannelId=1\nname=\xE9\x9B",
        "gameId=7\nchannelId=1\nname=\xff\n",
        "gameId=7\n",
        "",
    };
}

std::string gameSettingsRewriteFault(const QByteArray& bytes, const QMap<QString, QString>& values) {
    using File = GameSettingsFile;
    const File::Content before = File::parse(bytes);
    const std::optional<QByteArray> after = File::rewrite(before, values);

    bool holdsValues = true;
    bool valueBreaksLine = false;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        holdsValues =
            holdsValues && before.entries.contains(it.key()) && before.entries.value(it.key()) == it.value();
        valueBreaksLine = valueBreaksLine || it.value().contains('\n');
    }
    // When the file already reads back every value, any change of bytes is a fault, even for a
    // file that is not valid text.
    if (holdsValues)
        return after == bytes ? "" : "values the file already holds changed its bytes";

    const QStringList kept = unownedLines(before.lines, values);
    // A declined rewrite is allowed only for invalid text, for a value holding a line break, or
    // for a scrambled file whose every line containing "gameId" belongs to a key being set.
    if (!after) {
        const bool markerKept = std::any_of(kept.cbegin(), kept.cend(), [](const QString& line) {
            return line.contains(QLatin1String(kScrambledMarker));
        });
        if (!before.validText || valueBreaksLine || (before.scrambled && !markerKept))
            return "";
        return "a file that can hold the values was left as it was";
    }
    if (!before.validText)
        return "a file that is not valid text was rewritten";

    const File::Content reread = File::parse(*after);
    // The old entries with each value written over them: gameId=7 and channelId=1, set with
    // channelId=2, should read back as gameId=7 and channelId=2.
    QMap<QString, QString> expected = before.entries;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        expected.insert(it.key(), it.value());
    if (reread.scrambled != before.scrambled)
        return before.scrambled ? "a scrambled file reads back as plain"
                                : "a plain file reads back as scrambled";
    if (reread.entries != expected)
        return "the entries do not read back";
    if (unownedLines(reread.lines, values) != kept)
        return "a line the launcher does not own changed";
    // The reread file already holds the values, so a second rewrite must give back exactly the
    // same bytes.
    if (File::rewrite(reread, values) != after)
        return "a second rewrite changed the bytes";
    return "";
}

}  // namespace zu::testing
