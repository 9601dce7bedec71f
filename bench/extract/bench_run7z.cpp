// Extracts an archive with zu::zip::ZipUtil::Run7zWith, as the install worker does, and prints
// the number of progress reports and the last one.
// Usage: bench_run7z <7z program> <archive> <target folder>
#include <cstdio>
#include <string>

#include "installer/core/util.h"
#include "installer/install/zip_util.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_run7z <7z program> <archive> <target folder>\n");
        return 2;
    }
    int reports = 0, last = -1;
    const int code =
        zu::zip::ZipUtil::Run7zWith(zu::util::Utf8ToWide(argv[1]), zu::util::Utf8ToWide(argv[2]),
                                    zu::util::Utf8ToWide(argv[3]), [&](int percent, const std::wstring&) {
                                        ++reports;
                                        last = percent;
                                    });
    std::printf("result %d, %d progress reports, last %d%%\n", code, reports, last);
    return code;
}
