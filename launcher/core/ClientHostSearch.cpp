/*
 * Walks a folder tree through the file system interface and stops at the first file that passes
 * both the extension and the import test. The visitor's return value drives the walk: true ends
 * the current listing and, passed up through the recursion, each outer one.
 */
#include "core/ClientHostSearch.h"

#include <cwctype>

std::wstring ClientHostFileSystem::join(const std::wstring& folder, const std::wstring& name) const
{
    return JoinLauncherPath(folder, name);
}

std::wstring JoinLauncherPath(const std::wstring& folder, const std::wstring& name)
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
    // The dot counts too: in "a.exe" the size 5 less the dot's index 1 gives 4.
    if (path.size() - dot != 4)
        return false;
    std::wstring extension = path.substr(dot);
    for (auto& c : extension)
        c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    return extension == L".exe" || extension == L".bin" || extension == L".dll";
}

bool FindClientHostIn(ClientHostFileSystem& files, const std::wstring& folder, std::wstring& found)
{
    // A folder met before a qualifying file of the same folder is searched
    // first, while the outer listing stays open, as the launcher always did.
    return files.anyEntry(folder, [&](const FolderEntry& entry) {
        const std::wstring path = files.join(folder, entry.name);
        // Passing over links keeps a junction that points to a parent folder from recursing
        // without end.
        if (entry.directory)
            return !entry.reparsePoint && FindClientHostIn(files, path, found);
        // The extension goes first, so other files never reach the import test.
        if (HasClientHostExtension(path) && files.hasSoleClientImport(path)) {
            found = path;
            return true;
        }
        return false;
    });
}
