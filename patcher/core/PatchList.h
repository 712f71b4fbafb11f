// The three plain-text patch lists (patchlist.txt, folders.txt,
// exceptions.txt) as the check worker reads them, and how a listed path is
// taken apart and put back together. Byte strings throughout, no Qt.
#pragma once

#include <iosfwd>
#include <map>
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

// A list that is missing or cannot be opened reads as empty. Reading stops at
// the first line without the tokens the list needs (an empty line included);
// extra tokens are ignored; for a path or folder part listed twice the first
// line wins.
PatchEntries readPatchList(std::istream& in);
std::vector<std::string> readFolderList(std::istream& in);
ExceptionLists readExceptionList(std::istream& in);

PatchEntries readPatchListFile(const std::string& fileName);
std::vector<std::string> readFolderListFile(const std::string& fileName);
ExceptionLists readExceptionListFile(const std::string& fileName);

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
