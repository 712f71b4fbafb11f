// File writing shared by the publishing tools: a publish either leaves a file
// exactly as it was or replaces it whole, so a server reading the folder at
// the same time never sees a half-written file.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace publish {

enum class WriteOutcome { Unchanged, Written };

// Any file system failure while publishing; the message names the file.
class PublishError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes bytes to target through a temporary sibling and a rename, unless
// target already holds exactly these bytes (then it is not touched at all).
WriteOutcome writeFileIfChanged(const std::filesystem::path& target, std::string_view bytes);

// Makes target a byte-for-byte copy of source the same way: an identical
// target is left alone, anything else is replaced whole. sha256Hex receives
// the digest of the bytes target then holds.
WriteOutcome syncCopy(const std::filesystem::path& source, const std::filesystem::path& target,
                      std::string& sha256Hex);

// Empty when url is an absolute http:// or https:// URL with a host, made of
// printable ASCII without blanks; otherwise the reason it is not.
std::string downloadUrlProblem(std::string_view url);

// Path as the user wrote it or as the file system spells it, for messages.
std::string displayPath(const std::filesystem::path& path);

} // namespace publish
