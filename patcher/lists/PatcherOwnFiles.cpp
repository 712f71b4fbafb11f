// The patcher's own names in the installation folder.
#include "lists/PatcherOwnFiles.h"

namespace {

// Folds only A-Z, whatever the locale; other bytes, such as those of UTF-8 letters, must match
// exactly.
bool equalIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

bool isPatcherOwnPath(std::string_view relativePath)
{
    // Without a "/", find gives npos and first is the whole path, so the bare folder name matches
    // too.
    const std::string_view first = relativePath.substr(0, relativePath.find('/'));
    if (equalIgnoringAsciiCase(first, partialDownloadFolderName))
        return true;
    // Compared whole, so "data/patchindex.state" is not matched.
    return equalIgnoringAsciiCase(relativePath, checkRecordFileName)
        || equalIgnoringAsciiCase(relativePath, indexStateFileName);
}
