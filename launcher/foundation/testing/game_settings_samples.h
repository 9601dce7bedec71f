#pragma once
// Awkward game settings files and the property every rewrite of one must keep.
#include <QByteArray>
#include <QMap>
#include <QString>

#include <string>
#include <vector>

namespace zu::testing {

// Returns settings texts (unscrambled) that a careless rewrite changes: quoted values with
// blanks, nested quotes, byte-order marks, CRLF lines, duplicate keys, lines without "=", a
// "gameId" that only an overwritten line holds, and the like. Pure.
std::vector<std::string> awkwardGameSettingsTexts();

// Returns what goes wrong when the file `bytes` is rewritten to hold `values`, "" when nothing
// does: values the file already holds must leave its bytes; otherwise a file that is valid text
// must be rewritten unless the new bytes could not read back (a value holding a line break, or
// a scrambled file whose every "gameId" sat in a line of a key in `values`); the new bytes must
// read back as the old entries with `values` set, plain or scrambled as before, keep every
// non-blank line of a key outside `values` and every line without "=" byte for byte, and stay
// as they are at the next rewrite. Pure.
std::string gameSettingsRewriteFault(const QByteArray& bytes, const QMap<QString, QString>& values);

}  // namespace zu::testing
