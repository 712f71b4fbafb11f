/*
 * Makes file system paths of UTF-8 names, by a strict conversion to UTF-16 on Windows and byte for
 * byte elsewhere.
 */
#include "lists/LocalPath.h"

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

std::optional<std::filesystem::path> localPath(std::string_view utf8)
{
#ifdef _WIN32
    // MultiByteToWideChar fails on a length of 0, which would make an empty name look malformed.
    if (utf8.empty())
        return std::filesystem::path();
    const int size = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (length <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), length);
    return std::filesystem::path(wide);
#else
    return std::filesystem::path(std::string(utf8));
#endif
}
