// The hexadecimal module's case rules, one table for reading and writing.
#include "common/Hex.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// One row holds for both reading functions: accepted is the result expected of parseHex and of
// isHexText.
struct HexCaseRow {
    const char* text;
    HexCase letters;
    bool accepted;
};

// Two bytes, 0xAB 0x0F, in every spelling, and texts that are none.
const HexCaseRow kRows[] = {
    {"ab0f", HexCase::Lower, true},   {"AB0F", HexCase::Lower, false}, {"Ab0f", HexCase::Lower, false},
    {"AB0F", HexCase::Upper, true},   {"ab0f", HexCase::Upper, false}, {"aB0F", HexCase::Upper, false},
    {"ab0f", HexCase::Either, true},  {"AB0F", HexCase::Either, true}, {"aB0f", HexCase::Either, true},
    {"ab0", HexCase::Either, false},  {"ab0f0", HexCase::Either, false}, {"ab0g", HexCase::Either, false},
    {"ab 0f", HexCase::Either, false}, {"ab0\xef", HexCase::Either, false}, {"", HexCase::Either, false},
    {"+b0f", HexCase::Either, false}, {"0xab", HexCase::Either, false},
};

// Runs each text through both readers, so a case rule or length check changed in only one of them
// shows up here.
TEST(HexTest, CaseRulesWhenReading)
{
    for (const HexCaseRow& row : kRows) {
        SCOPED_TRACE(row.text);
        std::array<std::uint8_t, 2> bytes{};
        const bool parsed = parseHex(row.text, row.letters, bytes.data(), bytes.size());
        EXPECT_EQ(parsed, row.accepted);
        // Four digits are the two bytes asked of parseHex above, so the two answers must agree.
        EXPECT_EQ(isHexText(row.text, 4, row.letters), row.accepted);
        if (parsed) {
            EXPECT_EQ(bytes[0], 0xAB);
            EXPECT_EQ(bytes[1], 0x0F);
        }
    }
}

TEST(HexTest, WritingAndReadingBack)
{
    // All 256 byte values, so that each of the 16 digits is written and read in both the high and
    // the low position.
    std::vector<std::uint8_t> every(256);
    for (std::size_t i = 0; i < every.size(); ++i)
        every[i] = static_cast<std::uint8_t>(i);
    const std::string lower = hexText(every.data(), every.size(), HexCase::Lower);
    const std::string upper = hexText(every.data(), every.size(), HexCase::Upper);
    EXPECT_EQ(lower.substr(0, 8), "00010203");
    // The last two bytes are 0xFE and 0xFF; their letters show which case was written.
    EXPECT_EQ(lower.substr(lower.size() - 4), "feff");
    EXPECT_EQ(upper.substr(upper.size() - 4), "FEFF");
    EXPECT_EQ(hexText(every.data(), every.size(), HexCase::Either), lower);
    // Each text is read back in its own strict case, which fails if a single letter was written in
    // the other one.
    for (const auto& [text, letters] : {std::pair{lower, HexCase::Lower}, std::pair{upper, HexCase::Upper}}) {
        std::vector<std::uint8_t> back(every.size());
        EXPECT_TRUE(parseHex(text, letters, back.data(), back.size()));
        EXPECT_EQ(back, every);
    }
    // With a count of 0 the loop does not run, so the null pointer is not read.
    EXPECT_EQ(hexText(nullptr, 0, HexCase::Lower), "");
}

} // namespace
