// Byte counts that a server may set at will (listed sizes, lengths): sums that
// stop at the largest count instead of overflowing, and their text for a
// player.
#pragma once

#include <cstdint>
#include <string>

// a + b, held within the range of std::int64_t: a sum past its largest (or
// below its smallest) value stops there.
std::int64_t addBytes(std::int64_t a, std::int64_t b);

enum class ByteRounding { Down, Up };

// A count as a player reads it: "512 bytes" below one KiB, else in the
// largest binary unit that keeps a number of at least one ("700 MiB",
// "1.2 GiB", "16 GiB"), with one decimal below 100 of the unit and none from
// there on, a trailing ".0" dropped. Rounded as asked: up for what is
// needed, down for what is free, so that neither is overstated in the
// player's favour. A negative count reads as 0 bytes.
std::string byteCountText(std::int64_t bytes, ByteRounding rounding = ByteRounding::Down);
