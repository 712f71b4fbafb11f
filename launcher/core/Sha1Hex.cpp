// Conversion between SHA-1 digests and their hexadecimal text.
#include "core/Sha1Hex.h"

#include "common/Hex.h"

#include <stdexcept>

Sha1Digest ParseSha1Hex(const std::string& hex)
{
    if (hex.size() != 40)
        throw std::invalid_argument("SHA1 hex string must be 40 characters.");
    Sha1Digest digest;
    // A manifest's digest is compared by value: either letter case.
    if (!parseHex(hex, HexCase::Either, digest.bytes.data(), digest.bytes.size()))
        throw std::invalid_argument("Invalid hex digit");
    return digest;
}

std::wstring Sha1ToHex(const Sha1Digest& digest)
{
    const std::string text = hexText(digest.bytes.data(), digest.bytes.size(), HexCase::Lower);
    return std::wstring(text.begin(), text.end());
}
