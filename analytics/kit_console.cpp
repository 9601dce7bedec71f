#include "analytics/kit_console.h"

#include <cstdio>

namespace zu::analytics {
namespace {

void writeLine(std::FILE* stream, const std::string& line) {
    std::string text = line;
    if (text.empty() || text.back() != '\n')
        text.push_back('\n');
    // One fwrite per line keeps lines from several threads whole.
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace

void writeError(const std::string& line) {
    writeLine(stderr, line);
}
void writeOutput(const std::string& line) {
    writeLine(stdout, line);
}

}  // namespace zu::analytics
