// The one spelling of a count or a version in the files the patcher reads and
// the operator's tools write: decimal digits only, no sign, no blank, no
// leading zero, 0 to 2^63-1. A second spelling of the same number would let
// two texts with different signatures say the same thing, so none is taken.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The number text spells, or none when it is empty, holds anything but the
// digits 0-9, starts with a 0 that is not the whole text, or is above
// 9223372036854775807.
std::optional<std::int64_t> parseCanonicalDecimal(std::string_view text);
