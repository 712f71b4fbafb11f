// make-manifests: the launcher manifest and the stub manifests of the
// anti-cheat update server, laid out as the server's root folder.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

namespace publish {

// OUT_DIR/launcher/manifest.json for the launcher executable.
int makeLauncherManifest(const std::filesystem::path& launcherExe, const std::string& url,
                         const std::filesystem::path& outDir, std::ostream& out, std::ostream& err);

// OUT_DIR/stub/<code digest of the client host>/manifest.json for the
// client library; the host is found from the game executable or folder.
int makeStubManifest(const std::filesystem::path& gameOrFolder, const std::filesystem::path& clientLibrary,
                     const std::string& url, const std::filesystem::path& outDir, std::ostream& out,
                     std::ostream& err);

} // namespace publish
