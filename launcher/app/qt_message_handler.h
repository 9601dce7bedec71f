#pragma once
// Routes Qt's messages to the default logger and, when loaded, to the optional crash library.
#include <QString>
#include <QtGlobal>

namespace zu {

// Writes "[file:line] message" to the default logger at the mapped level and passes info and
// above to the crash library's log function when one is set. Any thread.
void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

}  // namespace zu
