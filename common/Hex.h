// Hexadecimal text of bytes, high nibble first, for every digest and key id
// that the programs and the tools read or write. Each use states which
// letter case it takes:
// - Lower: SHA-256 digests as the patch lists give them and the check
//   compares them (exactly: a digest in another case is another text);
// - Upper: minisign key ids, as minisign prints them;
// - Either: a digest that a download or a manifest states, compared by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class HexCase { Lower, Upper, Either };

// Whether text is exactly digitCount hexadecimal digits with letters of that
// case.
bool isHexText(std::string_view text, std::size_t digitCount, HexCase letters);

// The bytes of exactly 2 * count hexadecimal digits with letters of that
// case; false for any other text (bytes may then be partly written).
bool parseHex(std::string_view hex, HexCase letters, std::uint8_t* bytes, std::size_t count);

// 2 * count digits; letters in upper case for Upper, in lower case otherwise.
std::string hexText(const std::uint8_t* bytes, std::size_t count, HexCase letters);
