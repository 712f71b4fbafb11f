// make-manifests: writes the anti-cheat update server's manifests (see
// Manifests.h).
#include "Manifests.h"

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    const std::string kind = argc > 1 ? argv[1] : "";
    if (kind == "launcher" && argc == 5)
        return publish::makeLauncherManifest(argv[2], argv[3], argv[4], std::cout, std::cerr);
    if (kind == "stub" && argc == 6)
        return publish::makeStubManifest(argv[2], argv[3], argv[4], argv[5], std::cout, std::cerr);
    std::cerr << "usage: make-manifests launcher LAUNCHER_EXE URL OUT_DIR\n"
                 "       make-manifests stub GAME_EXE_OR_FOLDER VUVOZERO_DLL URL OUT_DIR\n"
                 "Writes OUT_DIR/launcher/manifest.json, or OUT_DIR/stub/<code digest>/manifest.json\n"
                 "for the client host found from the game; OUT_DIR is the update server's root.\n";
    return 2;
}
