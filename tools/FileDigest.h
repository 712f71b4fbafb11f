// The SHA-256 that the patch lists carry, computed by the patcher's own code
// (Sha256File: a whole file, or fed incrementally so that a file can be
// digested in the same pass that compares it with its served copy).
#pragma once

#include "lists/Sha256File.h"

#include <filesystem>
#include <string>

namespace publish {

// The digest of a whole file, as the patcher computes it. Throws
// PublishError when the file cannot be read: a list must never announce the
// digest of content it did not see.
std::string sha256HexOf(const std::filesystem::path& file);

} // namespace publish
