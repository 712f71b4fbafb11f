// Conversion between SHA-1 digests and their hexadecimal text.
#include "core/Sha1Hex.h"

#include <stdexcept>

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

bool ParseHexBytes(std::string_view hex, std::uint8_t* bytes, std::size_t count)
{
    if (hex.size() != 2 * count)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        const int high = HexValue(hex[2 * i]);
        const int low = HexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

Sha1Digest ParseSha1Hex(const std::string& hex)
{
    if (hex.size() != 40)
        throw std::invalid_argument("SHA1 hex string must be 40 characters.");
    Sha1Digest digest;
    if (!ParseHexBytes(hex, digest.bytes.data(), digest.bytes.size()))
        throw std::invalid_argument("Invalid hex digit");
    return digest;
}

std::wstring Sha1ToHex(const Sha1Digest& digest)
{
    static const wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring text;
    text.reserve(40);
    for (const auto byte : digest.bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}
