// The one form of a point in time that signed files carry:
// "YYYY-MM-DDTHH:MM:SSZ", UTC, no fraction, no other zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Seconds since 1970 for a valid date and time of years 1970 to 9999;
// nothing otherwise.
std::optional<std::int64_t> parseUtcTimestamp(std::string_view text);
// The reverse, for the publishing tools.
std::string formatUtcTimestamp(std::int64_t secondsSince1970);
