// Line reading shared by the three patch lists, and path parts.
#include "core/PatchList.h"

#include <fstream>
#include <istream>

namespace {

// Carriage return counts as white space, so a CR before the LF (a list saved
// with CR LF line ends) vanishes like any trailing blank.
constexpr std::string_view kWhiteSpace = " \t\r\v\f";

// Calls handle(tokens) with the first `needed` tokens of every line until a
// line yields fewer (an empty or blank line included) or the input ends.
template <std::size_t needed, typename Handle>
void forEachListLine(std::istream& in, Handle handle)
{
    std::string line;
    std::string_view tokens[needed];
    while (std::getline(in, line)) {
        const std::string_view text(line);
        std::size_t found = 0;
        std::size_t pos = 0;
        while (found < needed) {
            const auto start = text.find_first_not_of(kWhiteSpace, pos);
            if (start == std::string_view::npos)
                break;
            auto end = text.find_first_of(kWhiteSpace, start);
            if (end == std::string_view::npos)
                end = text.size();
            tokens[found++] = text.substr(start, end - start);
            pos = end;
        }
        if (found < needed)
            return;
        handle(tokens);
    }
}

template <typename List, typename Read>
List readListFile(const std::string& fileName, Read read)
{
    std::ifstream in(fileName, std::ios::in | std::ios::binary);
    if (!in)
        return {};
    return read(in);
}

} // namespace

PatchEntries readPatchList(std::istream& in)
{
    PatchEntries entries;
    forEachListLine<2>(in, [&](const std::string_view* tokens) {
        const std::string path(tokens[0]);
        if (entries.count(path) != 0)
            return;
        PathParts parts = splitPatchPath(path);
        entries.emplace(path, PatchEntry{std::move(parts.stem), std::move(parts.extension),
                                         std::string(tokens[1])});
    });
    return entries;
}

std::vector<std::string> readFolderList(std::istream& in)
{
    std::vector<std::string> folders;
    forEachListLine<1>(in, [&](const std::string_view* tokens) { folders.emplace_back(tokens[0]); });
    return folders;
}

ExceptionLists readExceptionList(std::istream& in)
{
    ExceptionLists exceptions;
    // emplace keeps the first line's list for a folder part listed twice.
    forEachListLine<2>(in, [&](const std::string_view* tokens) {
        exceptions.emplace(std::string(tokens[0]), std::string(tokens[1]));
    });
    return exceptions;
}

PatchEntries readPatchListFile(const std::string& fileName)
{
    return readListFile<PatchEntries>(fileName, [](std::istream& in) { return readPatchList(in); });
}

std::vector<std::string> readFolderListFile(const std::string& fileName)
{
    return readListFile<std::vector<std::string>>(fileName,
                                                  [](std::istream& in) { return readFolderList(in); });
}

ExceptionLists readExceptionListFile(const std::string& fileName)
{
    return readListFile<ExceptionLists>(fileName, [](std::istream& in) { return readExceptionList(in); });
}

PathParts splitPatchPath(std::string_view path)
{
    PathParts parts;
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (slash != std::string_view::npos)
        parts.folder = path.substr(0, slash + 1);
    const auto dot = name.find('.');
    parts.stem = name.substr(0, dot);
    if (dot != std::string_view::npos)
        parts.extension = name.substr(dot + 1);
    return parts;
}

std::string rebuildRelativePath(std::string_view folder, const PatchEntry& entry)
{
    std::string path;
    path.reserve(folder.size() + entry.stem.size() + 1 + entry.extension.size());
    path.append(folder).append(entry.stem);
    if (!entry.extension.empty())
        path.append(".").append(entry.extension);
    return path;
}

bool extensionListNames(std::string_view list, std::string_view extension)
{
    std::size_t start = 0;
    // Stops before the empty piece after a trailing "|", which is no element.
    while (start < list.size()) {
        auto end = list.find('|', start);
        if (end == std::string_view::npos)
            end = list.size();
        if (list.substr(start, end - start) == extension)
            return true;
        start = end + 1;
    }
    return false;
}
