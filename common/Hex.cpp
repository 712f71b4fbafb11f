// Hexadecimal digits in one letter case, the other, or either.
#include "common/Hex.h"

namespace {

// The digit's value, or -1 for a character that is no digit in that case.
int digitValue(char c, HexCase letters)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Each letter range is closed only to the opposite case, so Either passes both tests and takes
    // mixed text such as "aB0f".
    if (letters != HexCase::Upper && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (letters != HexCase::Lower && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool isHexText(std::string_view text, std::size_t digitCount, HexCase letters)
{
    if (text.size() != digitCount)
        return false;
    for (const char c : text) {
        if (digitValue(c, letters) < 0)
            return false;
    }
    return true;
}

bool parseHex(std::string_view hex, HexCase letters, std::uint8_t* bytes, std::size_t count)
{
    // Keeps both indexes below within the text; an odd number of digits fails here as well.
    if (hex.size() != 2 * count)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        const int high = digitValue(hex[2 * i], letters);
        const int low = digitValue(hex[2 * i + 1], letters);
        // Checked before the shift below, since -1 would otherwise be merged into the byte. For
        // "ab" the digits are 10 and 11, and 10 << 4 | 11 is 0xAB.
        if (high < 0 || low < 0)
            return false;
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

std::string hexText(const std::uint8_t* bytes, std::size_t count, HexCase letters)
{
    // Only Upper selects the upper-case table, so Either writes the same text as Lower.
    const char* const digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    text.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}
