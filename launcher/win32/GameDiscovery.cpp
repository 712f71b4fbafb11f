// Game target discovery: the game beside the launcher, and the client host
// found by reading import tables (headers only, never whole files).
#include "win32/GameDiscovery.h"

#include "core/PeImage.h"
#include "win32/FileByteSource.h"
#include "win32/ProcessUtils.h"
#include "win32/UniqueHandle.h"

#include <cwctype>

namespace {

constexpr wchar_t kLauncherSuffix[] = L"_KV.exe";
constexpr std::size_t kLauncherSuffixLength = 7;

// A missing file reads as INVALID_FILE_ATTRIBUTES, whose directory bit is
// set, so "missing" and "a folder" fall out of one test.
bool IsExistingFile(const std::wstring& path)
{
    return (::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name)
{
    if (folder.empty() || folder.back() == L'\\')
        return folder + name;
    return folder + L'\\' + name;
}

bool HasClientHostExtension(const std::wstring& path)
{
    const auto dot = path.find_last_of(L'.');
    if (dot == std::wstring::npos)
        return false;
    const auto separator = path.find_last_of(L"\\/");
    if (separator != std::wstring::npos && dot < separator)
        return false;
    if (path.size() - dot != 4)
        return false;
    std::wstring extension = path.substr(dot);
    for (auto& c : extension)
        c = static_cast<wchar_t>(std::towlower(c));
    return extension == L".exe" || extension == L".bin" || extension == L".dll";
}

bool IsDotEntry(const wchar_t* name)
{
    return (name[0] == L'.' && name[1] == L'\0') || (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

}  // namespace

bool HasSoleClientImport(const std::wstring& path)
{
    FileByteSource source(path, 0);
    return source.isOpen() && HasSoleClientImportIn(source);
}

bool FindClientHost(const std::wstring& folder, std::wstring& found)
{
    WIN32_FIND_DATAW entry;
    UniqueFindHandle search(::FindFirstFileW(JoinPath(folder, L"*").c_str(), &entry));
    if (!search)
        return false;
    do {
        if (IsDotEntry(entry.cFileName))
            continue;
        const std::wstring path = JoinPath(folder, entry.cFileName);
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A junction or link back up the tree would otherwise loop.
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && FindClientHost(path, found))
                return true;
            continue;
        }
        if (HasClientHostExtension(path) && HasSoleClientImport(path)) {
            found = path;
            return true;
        }
    } while (::FindNextFileW(search.get(), &entry));
    return false;
}

LauncherError DiscoverGameTargetFor(const std::wstring& launcherPath, GameTarget& target)
{
    if (launcherPath.size() < kLauncherSuffixLength)
        return LauncherError::InvalidExecutableName;
    // The first occurrence decides, wherever it stands; exact case.
    const auto suffix = launcherPath.find(kLauncherSuffix);
    if (suffix == std::wstring::npos)
        return LauncherError::InvalidExecutableName;

    const std::wstring prefix = launcherPath.substr(0, suffix);
    GameTarget result;
    result.gamePath = prefix + L".exe";
    if (!IsExistingFile(result.gamePath)) {
        result.gamePath = prefix + L".bin";
        if (!IsExistingFile(result.gamePath))
            return LauncherError::TargetNotFound;
    }

    result.launcherFolder = launcherPath.substr(0, launcherPath.find_last_of(L'\\'));
    if (HasSoleClientImport(result.gamePath))
        result.clientHostPath = result.gamePath;
    else if (!FindClientHost(result.launcherFolder, result.clientHostPath))
        return LauncherError::NoValidTarget;

    target = std::move(result);
    return LauncherError::Success;
}

LauncherError DiscoverGameTarget(GameTarget& target)
{
    return DiscoverGameTargetFor(GetModulePath(), target);
}
