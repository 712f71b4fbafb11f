// make-patchlists: turns a game build into the three patch lists and a copy
// of its files that the patch server can serve as its root.
#pragma once

#include "PatchIndex.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace publish {

// Files and folders of a build as "/"-separated relative paths, each list
// sorted by byte value, the order in which the patcher's check walks them.
struct BuildTree {
    std::vector<std::string> files;
    std::vector<std::string> folders;
};

// Why the patcher could not carry this relative path, or empty when it can.
std::string servedPathProblem(std::string_view relativePath);

// Walks root. Every entry that cannot be published adds one message naming
// it; tree holds the rest.
std::vector<std::string> scanBuild(const std::filesystem::path& root, BuildTree& tree);

// The operator's exceptions file read as the patcher reads exceptions.txt,
// checked, and written out again as exceptions.txt: one blank between the two
// tokens, LF line ends, no blank lines. Or the problems that refuse it.
struct ExceptionsList {
    std::string text;
    std::size_t entries = 0;  // lines of text
    std::vector<std::string> problems;
    std::vector<std::string> warnings;
};
ExceptionsList readExceptions(const std::filesystem::path& file, const BuildTree& tree);

// patchlist.txt and folders.txt of a build, the files' digests and sizes in
// the order of tree.files. Each patch list line is "path digest size": the
// size is the third token, which the patcher bounds the body by and which
// readers that know no size ignore.
std::string patchListText(const BuildTree& tree, const std::vector<std::string>& digests,
                          const std::vector<std::uintmax_t>& sizes);
std::string folderListText(const BuildTree& tree);

struct PatchListsOptions {
    std::filesystem::path buildDir;
    std::filesystem::path outDir;
    std::optional<std::filesystem::path> exceptionsFile;
    // With a secret key: a signed patchindex.txt as well (PatchIndex.h).
    SigningOptions signing;
};

// The whole tool; returns the process exit code (0 published, 1 refused or
// failed). Refusals are decided before anything is written to outDir.
int makePatchLists(const PatchListsOptions& options, std::ostream& out, std::ostream& err);

} // namespace publish
