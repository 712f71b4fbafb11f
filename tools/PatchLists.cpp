#include "PatchLists.h"

#include "FileDigest.h"
#include "lists/PatcherOwnFiles.h"
#include "lists/PatchList.h"
#include "lists/PatchServerFiles.h"
#include "lists/RelativePath.h"
#include "PublishIo.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace publish {
namespace {

bool isWithin(const fs::path& inner, const fs::path& outer)
{
    const auto relative = inner.lexically_relative(outer);
    return !relative.empty() && *relative.begin() != "..";
}

std::string readWholeFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw PublishError("cannot read " + displayPath(file));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The paths of the served patch list, as the patcher reads them. A list that
// the patcher would refuse names nothing, so nothing is removed for it.
std::vector<std::string> previouslyListedPaths(const fs::path& list)
{
    std::vector<std::string> paths;
    std::error_code error;
    if (!fs::is_regular_file(list, error))
        return paths;
    std::istringstream in(readWholeFile(list));
    if (const auto entries = readPatchList(in)) {
        for (const auto& entry : *entries)
            paths.push_back(entry.first);
    }
    return paths;
}

// The lists are about to be published: each must read back, by the
// patcher's own reader, as exactly what it was made from.
void checkListsReadBack(const std::string& patchList, const std::string& folders, const std::string& exceptions,
                        std::size_t fileCount, const std::vector<std::string>& folderNames, std::size_t exceptionCount)
{
    std::istringstream patchIn(patchList), foldersIn(folders), exceptionsIn(exceptions);
    const auto entries = readPatchList(patchIn);
    if (!entries || entries->size() != fileCount
        || std::any_of(entries->begin(), entries->end(), [](const auto& entry) { return entry.second.size < 0; }))
        throw PublishError("patchlist.txt would not read back as written");
    if (readFolderList(foldersIn) != folderNames)
        throw PublishError("folders.txt would not read back as written");
    const auto exceptionLists = readExceptionList(exceptionsIn);
    if (!exceptionLists || exceptionLists->size() != exceptionCount)
        throw PublishError("exceptions.txt would not read back as written");
}

// The size of every file a list names, as the patcher bounds its body by it.
std::vector<std::uintmax_t> sizesOf(const BuildTree& tree, const fs::path& root)
{
    std::vector<std::uintmax_t> sizes;
    sizes.reserve(tree.files.size());
    for (const auto& file : tree.files) {
        std::error_code error;
        sizes.push_back(fs::file_size(root / file, error));
        if (error)
            throw PublishError("cannot read " + displayPath(root / file) + ": " + error.message());
    }
    return sizes;
}

// Brings every served copy up to date and digests it. Files are shared out
// to one worker per processor core, four at most so that a publish from a
// disk does not scatter its reads too widely; each result lands at its
// file's index, so the output does not depend on the timing.
std::vector<std::string> copyAndDigest(const BuildTree& tree, const fs::path& buildDir, const fs::path& outDir,
                                       std::size_t& written)
{
    const auto count = tree.files.size();
    std::vector<std::string> digests(count);
    std::atomic<std::size_t> next{0}, copied{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::exception_ptr firstError;

    const auto work = [&] {
        for (std::size_t i; !failed && (i = next++) < count;) {
            try {
                if (syncCopy(buildDir / tree.files[i], outDir / tree.files[i], digests[i]) == WriteOutcome::Written)
                    ++copied;
            } catch (...) {
                std::lock_guard<std::mutex> lock(errorMutex);
                if (!firstError)
                    firstError = std::current_exception();
                failed = true;
            }
        }
    };
    const auto workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < workers && i < count; ++i)
        helpers.emplace_back(work);
    work();
    for (auto& helper : helpers)
        helper.join();
    if (firstError)
        std::rethrow_exception(firstError);
    written = copied;
    return digests;
}

// The digest of every file of the build, for an index signed before any
// copy is made.
std::vector<std::string> digestBuild(const BuildTree& tree, const fs::path& buildDir)
{
    std::vector<std::string> digests;
    digests.reserve(tree.files.size());
    for (const auto& file : tree.files)
        digests.push_back(sha256HexOf(buildDir / file));
    return digests;
}

// An element may be empty (files without an extension) and hold inner dots
// (map.bak); it is compared with the text after a name's first dot.
std::string extensionListProblem(const std::string& list)
{
    std::size_t start = 0;
    while (start <= list.size()) {
        auto bar = list.find('|', start);
        if (bar == std::string::npos)
            bar = list.size();
        const auto element = list.substr(start, bar - start);
        if (!element.empty()) {
            if (element.front() == '.')
                return "has an extension with a leading '.', which never matches";
            if (element.find('/') != std::string::npos || !servedPathProblem(element).empty())
                return "is not a list of extensions separated by '|'";
        }
        start = bar + 1;
    }
    return {};
}

} // namespace

std::string servedPathProblem(std::string_view path)
{
    for (unsigned char c : path) {
        if (c > 0x7F)
            return "is not ASCII (the patcher names files by their bytes; only ASCII means the same on Windows and in a URL)";
        if (isListWhiteSpace(static_cast<char>(c)) || c == '\n')
            return "contains white space or a line end (the patcher splits the lists' lines into fields there)";
        if (c < 0x20 || c == 0x7F)
            return "contains a control character";
        if (c == '\\')
            return "contains a backslash (a folder separator on Windows)";
        if (std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
            return std::string("contains '") + static_cast<char>(c) + "', which Windows does not allow in a file name";
    }
    // The patcher's own rule (RelativePath.h); the characters were named above.
    switch (relativePathFault(path)) {
    case PathFault::None:
        break;
    case PathFault::NotAName:
        return "has an empty, '.' or '..' part";
    case PathFault::WindowsDevice:
        return "has a name that Windows takes for a device (CON, PRN, AUX, NUL, COM1, LPT1 and the like, with any "
               "extension); the patcher refuses it";
    case PathFault::DroppedEnding:
        return "has a name ending in '.', which Windows and the patcher drop";
    case PathFault::ShortName:
        return "has a name in the form of a Windows short name (at most 8 characters ending in '~' and digits, "
               "then at most '.' and 3 characters), which on Windows can open another file; the patcher "
               "refuses it";
    case PathFault::Empty:
    case PathFault::Absolute:
    case PathFault::RefusedCharacter:
        return "is not a relative path below the installation folder";
    }
    if (path.size() >= 11 && path.substr(path.size() - 11) == ".publishing")
        return "ends in .publishing, the name this tool gives its temporary files";
    if (std::find(listFileNames.begin(), listFileNames.end(), path) != listFileNames.end())
        return "has the name of a patch list; the server would serve one in place of the other";
    if (isPatchIndexFileName(path))
        return "has the name of the signed index, its signature or the patcher's record of it";
    if (isPatcherOwnPath(path))
        return "has the name of the patcher's check record or lies in its folder of partial downloads";
    return {};
}

std::vector<std::string> scanBuild(const fs::path& root, BuildTree& tree)
{
    std::vector<std::string> problems;
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, error), end;
    for (; !error && it != end; it.increment(error)) {
        const auto relative = it->path().lexically_relative(root).generic_u8string();
        const auto status = it->symlink_status(error);
        if (error)
            break;
        std::string problem;
        if (fs::is_symlink(status))
            problem = "is a symbolic link; only regular files and folders are published";
        else if (!fs::is_directory(status) && !fs::is_regular_file(status))
            problem = "is neither a regular file nor a folder";
        else
            problem = servedPathProblem(relative);
        if (!problem.empty()) {
            problems.push_back(relative + ": " + problem);
            if (fs::is_directory(status))
                it.disable_recursion_pending();
            continue;
        }
        (fs::is_directory(status) ? tree.folders : tree.files).push_back(relative);
    }
    if (error)
        problems.push_back(displayPath(root) + ": cannot list the build: " + error.message());
    std::sort(tree.files.begin(), tree.files.end());
    std::sort(tree.folders.begin(), tree.folders.end());
    return problems;
}

ExceptionsList readExceptions(const fs::path& file, const BuildTree& tree)
{
    ExceptionsList result;
    std::string content;
    try {
        content = readWholeFile(file);
    } catch (const PublishError& e) {
        result.problems.push_back(e.what());
        return result;
    }
    const auto where = displayPath(file);
    std::set<std::string> seen;
    std::istringstream in(content);
    // Read as the patcher reads exceptions.txt: blank lines are passed over,
    // the lines after them still count.
    const ListReading reading = readListLines(in, ListFormat::Exceptions, [&](const ListLine& line) {
        const auto at = where + " line " + std::to_string(line.number) + ": ";
        const std::string folder(line.tokens[0]);
        const std::string extensions(line.tokens[1]);
        if (line.moreTokens) {
            // The third token is most likely one more extension: the patcher
            // would not protect it and would fetch such files on every run.
            result.problems.push_back(at + "has more than two tokens; the patcher ignores what follows '" + extensions +
                                      "' (separate extensions with '|')");
            return true;
        }
        if (folder.back() != '/') {
            result.problems.push_back(at + folder + " does not end in '/', so it would never match");
            return true;
        }
        const auto folderProblem = folder.size() == 1 ? std::string("names the top folder, which cannot be excepted")
                                                      : servedPathProblem(folder.substr(0, folder.size() - 1));
        if (!folderProblem.empty()) {
            result.problems.push_back(at + folder + " " + folderProblem);
            return true;
        }
        if (const auto problem = extensionListProblem(extensions); !problem.empty()) {
            result.problems.push_back(at + extensions + " " + problem);
            return true;
        }
        if (!seen.insert(folder).second) {
            result.problems.push_back(at + folder + " is listed twice; the patcher would use only the first line");
            return true;
        }
        const auto bare = folder.substr(0, folder.size() - 1);
        if (!std::binary_search(tree.folders.begin(), tree.folders.end(), bare))
            result.warnings.push_back(at + folder + " is not a folder of the build; the line has no effect");
        result.text += folder + " " + extensions + "\n";
        ++result.entries;
        return true;
    });
    if (reading.end == ListReading::End::ShortLine) {
        result.problems.push_back(where + " line " + std::to_string(reading.line) +
                                  ": has one token; the patcher would refuse the whole list and check nothing "
                                  "(expected a folder ending in '/' and extensions separated by '|')");
    } else if (!reading.isList()) {
        result.problems.push_back(where + ": cannot be read whole");
    }
    return result;
}

std::string patchListText(const BuildTree& tree, const std::vector<std::string>& digests,
                          const std::vector<std::uintmax_t>& sizes)
{
    std::string text;
    for (std::size_t i = 0; i < tree.files.size(); ++i)
        text += tree.files[i] + " " + digests[i] + " " + std::to_string(sizes[i]) + "\n";
    return text;
}

std::string folderListText(const BuildTree& tree)
{
    std::string text;
    for (const auto& folder : tree.folders)
        text += folder + "\n";
    return text;
}

namespace {

// Why the build folder or the output folder cannot be used, or empty.
std::string foldersProblem(const PatchListsOptions& options)
{
    std::error_code error;
    if (!fs::is_directory(options.buildDir, error))
        return displayPath(options.buildDir) + ": the build folder does not exist";
    const auto build = fs::weakly_canonical(options.buildDir, error);
    const auto served = fs::weakly_canonical(options.outDir, error);
    if (error || build == served || isWithin(served, build) || isWithin(build, served))
        return displayPath(options.outDir) + ": the output folder must lie outside the build folder and not contain it";
    if (fs::exists(options.outDir, error) && !fs::is_directory(options.outDir, error))
        return displayPath(options.outDir) + ": exists and is not a folder";
    return {};
}

// What a publish is made of: the build's files and folders and the
// operator's exceptions.
struct PublishPlan {
    BuildTree tree;
    ExceptionsList exceptions;
};

// The plan of a publish; the problems that refuse it, if any.
std::vector<std::string> planPublish(const PatchListsOptions& options, PublishPlan& plan)
{
    auto problems = scanBuild(options.buildDir, plan.tree);
    if (options.exceptionsFile) {
        plan.exceptions = readExceptions(*options.exceptionsFile, plan.tree);
        problems.insert(problems.end(), plan.exceptions.problems.begin(), plan.exceptions.problems.end());
    }
    if (plan.tree.files.empty())
        problems.push_back(displayPath(options.buildDir) + ": the build holds no files; the patcher refuses an empty patch list");
    return problems;
}

// A signed publish decides, signs and checks its index before the server
// folder changes at all, so a wrong key or a failed check leaves it as it
// was; the files are read once more for it. The patch list it describes
// goes to signedPatchList.
std::optional<SignedIndex> signBeforePublishing(const PatchListsOptions& options, const PublishPlan& plan,
                                                std::string& signedPatchList, std::vector<std::string>& problems)
{
    try {
        signedPatchList =
            patchListText(plan.tree, digestBuild(plan.tree, options.buildDir), sizesOf(plan.tree, options.buildDir));
        return prepareSignedIndex(options.signing, options.outDir, signedPatchList, folderListText(plan.tree),
                                  plan.exceptions.text, problems);
    } catch (const std::exception& e) {
        problems.push_back(e.what());
        return std::nullopt;
    }
}

// What a publish changed in the server folder.
struct PublishCounts {
    std::size_t filesCopied = 0;
    std::size_t listsWritten = 0;
    std::size_t filesRemoved = 0;
};

// The three lists, each written only when it changed. The patch list goes
// last: until it changes, clients keep checking against the previous
// version's digests.
std::size_t writeLists(const fs::path& outDir, const std::string& exceptions, const std::string& folders,
                       const std::string& patchList)
{
    std::size_t written = 0;
    for (const auto& [name, text] : {std::pair{exceptionListFileName, &exceptions},
                                     {folderListFileName, &folders},
                                     {patchListFileName, &patchList}}) {
        if (writeFileIfChanged(outDir / std::string(name), *text) == WriteOutcome::Written)
            ++written;
    }
    return written;
}

// The served files that the previous patch list named and this build no
// longer holds; the number removed.
std::size_t removeUnlisted(const fs::path& outDir, const std::vector<std::string>& previous, const BuildTree& tree)
{
    std::size_t removed = 0;
    std::error_code error;
    for (const auto& old : previous) {
        if (std::binary_search(tree.files.begin(), tree.files.end(), old) || !servedPathProblem(old).empty())
            continue;
        if (fs::is_regular_file(outDir / old, error) && fs::remove(outDir / old, error))
            ++removed;
    }
    return removed;
}

// Brings the server folder to the plan: folders, files, lists, the signed
// index, and the removal of what the build no longer holds. Throws
// PublishError or fs::filesystem_error before any list changes.
PublishCounts writeServedFolder(const PatchListsOptions& options, const PublishPlan& plan,
                                const std::optional<SignedIndex>& signedIndex, const std::string& signedPatchList)
{
    const BuildTree& tree = plan.tree;
    const auto previous = previouslyListedPaths(options.outDir / std::string(patchListFileName));
    for (const auto& folder : tree.folders) {
        std::error_code error;
        fs::create_directories(options.outDir / folder, error);
        if (error)
            throw PublishError("cannot create folder " + displayPath(options.outDir / folder) + ": " + error.message());
    }
    PublishCounts counts;
    const auto digests = copyAndDigest(tree, options.buildDir, options.outDir, counts.filesCopied);
    // The served copies' sizes: the bytes just digested, which only this
    // tool writes.
    const std::string patchList = patchListText(tree, digests, sizesOf(tree, options.outDir));
    if (signedIndex && patchList != signedPatchList)
        throw PublishError("the build changed while it was published, so the signed index would not match it");

    const std::string folders = folderListText(tree);
    checkListsReadBack(patchList, folders, plan.exceptions.text, tree.files.size(), tree.folders,
                       plan.exceptions.entries);
    counts.listsWritten = writeLists(options.outDir, plan.exceptions.text, folders, patchList);
    if (signedIndex)
        publishSignedIndex(*signedIndex, options.outDir);
    counts.filesRemoved = removeUnlisted(options.outDir, previous, tree);
    return counts;
}

void reportPublished(std::ostream& out, const BuildTree& tree, const PublishCounts& counts,
                     const std::optional<SignedIndex>& signedIndex)
{
    out << "make-patchlists: " << tree.files.size() << " files (" << counts.filesCopied << " copied, "
        << tree.files.size() - counts.filesCopied << " unchanged), " << tree.folders.size() << " folders, "
        << counts.listsWritten << " of 3 lists written";
    if (counts.filesRemoved != 0)
        out << ", " << counts.filesRemoved << " files of the previous version removed";
    if (signedIndex)
        out << ", " << describeSignedIndex(*signedIndex);
    out << "\n";
}

} // namespace

int makePatchLists(const PatchListsOptions& options, std::ostream& out, std::ostream& err)
{
    const auto refuse = [&](const std::vector<std::string>& problems) {
        for (const auto& problem : problems)
            err << "make-patchlists: refused: " << problem << "\n";
        err << "make-patchlists: nothing was written to " << displayPath(options.outDir) << "\n";
        return 1;
    };
    if (const auto problem = foldersProblem(options); !problem.empty())
        return refuse({problem});
    PublishPlan plan;
    if (const auto problems = planPublish(options, plan); !problems.empty())
        return refuse(problems);
    for (const auto& warning : plan.exceptions.warnings)
        err << "make-patchlists: warning: " << warning << "\n";

    std::optional<SignedIndex> signedIndex;
    std::string signedPatchList;
    if (signingRequested(options.signing)) {
        std::vector<std::string> signingProblems;
        signedIndex = signBeforePublishing(options, plan, signedPatchList, signingProblems);
        if (!signedIndex)
            return refuse(signingProblems);
    } else if (const auto warning = unsignedPublishWarning(options.outDir); !warning.empty()) {
        err << "make-patchlists: warning: " << warning << "\n";
    }

    std::string failure;
    try {
        reportPublished(out, plan.tree, writeServedFolder(options, plan, signedIndex, signedPatchList), signedIndex);
        return 0;
    } catch (const PublishError& e) {
        failure = e.what();
    } catch (const fs::filesystem_error& e) {
        failure = e.what();
    }
    err << "make-patchlists: failed: " << failure << "\n"
        << "make-patchlists: the patch lists were not changed\n";
    return 1;
}

} // namespace publish
