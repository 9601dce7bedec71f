#pragma once
// The kit's console lines: diagnostics on standard error, its trace on standard output.
// Each call writes one whole line. Any thread.
#include <string>

namespace zu::analytics {

// Writes `line` (plus a line feed unless it ends with one) to standard error.
void writeError(const std::string& line);
// Writes `line` (plus a line feed unless it ends with one) to standard output.
void writeOutput(const std::string& line);

}  // namespace zu::analytics
