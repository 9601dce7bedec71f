// Lays out and checks the uninstaller's test installation from scripts (the end-to-end run).
// Paths of the profile and the registry come from the environment, as for the uninstaller.
//   zu_uninstaller_fixture install DIR [UNINSTALLER]   the installation, with sentinels beside it
//   zu_uninstaller_fixture sentinels DIR               only the other programs' things, for a
//                                                      real installation into DIR
//   zu_uninstaller_fixture register DIR OTHER          the uninstall entry names OTHER instead
//   zu_uninstaller_fixture check DIR                   prints "leftover ..." and "damaged ..."
//                                                      lines; exit 0 when there are none
#include "uninstaller/testing/installation_fixture.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: zu_uninstaller_fixture install|sentinels|register|check DIR [...]\n");
        return 2;
    }
    const std::string command = argv[1];
    const zu::testing::InstallationFixture fixture(argv[2], command == "install" && argc > 3 ? argv[3] : "");
    if (command == "install") {
        fixture.install();
        fixture.plantSentinels();
        return 0;
    }
    if (command == "sentinels") {
        fixture.plantSentinels();
        return 0;
    }
    if (command == "register" && argc > 3) {
        fixture.registerUninstallEntry(argv[3]);
        return 0;
    }
    if (command == "check") {
        const auto left = fixture.leftovers();
        const auto damaged = fixture.damagedSentinels();
        for (const std::string& line : left)
            std::printf("leftover %s\n", line.c_str());
        for (const std::string& line : damaged)
            std::printf("damaged %s\n", line.c_str());
        return left.empty() && damaged.empty() ? 0 : 1;
    }
    return 2;
}
