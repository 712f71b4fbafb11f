// Line reading shared by the three patch lists, and path parts.
#include "lists/PatchList.h"

#include "common/CanonicalDecimal.h"
#include "common/Hex.h"

#include <filesystem>
#include <fstream>
#include <istream>
#include <new>
#include <system_error>

namespace {

// Carriage return counts as white space, so a CR before the LF (a list saved
// with CR LF line ends) vanishes like any trailing blank.
constexpr std::string_view kWhiteSpace = " \t\r\v\f";

// Editors on Windows put it at the start of a file saved as UTF-8; it would
// otherwise become part of the first path, which then never matches.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Splits text at runs of white space into at most `capacity` tokens and
// returns how many it found.
std::size_t splitTokens(std::string_view text, std::string_view* tokens, std::size_t capacity)
{
    std::size_t found = 0;
    std::size_t pos = 0;
    while (found < capacity) {
        const auto start = text.find_first_not_of(kWhiteSpace, pos);
        if (start == std::string_view::npos)
            break;
        auto end = text.find_first_of(kWhiteSpace, start);
        if (end == std::string_view::npos)
            end = text.size();
        tokens[found++] = text.substr(start, end - start);
        pos = end;
    }
    return found;
}

std::size_t tokensNeeded(ListFormat format)
{
    return format == ListFormat::Folders ? 1 : 2;
}

ListReading readListLinesOrThrow(std::istream& in, ListFormat format,
                                 const std::function<bool(const ListLine&)>& accept)
{
    const std::size_t needed = tokensNeeded(format);
    std::string line;
    ListLine listLine;
    while (std::getline(in, line)) {
        std::string_view text(line);
        if (++listLine.number == 1 && text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
            text.remove_prefix(kByteOrderMark.size());
        std::string_view tokens[3];
        const std::size_t found = splitTokens(text, tokens, needed + 1);
        if (found < needed) {
            if (format != ListFormat::Exceptions)
                return {ListReading::End::ListEnd, listLine.number};
            if (found == 0)
                continue;
            return {ListReading::End::ShortLine, listLine.number};
        }
        listLine.tokens[0] = tokens[0];
        listLine.tokens[1] = needed > 1 ? tokens[1] : std::string_view();
        listLine.moreTokens = found > needed;
        listLine.nextToken = found > needed ? tokens[needed] : std::string_view();
        if (!accept(listLine))
            return {ListReading::End::LineRefused, listLine.number};
    }
    // getline turns a failed allocation for a very long line into badbit;
    // a line longer than a string can hold stops it before the end.
    if (!in.eof() || in.bad())
        return {ListReading::End::ReadFailed, 0};
    return {};
}

// A list too large for memory (a 32-bit process, a hostile server) is a
// list that did not arrive, never the end of the process.
template <typename List, typename Add>
std::optional<List> readList(std::istream& in, ListFormat format, Add add)
{
    List list;
    const ListReading reading =
        readListLines(in, format, [&](const ListLine& line) { return add(list, line); });
    if (!reading.isList())
        return std::nullopt;
    return std::optional<List>(std::move(list));
}

template <typename List, typename Read>
std::optional<List> readListFile(const std::string& fileName, Read read)
{
    // Opening a FIFO or a device would block or read something else than a
    // downloaded list.
    std::error_code error;
    if (!std::filesystem::is_regular_file(fileName, error))
        return std::nullopt;
    std::ifstream in(fileName, std::ios::in | std::ios::binary);
    if (!in)
        return std::nullopt;
    return read(in);
}

bool isSha256Hex(std::string_view digest)
{
    // Read in either letter case; the check compares the text exactly.
    return isHexText(digest, 64, HexCase::Either);
}

} // namespace

ListReading readListLines(std::istream& in, ListFormat format, const std::function<bool(const ListLine&)>& accept)
{
    try {
        return readListLinesOrThrow(in, format, accept);
    } catch (const std::bad_alloc&) {
        return {ListReading::End::ReadFailed, 0};
    }
}

bool isListWhiteSpace(char c)
{
    return kWhiteSpace.find(c) != std::string_view::npos;
}

std::int64_t patchListSizeToken(std::string_view token)
{
    // The same canonical decimal as the sizes of the signed index.
    return parseCanonicalDecimal(token).value_or(-1);
}

std::optional<PatchEntries> readPatchList(std::istream& in)
{
    auto entries = readList<PatchEntries>(in, ListFormat::PatchList, [](PatchEntries& list, const ListLine& line) {
        if (!isSha256Hex(line.tokens[1]))
            return false;
        const std::string path(line.tokens[0]);
        if (list.count(path) == 0) {
            PathParts parts = splitPatchPath(path);
            list.emplace(path, PatchEntry{std::move(parts.stem), std::move(parts.extension),
                                          ListedDigest(line.tokens[1]), patchListSizeToken(line.nextToken)});
        }
        return true;
    });
    if (entries && entries->empty())
        return std::nullopt;
    return entries;
}

std::optional<std::vector<std::string>> readFolderList(std::istream& in)
{
    return readList<std::vector<std::string>>(in, ListFormat::Folders,
                                              [](std::vector<std::string>& list, const ListLine& line) {
                                                  list.emplace_back(line.tokens[0]);
                                                  return true;
                                              });
}

std::optional<ExceptionLists> readExceptionList(std::istream& in)
{
    // emplace keeps the first line's list for a folder part listed twice.
    return readList<ExceptionLists>(in, ListFormat::Exceptions, [](ExceptionLists& list, const ListLine& line) {
        list.emplace(std::string(line.tokens[0]), std::string(line.tokens[1]));
        return true;
    });
}

std::optional<PatchEntries> readPatchListFile(const std::string& fileName)
{
    return readListFile<PatchEntries>(fileName, [](std::istream& in) { return readPatchList(in); });
}

std::optional<std::vector<std::string>> readFolderListFile(const std::string& fileName)
{
    return readListFile<std::vector<std::string>>(fileName, [](std::istream& in) { return readFolderList(in); });
}

std::optional<ExceptionLists> readExceptionListFile(const std::string& fileName)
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
