// Picks the executable whose code-section digest names the stub manifest,
// by the launcher's own rules: the game itself when its only import is the
// client library, else the first such file under the game's folder.
#pragma once

#include <filesystem>
#include <optional>

// gameOrFolder is the game executable, or a folder to search directly.
std::optional<std::filesystem::path> findClientHostFor(const std::filesystem::path& gameOrFolder);
