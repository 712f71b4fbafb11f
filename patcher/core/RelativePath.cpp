#include "core/RelativePath.h"

#include <array>
#include <cctype>
#include <string>

namespace {

// Windows opens these as devices in every folder and whatever follows the
// first "." ("nul.txt", "COM1.dat"): reading one can block on a port or the
// console, writing one goes to the device instead of a file.
bool namesWindowsDevice(std::string_view name)
{
    static constexpr std::array<std::string_view, 6> kFixed = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    const std::string_view base = name.substr(0, name.find('.'));
    std::string lower;
    for (char c : base)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    for (std::string_view device : kFixed) {
        if (lower == device)
            return true;
    }
    return lower.size() == 4 && (lower.compare(0, 3, "com") == 0 || lower.compare(0, 3, "lpt") == 0) &&
           lower[3] >= '0' && lower[3] <= '9';
}

} // namespace

bool isSafeRelativePath(std::string_view path)
{
    if (path.empty() || path.front() == '/')
        return false;
    for (char c : path) {
        if (c == '\\' || c == ':' || c == '\0')
            return false;
    }
    std::string_view::size_type start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        if (segment == ".." || namesWindowsDevice(segment))
            return false;
        start = end + 1;
    }
    return true;
}
