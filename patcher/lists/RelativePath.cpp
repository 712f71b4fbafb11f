#include "lists/RelativePath.h"

#include "lists/LocalPath.h"

#include <array>
#include <cctype>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <sys/stat.h>
#endif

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
    if (lower.size() < 4 || (lower.compare(0, 3, "com") != 0 && lower.compare(0, 3, "lpt") != 0))
        return false;
    const std::string_view number = std::string_view(lower).substr(3);
    // Windows counts the superscript digits one to three as digits here too:
    // "COM\u00B9" is COM1's device (UTF-8 C2 B9, C2 B2, C2 B3).
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

// Calls each(level) for the levels of path between separators, empty ones
// included, from the left, until it returns false.
template <typename Each>
void forEachLevel(std::string_view path, std::string_view separators, Each each)
{
    std::string_view::size_type start = 0;
    while (start <= path.size()) {
        auto end = path.find_first_of(separators, start);
        if (end == std::string_view::npos)
            end = path.size();
        if (!each(path.substr(start, end - start)))
            return;
        start = end + 1;
    }
}

// Whether one existing name is a link; Absent when nothing is there.
enum class LinkState { Absent, Plain, LinkOrUnknown };

LinkState linkStateOf(const std::string& path)
{
    const std::optional<std::filesystem::path> local = localPath(path);
    if (!local)
        return LinkState::LinkOrUnknown;
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(local->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? LinkState::Absent
                                                                               : LinkState::LinkOrUnknown;
    }
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? LinkState::LinkOrUnknown : LinkState::Plain;
#else
    struct stat info;
    if (lstat(local->c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? LinkState::Absent : LinkState::LinkOrUnknown;
    return S_ISLNK(info.st_mode) ? LinkState::LinkOrUnknown : LinkState::Plain;
#endif
}

} // namespace

bool isWindowsAliasName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    if (name.back() == '.' || name.back() == ' ')
        return true;
    const std::size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    if (dot != std::string_view::npos) {
        const std::string_view extension = name.substr(dot + 1);
        if (extension.size() > 3 || extension.find('.') != std::string_view::npos)
            return false;
    }
    if (base.size() < 2 || base.size() > 8)
        return false;
    std::size_t digits = 0;
    while (digits < base.size() && std::isdigit(static_cast<unsigned char>(base[base.size() - 1 - digits])))
        ++digits;
    return digits > 0 && digits < base.size() && base[base.size() - 1 - digits] == '~';
}

PathFault relativePathFault(std::string_view path)
{
    if (path.empty())
        return PathFault::Empty;
    if (path.front() == '/')
        return PathFault::Absolute;
    static constexpr std::string_view kRefused = "\\:<>\"|?*";
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || kRefused.find(c) != std::string_view::npos)
            return PathFault::RefusedCharacter;
    }
    PathFault fault = PathFault::None;
    forEachLevel(path, "/", [&fault](std::string_view segment) {
        if (segment.empty() || segment == "." || segment == "..")
            fault = PathFault::NotAName;
        else if (namesWindowsDevice(segment))
            fault = PathFault::WindowsDevice;
        else if (isWindowsAliasName(segment))
            fault = segment.back() == '.' || segment.back() == ' ' ? PathFault::DroppedEnding : PathFault::ShortName;
        return fault == PathFault::None;
    });
    return fault;
}

bool isSafeRelativePath(std::string_view path)
{
    return relativePathFault(path) == PathFault::None;
}

std::string folderListPath(std::string_view entry)
{
    // A leading separator stays: an absolute path is refused, not made
    // relative.
    std::string path;
    if (!entry.empty() && (entry.front() == '/' || entry.front() == '\\'))
        path = "/";
    forEachLevel(entry, "/\\", [&path](std::string_view level) {
        if (!level.empty() && level != ".") {
            if (!path.empty() && path != "/")
                path += '/';
            path += level;
        }
        return true;
    });
    return path;
}

bool pathPassesThroughLink(std::string_view relativePath)
{
    std::string::size_type end = 0;
    while (end != std::string_view::npos) {
        end = relativePath.find('/', end + 1);
        const std::string prefix(relativePath.substr(0, end));
        if (prefix.empty() || prefix.back() == '/')
            continue;
        switch (linkStateOf(prefix)) {
        case LinkState::Absent:
            // Nothing below a missing name exists either.
            return false;
        case LinkState::LinkOrUnknown:
            return true;
        case LinkState::Plain:
            break;
        }
    }
    return false;
}
