// Prints "<md5>  <path>" for each argument, like md5sum, using the launcher's checker.
#include <cstdio>
#include <string>

#include "launcher/foundation/file_util.h"
#include "launcher/foundation/md5_checker.h"

int main(int argc, char** argv) {
    const zu::Md5Checker checker;
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        std::string md5;
        if (checker.fileMd5(zu::utf8ToWide(argv[i]), md5)) {
            std::printf("%s  %s\n", md5.c_str(), argv[i]);
        } else {
            std::fprintf(stderr, "%s: cannot hash\n", argv[i]);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
