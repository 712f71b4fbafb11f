// make-manifests: the launcher manifest and the stub manifests of the
// anti-cheat update server, laid out as the server's root folder.
#pragma once

#include "PatchIndex.h"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace publish {

// Signing a manifest (SigningOptions without --renew): with a secret key,
// the manifest also carries "sha256", "size", "version" and (with an expiry)
// "expires", and its signature file (manifest.json.minisig) is written
// first, the manifest last.

// Takes the option at argv[i] (advancing i past its value): true when it was
// --sign-key, --public-key, --expires-in, --version, --allow-version-jump or
// --renew. A missing or malformed value, or --renew, which does not belong
// here, sets error.
bool parseManifestSigningArgument(int argc, char** argv, int& i, SigningOptions& signing, std::string& error);

// Every manifest names its own path on the update server in "path"
// ("/launcher/manifest.json", "/stub/<40 lower-case hex>/manifest.json"),
// signed or not.

// OUT_DIR/launcher/manifest.json for the launcher executable.
int makeLauncherManifest(const std::filesystem::path& launcherExe, const std::string& url,
                         const std::filesystem::path& outDir, const SigningOptions& signing, std::ostream& out,
                         std::ostream& err);

// OUT_DIR/stub/<code digest of the client host>/manifest.json for the
// client library; the host is found from the game executable or folder.
int makeStubManifest(const std::filesystem::path& gameOrFolder, const std::filesystem::path& clientLibrary,
                     const std::string& url, const std::filesystem::path& outDir, const SigningOptions& signing,
                     std::ostream& out, std::ostream& err);

} // namespace publish
