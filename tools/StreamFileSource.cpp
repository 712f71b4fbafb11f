/*
 * Reads a file through a standard stream at the inherited position, which advances by the number
 * of bytes received.
 */
#include "StreamFileSource.h"

#include <system_error>

StreamFileSource::StreamFileSource(const std::filesystem::path& path) : stream_(path, std::ios::binary)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    open_ = stream_.is_open() && !error;
    size_ = open_ ? static_cast<std::int64_t>(size) : 0;
}

bool StreamFileSource::read(void* buffer, std::uint32_t size, std::uint32_t& got)
{
    got = 0;
    if (!open_)
        return false;
    if (position_ >= size_ || size == 0)
        return true;
    // A read that reached the end leaves the stream's fail state set, and seekg would then do
    // nothing.
    stream_.clear();
    stream_.seekg(position_);
    stream_.read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
    const auto count = stream_.gcount();
    if (count <= 0 && stream_.bad())
        return false;
    got = static_cast<std::uint32_t>(count);
    position_ += count;
    return true;
}
