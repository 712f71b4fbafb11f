// The three plain-text patch lists (patchlist.txt, folders.txt,
// exceptions.txt) as the check worker reads them, and how a listed path is
// taken apart and put back together. Byte strings throughout, no Qt.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A listed digest: its 64 hexadecimal digits exactly as the list wrote them
// (either case), held in place instead of on the heap: a list of 100,000
// files holds 100,000 of them.
class ListedDigest
{
public:
    ListedDigest() = default;
    // Keeps hex when it is 64 characters long; anything else gives no digest.
    ListedDigest(std::string_view hex)
    {
        if (hex.size() == sizeof digits)
            std::copy(hex.begin(), hex.end(), digits);
    }
    // The 64 digits; empty for no digest.
    std::string_view text() const { return digits[0] == '\0' ? std::string_view() : std::string_view(digits, sizeof digits); }

private:
    char digits[64] = {};
};

// One file of patchlist.txt. The folder part is not kept: it is derived from
// the path, which is the key the record is stored under.
struct PatchEntry {
    std::string stem;
    std::string extension;
    ListedDigest digest;
    // The file's size in bytes when the line gives one (its third token), else
    // -1. A body longer than this is cut off as soon as it passes it.
    std::int64_t size = -1;
};

// Path -> record, ordered by byte-wise comparison of the paths.
using PatchEntries = std::map<std::string, PatchEntry>;
// Folder part ("config/") -> extension list ("ini|cfg").
using ExceptionLists = std::map<std::string, std::string>;

// The line reading that the three lists share (and that the publishing tool
// checks its lists with). Lines end at LF; a line is split into tokens at
// runs of blank, tab, CR, VT and FF, so a CR before the LF (CR LF line ends)
// vanishes like any trailing blank. A UTF-8 byte-order mark at the start of
// the input is dropped: editors on Windows write one, and it would otherwise
// become part of the first path. Tokens beyond those a list needs are
// ignored: a newer publisher may add a column.
enum class ListFormat {
    // "path digest [size]" a line. The list ends at its first line of white
    // space only or with one token; what follows (notes, say) is not read.
    // The optional third token is the file's size in bytes when it is a
    // decimal number without leading zeros that fits 63 bits
    // (patchListSizeToken); any other third token is ignored, as readers
    // that know no size ignore every third token.
    PatchList,
    // "folder" a line; ends like the patch list.
    Folders,
    // "folder/ extension-list" a line. Ending early here would leave the
    // player's protected files unprotected and so overwrite them: blank
    // lines are passed over and reading goes on to the end of the input,
    // and a line with one token makes the input no list at all.
    Exceptions,
};

// One line that a list holds, as handed to the caller of readListLines.
struct ListLine {
    std::size_t number = 0;      // 1 for the first line of the input
    std::string_view tokens[2];  // the tokens the list needs; the second is empty for folders.txt
    bool moreTokens = false;     // the line holds further tokens, which the list ignores
    std::string_view nextToken;  // the first of those further tokens; empty without one
};

// Where and how readListLines stopped.
struct ListReading {
    enum class End {
        Input,        // every line was read
        ListEnd,      // patchlist.txt, folders.txt: the list ended at line `line`
        ShortLine,    // exceptions.txt: line `line` has too few tokens; no list
        LineRefused,  // accept returned false for line `line`
        ReadFailed,   // the input failed before its end, or memory ran short
    };
    End end = End::Input;
    std::size_t line = 0;  // the line named above; 0 with Input and ReadFailed

    // Whether the input is a list (what accept took of it); the other ends say
    // that it is not one.
    bool isList() const { return end == End::Input || end == End::ListEnd; }
};

// Calls accept for each line of the list, in order, until it returns false.
ListReading readListLines(std::istream& in, ListFormat format, const std::function<bool(const ListLine&)>& accept);

// True for the characters that separate tokens on a line.
bool isListWhiteSpace(char c);

// The size a patch list line's third token gives, or -1 when it gives none.
std::int64_t patchListSizeToken(std::string_view token);

// Each reader gives the list, or nothing when the input is not one. A list
// that did not arrive (missing, an error page) must not pass for an empty
// one: an empty exception list would let the check replace the player's own
// settings, an empty patch list would end the run as finished without
// checking anything. On top of readListLines (the first line of a path or
// folder part wins):
// - patchlist.txt: at least one entry, and every entry before the list's end
//   with a digest of 64 hexadecimal digits (either case): no list holds
//   another, and it is what tells a web page (a captive portal's, say) from
//   a list;
// - folders.txt and exceptions.txt may be empty.
// A list that readListLines does not read to its end because of a failure
// or lack of memory is no list either.
std::optional<PatchEntries> readPatchList(std::istream& in);
std::optional<std::vector<std::string>> readFolderList(std::istream& in);
std::optional<ExceptionLists> readExceptionList(std::istream& in);

// The same for a file of the installation folder; nothing as well when it is
// missing, cannot be opened or is not a regular file.
std::optional<PatchEntries> readPatchListFile(const std::string& fileName);
std::optional<std::vector<std::string>> readFolderListFile(const std::string& fileName);
std::optional<ExceptionLists> readExceptionListFile(const std::string& fileName);

struct PathParts {
    std::string folder;     // up to and including the last "/"; empty without one
    std::string stem;       // file name up to its first "."
    std::string extension;  // file name after its first "."; empty without one
};

PathParts splitPatchPath(std::string_view path);

// Folder part + stem + ("." + extension when not empty). Gives the listed path
// back, except that a file name ending in its only "." loses that dot.
std::string rebuildRelativePath(std::string_view folder, const PatchEntry& entry);

// Whether the "|"-separated list names the extension. An empty element (a
// leading "|" or "||") names files without extension; a trailing "|" adds no
// element.
bool extensionListNames(std::string_view list, std::string_view extension);
