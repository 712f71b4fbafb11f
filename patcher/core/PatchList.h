// The three plain-text patch lists (patchlist.txt, folders.txt,
// exceptions.txt) as the check worker reads them, and how a listed path is
// taken apart and put back together. Byte strings throughout, no Qt.
#pragma once

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One file of patchlist.txt. The folder part is not kept: it is derived from
// the path, which is the key the record is stored under.
struct PatchEntry {
    std::string stem;
    std::string extension;
    std::string digest;
};

// Path -> record, ordered by byte-wise comparison of the paths.
using PatchEntries = std::map<std::string, PatchEntry>;
// Folder part ("config/") -> extension list ("ini|cfg").
using ExceptionLists = std::map<std::string, std::string>;

// Each reader gives the list, or nothing when the input is not a whole list.
// A list that did not arrive (missing, cut short, an error page) must not
// pass for an empty one: an empty exception list would let the check replace
// the player's own settings, an empty patch list would end the run as
// finished without checking anything. The rule, on top of the line reading
// (tokens split at white space, CR before LF dropped, a UTF-8 byte-order mark
// at the start dropped, the first line of a path or folder part wins):
// - the input is read to its end without error and fits in memory;
// - every line holds the list's tokens up to the end of the input, except
//   that lines of white space only may close it (a blank line followed by
//   more text means the reply is not one list);
// - patchlist.txt: at least one entry, every line at least "path digest" with
//   a digest of 64 hexadecimal digits (either case); further tokens are
//   ignored;
// - folders.txt: exactly one token a line (a folder name has no blank);
// - exceptions.txt: exactly two tokens a line, "folder/ extension-list".
// Folders and exceptions may be empty lists; a patch list may not.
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
