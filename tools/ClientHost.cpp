#include "ClientHost.h"

#include "StreamFileSource.h"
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
    return source.isOpen() && HasSoleClientImportIn(source);
}

std::wstring upper(std::wstring text)
{
    for (auto& c : text)
        c = static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));
    return text;
}

// The launcher's search walk: depth first in the order the file system lists
// a folder, links and junctions never entered, .exe/.bin/.dll in any letter
// case looked at. NTFS lists names in case-insensitive order; sorting the same
// way here makes the tool choose the file a Windows installation would.
bool findClientHostUnder(const fs::path& folder, fs::path& found)
{
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    if (error)
        return false;
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return upper(a.path().filename().wstring()) < upper(b.path().filename().wstring());
    });
    for (const auto& entry : entries) {
        const auto status = entry.symlink_status(error);
        if (error || fs::is_symlink(status))
            continue;
        if (fs::is_directory(status)) {
            if (findClientHostUnder(entry.path(), found))
                return true;
            continue;
        }
        auto extension = entry.path().extension().wstring();
        for (auto& c : extension)
            c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
        if ((extension == L".exe" || extension == L".bin" || extension == L".dll") && hasSoleClientImport(entry.path())) {
            found = entry.path();
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<fs::path> findClientHostFor(const fs::path& gameOrFolder)
{
    std::error_code error;
    fs::path folder = gameOrFolder;
    if (!fs::is_directory(gameOrFolder, error)) {
        if (hasSoleClientImport(gameOrFolder))
            return gameOrFolder;
        folder = gameOrFolder.parent_path().empty() ? fs::path(".") : gameOrFolder.parent_path();
    }
    fs::path found;
    if (findClientHostUnder(folder, found))
        return found;
    return std::nullopt;
}
