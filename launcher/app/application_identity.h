#pragma once
// The names under which the launcher keeps its settings and data, and its window icon.
#include <QString>

namespace zu {

inline constexpr const char* kOrganizationName = "VyGame";
inline constexpr const char* kOrganizationDomain = "vygame.example.com";

// Sets organisation "VyGame", the organisation domain, application name = `gameName` and the
// window icon ":/icon.ico". Main thread; needs the application object.
void setApplicationIdentity(const QString& gameName);

}  // namespace zu
