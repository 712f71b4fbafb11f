// make-manifests: writes the anti-cheat update server's manifests (see
// Manifests.h).
#include "Manifests.h"

#include <iostream>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::cerr << "usage: make-manifests launcher LAUNCHER_EXE URL OUT_DIR [SIGNING]\n"
                 "       make-manifests stub GAME_EXE_OR_FOLDER VUVOZERO_DLL URL OUT_DIR [SIGNING]\n"
                 "Writes OUT_DIR/launcher/manifest.json, or OUT_DIR/stub/<code digest>/manifest.json\n"
                 "for the client host found from the game; OUT_DIR is the update server's root.\n"
                 "SIGNING: --sign-key SECRET_KEY --public-key PUBLIC_KEY [--expires-in DAYS]\n"
                 "         [--version N [--allow-version-jump]]\n"
                 "signs the manifest with minisign (manifest.json.minisig beside it); the version is one\n"
                 "above the published manifest's, which must verify with PUBLIC_KEY, unless N is given.\n"
                 "N more than " + std::to_string(publish::maxVersionStep) + " above it (or above 0) also needs --allow-version-jump.\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string kind = argc > 1 ? argv[1] : "";
    const int positional = kind == "launcher" ? 5 : kind == "stub" ? 6 : 0;
    if (positional == 0 || argc < positional)
        return usage();
    publish::SigningOptions signing;
    for (int i = positional; i < argc; ++i) {
        std::string error;
        if (!publish::parseManifestSigningArgument(argc, argv, i, signing, error))
            return usage();
        if (!error.empty()) {
            std::cerr << "make-manifests: " << error << "\n";
            return 2;
        }
    }
    if (const auto problem = publish::signingOptionsProblem(signing); !problem.empty()) {
        std::cerr << "make-manifests: " << problem << "\n";
        return 2;
    }
    if (kind == "launcher")
        return publish::makeLauncherManifest(argv[2], argv[3], argv[4], signing, std::cout, std::cerr);
    return publish::makeStubManifest(argv[2], argv[3], argv[4], argv[5], signing, std::cout, std::cerr);
}
