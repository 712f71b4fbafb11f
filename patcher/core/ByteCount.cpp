// Saturating byte sums and their text.
#include "core/ByteCount.h"

#include <limits>

std::int64_t addBytes(std::int64_t a, std::int64_t b)
{
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
    if (b > 0 && a > largest - b)
        return largest;
    if (b < 0 && a < smallest - b)
        return smallest;
    return a + b;
}

std::string byteCountText(std::int64_t bytes, ByteRounding rounding)
{
    if (bytes < 1024)
        return std::to_string(bytes < 0 ? 0 : bytes) + (bytes == 1 ? " byte" : " bytes");
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    const std::uint64_t count = static_cast<std::uint64_t>(bytes);
    int unitIndex = 0;
    std::uint64_t unit = 1024;
    while (unitIndex < 5 && count / (unit * 1024) > 0) {
        unit *= 1024;
        ++unitIndex;
    }
    // Tenths of the unit, exactly: the remainder is below the unit (at most
    // 2^60), so ten times it fits an unsigned 64-bit count.
    std::uint64_t whole = count / unit;
    const std::uint64_t rest = count % unit;
    const bool tenths = whole < 100;
    std::uint64_t fraction = tenths ? rest * 10 / unit : 0;
    const bool inexact = tenths ? rest * 10 % unit != 0 : rest != 0;
    if (rounding == ByteRounding::Up && inexact) {
        if (!tenths) {
            ++whole;
        } else if (++fraction == 10) {
            fraction = 0;
            ++whole;
        }
    }
    // Rounded up to a whole next unit: "1 MiB", not "1024 KiB".
    if (whole == 1024 && unitIndex < 5) {
        whole = 1;
        fraction = 0;
        ++unitIndex;
    }
    std::string text = std::to_string(whole);
    if (fraction != 0)
        text += "." + std::to_string(fraction);
    return text + " " + units[unitIndex];
}
