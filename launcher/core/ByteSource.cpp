/*
 * Keeps a 64-bit read position that may stand past the end of the data, and copies from a memory
 * block no more than remains after it.
 */
#include "core/ByteSource.h"

#include <algorithm>
#include <cstring>
#include <limits>

bool PositionedByteSource::seek(std::int64_t offset)
{
    if (offset < 0 || !usable())
        return false;
    position_ = offset;
    return true;
}

bool PositionedByteSource::skip(std::int64_t delta)
{
    // Only a positive delta can overflow, as seek stores no negative position; seek refuses a
    // negative sum.
    if (delta > 0 && position_ > std::numeric_limits<std::int64_t>::max() - delta)
        return false;
    return seek(position_ + delta);
}

bool MemoryByteSource::read(void* buffer, std::uint32_t size, std::uint32_t& got)
{
    got = 0;
    // Tested before the subtraction below, which would wrap for a position past the end.
    if (static_cast<std::uint64_t>(position_) >= size_)
        return true;
    const auto available = size_ - static_cast<std::size_t>(position_);
    const auto count = std::min<std::size_t>(available, size);
    if (count != 0)
        std::memcpy(buffer, data_ + position_, count);
    position_ += static_cast<std::int64_t>(count);
    got = static_cast<std::uint32_t>(count);
    return true;
}
