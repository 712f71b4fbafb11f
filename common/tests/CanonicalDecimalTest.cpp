// The canonical decimal: every text that spells a number another way than
// plain digits without a leading zero is refused, up to the bound of int64.
#include "common/CanonicalDecimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

struct DecimalRow {
    std::string text;
    std::optional<std::int64_t> value;
};

const DecimalRow kRows[] = {
    {"0", 0},
    {"7", 7},
    {"42", 42},
    {"1000000", 1000000},
    {"9223372036854775807", INT64_MAX},
    // One past the bound, and far past it.
    {"9223372036854775808", std::nullopt},
    {"9223372036854775810", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"", std::nullopt},
    // Leading zeros: another spelling of the same number.
    {"00", std::nullopt},
    {"01", std::nullopt},
    {"007", std::nullopt},
    {"+1", std::nullopt},
    {"-1", std::nullopt},
    {"-0", std::nullopt},
    {" 1", std::nullopt},
    {"1 ", std::nullopt},
    {"1\t", std::nullopt},
    {"1\n", std::nullopt},
    {"1 2", std::nullopt},
    {"0x10", std::nullopt},
    {"1e3", std::nullopt},
    {"1.0", std::nullopt},
    {"1,000", std::nullopt},
    {"12a", std::nullopt},
    // A full-width digit is no digit of this spelling.
    {"\xEF\xBC\x91", std::nullopt},
    {std::string("1\0", 2), std::nullopt},
};

TEST(CanonicalDecimalTest, OnlyPlainDigitsWithinInt64)
{
    for (const DecimalRow& row : kRows) {
        SCOPED_TRACE("\"" + row.text + "\"");
        EXPECT_EQ(parseCanonicalDecimal(row.text), row.value);
    }
}

} // namespace
