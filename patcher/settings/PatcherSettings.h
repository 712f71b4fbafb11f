// The patcher's build settings (cmake/Settings.cmake) as values. They live in
// a small library of their own, generated per set of values: the program links
// tarnwick_settings, the window's tests link the same settings with a loopback
// patch server. The core and the window are compiled once for both; the window
// hands the check worker the base URL it needs.
#pragma once

#include <QString>

struct PatcherSettings {
    // Root of the patch server, ending in "/": the list names are appended to
    // it, and so are the listed relative paths, percent-encoded.
    QString patchServerBaseUrl;
    // Handed to the launcher as its one argument, "--" followed by the token.
    QString launchToken;
    QString launcherProgram;
    QString configProgram;
    QString communityInviteUrl;
    QString webSiteUrl;
    // minisign public keys, comma-separated, that must have signed the patch
    // index; empty: the lists are used without an index.
    QString patchListPublicKeys;
    // Transfers in flight to the patch server at once; 1: one after another.
    int patchServerConnections = 6;
};

// The settings of the program that links this library.
const PatcherSettings& patcherSettings();
