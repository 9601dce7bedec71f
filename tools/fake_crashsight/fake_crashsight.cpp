// Stand-in for the optional crash library: records every call as one line of the file that
// ZU_FAKE_CRASHSIGHT_LOG names ("init\t<a>\t<b>\t<c>", "log\t<level>\t<tag>\t<text>").
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void record(const std::string& line) {
    const char* path = std::getenv("ZU_FAKE_CRASHSIGHT_LOG");
    if (!path || !*path)
        return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // One write per line keeps lines whole when several threads log at once.
    const std::string text = line + "\n";
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
}

std::string orEmpty(const char* text) {
    return text ? text : "";
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void CS_InitContext(const char* userId, const char* version,
                                                                      const char* appKey) {
    record("init\t" + orEmpty(userId) + "\t" + orEmpty(version) + "\t" + orEmpty(appKey));
}

extern "C" __attribute__((visibility("default"))) void CS_PrintLog(int level, const char* tag,
                                                                   const char* text) {
    // Not std::to_string: its table is a unique symbol, and one of those keeps the library
    // loaded for good, where a test unloads it to start again as a fresh process would.
    char levelText[16];
    std::snprintf(levelText, sizeof levelText, "%d", level);
    record("log\t" + std::string(levelText) + "\t" + orEmpty(tag) + "\t" + orEmpty(text));
}
