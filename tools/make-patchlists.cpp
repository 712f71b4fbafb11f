// make-patchlists BUILD_DIR OUT_DIR [--exceptions FILE] [--sign-key FILE
// --public-key FILE [--expires-in DAYS] [--renew] [--version N]
// [--allow-version-jump]]: publishes a game build as
// the patch server's root (see PatchLists.h), with a signed index when a
// secret key is given (PatchIndex.h).
#include "PatchLists.h"

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    publish::PatchListsOptions options;
    int positional = 0;
    std::string signingError;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (publish::parseSigningArgument(argc, argv, i, options.signing, signingError)) {
            continue;
        } else if (argument == "--exceptions" && i + 1 < argc && !options.exceptionsFile) {
            options.exceptionsFile = argv[++i];
        } else if (positional == 0 && argument.rfind("--", 0) != 0) {
            options.buildDir = argument;
            ++positional;
        } else if (positional == 1 && argument.rfind("--", 0) != 0) {
            options.outDir = argument;
            ++positional;
        } else {
            positional = -1;
            break;
        }
    }
    if (signingError.empty())
        signingError = publish::signingOptionsProblem(options.signing);
    if (positional != 2 || !signingError.empty()) {
        if (!signingError.empty())
            std::cerr << "make-patchlists: " << signingError << "\n";
        std::cerr << "usage: make-patchlists BUILD_DIR OUT_DIR [--exceptions FILE]\n"
                     "                       [--sign-key FILE --public-key FILE [--expires-in DAYS] [--renew]\n"
                     "                        [--version N [--allow-version-jump]]]\n"
                     "Writes patchlist.txt, folders.txt and exceptions.txt into OUT_DIR and copies\n"
                     "the build's files there, so that OUT_DIR can be served as the patch server's root.\n"
                     "With --sign-key (a minisign secret key; minisign asks for its password), also\n"
                     "patchindex.txt and its signature, checked against --public-key; its version\n"
                     "goes up by one when a list changed, or on --renew (new expiry, same lists),\n"
                     "counted from the served index only when --public-key verifies it. --version N\n"
                     "states the version instead (needed when the served index does not verify);\n"
                     "a step of more than "
                  << publish::maxVersionStep << " also needs --allow-version-jump.\n";
        return 2;
    }
    return publish::makePatchLists(options, std::cout, std::cerr);
}
