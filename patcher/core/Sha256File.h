// SHA-256 of a local game file as 64 lower-case hexadecimal digits, read in
// one pass with a single 4096-byte buffer.
#pragma once

#include <functional>
#include <optional>
#include <string>

// Never fails: a file that cannot be opened gives the digest of empty input,
// and a read error ends the digest at the bytes read so far. Relative paths
// are resolved against the current working directory.
std::string sha256FileHex(const std::string& path);

// The same, with stopRequested asked before every read of 4096 bytes: once it
// returns true the reading ends and the result is empty, so a thread that is
// asked to stop does not finish a file of many gigabytes first.
std::optional<std::string> sha256FileHexUnlessStopped(const std::string& path,
                                                      const std::function<bool()>& stopRequested);
