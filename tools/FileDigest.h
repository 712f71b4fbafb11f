// The SHA-256 that the patch lists carry, taken over the copy the patch
// server will actually serve.
#pragma once

#include <filesystem>
#include <string>

namespace publish {

// 64 lower-case hexadecimal digits. Throws PublishError when the file cannot
// be read whole: a list must never announce a digest of partial content.
std::string sha256HexOf(const std::filesystem::path& file);

} // namespace publish
