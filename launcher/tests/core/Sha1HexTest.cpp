/*
 * Checks the conversion between a SHA-1 digest and its 40 hexadecimal digits in both directions.
 * Reading takes narrow text in either letter case and throws std::invalid_argument for other text;
 * writing gives wide text in lower case.
 */
#include "core/Sha1Hex.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

const char kLower[] = "a9993e364706816aba3e25717850c26c9cd0d89d";

TEST(ParseSha1Hex, AcceptsFortyDigitsInAnyLetterCase)
{
    const auto expected = ParseSha1Hex(kLower);
    // The first and the last pair of digits show that the bytes are stored in the order of the
    // text.
    EXPECT_EQ(expected.bytes[0], 0xa9);
    EXPECT_EQ(expected.bytes[19], 0x9d);
    for (const char* text : {"A9993E364706816ABA3E25717850C26C9CD0D89D", "a9993E364706816aBA3e25717850c26C9cD0d89D"})
        EXPECT_EQ(ParseSha1Hex(text), expected) << text;
    EXPECT_EQ(Sha1ToHex(ParseSha1Hex("A9993E364706816ABA3E25717850C26C9CD0D89D")), L"a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(ParseSha1Hex, RejectsOtherTextWithItsTwoMessages)
{
    struct Case {
        std::string text;
        const char* message;
    };
    const std::string forty(kLower);
    // A wrong length is reported before a wrong digit: the 41 characters with blanks around them
    // get the length message, while 0x and 38 digits make 40 and fail at the x. The zero byte
    // counts as a character, so that text fails on the digit.
    const Case cases[] = {
        {"", "SHA1 hex string must be 40 characters."},
        {forty.substr(0, 39), "SHA1 hex string must be 40 characters."},
        {forty + "0", "SHA1 hex string must be 40 characters."},
        {" " + forty.substr(0, 39) + " ", "SHA1 hex string must be 40 characters."},
        {"0x" + forty.substr(0, 38), "Invalid hex digit"},
        {forty.substr(0, 39) + "g", "Invalid hex digit"},
        {"g" + forty.substr(1), "Invalid hex digit"},
        {forty.substr(0, 20) + " " + forty.substr(21), "Invalid hex digit"},
        {forty.substr(0, 10) + ":" + forty.substr(11), "Invalid hex digit"},  // just after '9'
        {forty.substr(0, 10) + "@" + forty.substr(11), "Invalid hex digit"},  // just before 'A'
        {forty.substr(0, 10) + std::string(1, '\0') + forty.substr(11), "Invalid hex digit"},
        {forty.substr(0, 10) + "\xC3" + forty.substr(11), "Invalid hex digit"},
    };
    for (const auto& c : cases) {
        try {
            ParseSha1Hex(c.text);
            // Reached only if nothing was thrown; an exception of another type is not caught here
            // and fails the test.
            ADD_FAILURE() << "accepted \"" << c.text << "\"";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message) << c.text;
        }
    }
}

TEST(Sha1ToHex, WritesLowerCaseHighNibbleFirst)
{
    Sha1Digest digest;
    // From byte 16 on the nibbles tell the order: 0x10 must give 10, not 01.
    for (std::uint8_t i = 0; i < 20; ++i)
        digest.bytes[i] = i;
    EXPECT_EQ(Sha1ToHex(digest), L"000102030405060708090a0b0c0d0e0f10111213");
    digest.bytes.fill(0xFF);
    EXPECT_EQ(Sha1ToHex(digest), std::wstring(40, L'f'));
    EXPECT_EQ(Sha1ToHex(Sha1Digest{}), std::wstring(40, L'0'));
}

}  // namespace
