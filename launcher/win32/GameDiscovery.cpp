// Game target discovery: the game beside the launcher, and the client host
// found by reading import tables (headers only, never whole files).
#include "win32/GameDiscovery.h"

#include "common/win32/UniqueHandle.h"
#include "core/ClientHostSearch.h"
#include "core/PeImage.h"
#include "win32/FileByteSource.h"
#include "win32/ProcessUtils.h"

#include <functional>

namespace {

constexpr wchar_t kLauncherSuffix[] = L"_KV.exe";
constexpr std::size_t kLauncherSuffixLength = 7;

// A missing file reads as INVALID_FILE_ATTRIBUTES, whose directory bit is
// set, so "missing" and "a folder" fall out of one test.
bool IsExistingFile(const std::wstring& path)
{
    return (::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) == 0;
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

namespace {

// The search walk itself is the portable core's (shared with the operator
// tools); this is the file system it walks here.
class Win32Folders final : public ClientHostFileSystem {
public:
    bool anyEntry(const std::wstring& folder, const std::function<bool(const FolderEntry&)>& visit) override
    {
        WIN32_FIND_DATAW entry;
        UniqueFindHandle search(::FindFirstFileW(JoinLauncherPath(folder, L"*").c_str(), &entry));
        if (!search)
            return false;
        do {
            if (IsDotEntry(entry.cFileName))
                continue;
            const FolderEntry listed{entry.cFileName, (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                                     (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
            if (visit(listed))
                return true;
        } while (::FindNextFileW(search.get(), &entry));
        return false;
    }

    bool hasSoleClientImport(const std::wstring& path) override { return HasSoleClientImport(path); }
};

}  // namespace

bool FindClientHost(const std::wstring& folder, std::wstring& found)
{
    Win32Folders files;
    return FindClientHostIn(files, folder, found);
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
