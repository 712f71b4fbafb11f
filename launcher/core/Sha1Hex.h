// Text forms of a SHA-1 digest: the 40 hexadecimal digits of the update
// manifests and of the stub manifest path (common/Hex.h reads and writes
// the digits).
#pragma once

#include "core/Sha1.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// 40 hexadecimal digits in any letter case, nothing else. Throws
// std::invalid_argument "SHA1 hex string must be 40 characters." for another
// length and "Invalid hex digit" at the first character that is no digit.
Sha1Digest ParseSha1Hex(const std::string& hex);

// 40 lower-case hexadecimal digits, high nibble first.
std::wstring Sha1ToHex(const Sha1Digest& digest);
