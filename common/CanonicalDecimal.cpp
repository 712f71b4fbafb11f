// Reading the canonical decimal spelling of a count.
#include "common/CanonicalDecimal.h"

#include <limits>

std::optional<std::int64_t> parseCanonicalDecimal(std::string_view text)
{
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        // Tested before the multiplication, because signed overflow is undefined. For digit 8 the
        // limit is 922337203685477579, so 9223372036854775808, whose earlier digits give
        // 922337203685477580, is refused here.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}
