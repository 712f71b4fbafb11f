// make-patchlists BUILD_DIR OUT_DIR [--exceptions FILE]: publishes a game
// build as the patch server's root (see PatchLists.h).
#include "PatchLists.h"

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    publish::PatchListsOptions options;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--exceptions" && i + 1 < argc && !options.exceptionsFile) {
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
    if (positional != 2) {
        std::cerr << "usage: make-patchlists BUILD_DIR OUT_DIR [--exceptions FILE]\n"
                     "Writes patchlist.txt, folders.txt and exceptions.txt into OUT_DIR and copies\n"
                     "the build's files there, so that OUT_DIR can be served as the patch server's root.\n";
        return 2;
    }
    return publish::makePatchLists(options, std::cout, std::cerr);
}
