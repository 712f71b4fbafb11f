/*
 * Finds on disk the executable that the shared client host search would choose. findClientHostFor
 * tests a path that is not a folder by its imports, then falls back to the folder around it.
 * FindClientHostIn makes the walk and reaches the disk through StandardFolders, which lists
 * folders, tests files and joins names. Nothing is kept between calls.
 */
#include "ClientHost.h"

#include "StreamFileSource.h"
#include "core/ClientHostSearch.h"
#include "core/PeImage.h"

#include <algorithm>
#include <cwctype>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool hasSoleClientImport(const fs::path& file)
{
    StreamFileSource source(file);
    // A file that cannot be opened is no match rather than an error.
    return source.isOpen() && HasSoleClientImportIn(source);
}

std::wstring upper(std::wstring text)
{
    for (auto& c : text)
        c = static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));
    return text;
}

// This machine's folders for the launcher's search walk. NTFS lists a
// folder in case-insensitive name order; listing in that order here makes
// the tool choose the file that a Windows installation's launcher would.
class StandardFolders final : public ClientHostFileSystem {
public:
    bool anyEntry(const std::wstring& folder, const std::function<bool(const FolderEntry&)>& visit) override
    {
        std::error_code error;
        std::vector<FolderEntry> entries;
        for (fs::directory_iterator it(fs::path(folder), error), end; !error && it != end; it.increment(error)) {
            const auto status = it->symlink_status(error);
            if (error)
                break;
            FolderEntry entry;
            entry.name = it->path().filename().wstring();
            entry.reparsePoint = fs::is_symlink(status);
            // symlink_status does not follow links, so a link to a folder needs this second look;
            // it then counts as both reparse point and directory.
            entry.directory = fs::is_directory(status) || (entry.reparsePoint && fs::is_directory(it->path(), error));
            entries.push_back(std::move(entry));
        }
        // One unreadable entry drops the whole listing, so no entry is visited from a partial one.
        if (error)
            return false;
        // Upper case matters for characters between the two alphabets: "ab.exe" comes before
        // "a_b.exe", since 'B' is 0x42 and '_' is 0x5F; in lower case the order would turn round.
        std::sort(entries.begin(), entries.end(),
                  [](const FolderEntry& a, const FolderEntry& b) { return upper(a.name) < upper(b.name); });
        return std::any_of(entries.begin(), entries.end(), visit);
    }

    bool hasSoleClientImport(const std::wstring& path) override { return ::hasSoleClientImport(fs::path(path)); }

    std::wstring join(const std::wstring& folder, const std::wstring& name) const override
    {
        return (fs::path(folder) / name).wstring();
    }
};

} // namespace

std::optional<fs::path> findClientHostFor(const fs::path& gameOrFolder)
{
    std::error_code error;
    fs::path folder = gameOrFolder;
    if (!fs::is_directory(gameOrFolder, error)) {
        // The launcher's order: the game itself first, then its folder.
        if (hasSoleClientImport(gameOrFolder))
            return gameOrFolder;
        // A bare "game.exe" has an empty parent path, so the current folder is searched.
        folder = gameOrFolder.parent_path().empty() ? fs::path(".") : gameOrFolder.parent_path();
    }
    StandardFolders files;
    std::wstring found;
    if (FindClientHostIn(files, folder.wstring(), found))
        return fs::path(found);
    return std::nullopt;
}
