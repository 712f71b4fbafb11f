// The Win32 file pointer already has the ByteSource rules: a negative
// position is refused, one past the end is allowed and reads 0 bytes there.
#include "win32/FileByteSource.h"

FileByteSource::FileByteSource(const std::wstring& path, DWORD flagsAndAttributes)
    : owned_(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flagsAndAttributes,
                           nullptr)),
      file_(owned_.get())
{
}

FileByteSource::FileByteSource(HANDLE file) : file_(file) {}

bool FileByteSource::isOpen() const
{
    return file_ != INVALID_HANDLE_VALUE && file_ != nullptr;
}

bool FileByteSource::move(std::int64_t distance, DWORD method)
{
    if (!isOpen())
        return false;
    LARGE_INTEGER to;
    to.QuadPart = distance;
    return ::SetFilePointerEx(file_, to, nullptr, method) != 0;
}

bool FileByteSource::seek(std::int64_t offset)
{
    return move(offset, FILE_BEGIN);
}

bool FileByteSource::skip(std::int64_t delta)
{
    return move(delta, FILE_CURRENT);
}

bool FileByteSource::read(void* buffer, std::uint32_t size, std::uint32_t& got)
{
    got = 0;
    if (!isOpen())
        return false;
    DWORD read = 0;
    if (!::ReadFile(file_, buffer, size, &read, nullptr))
        return false;
    got = read;
    return true;
}
