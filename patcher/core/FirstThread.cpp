// The check itself: lists in, folders created, one decision per listed file.
#include "core/FirstThread.h"

#include "core/ParallelDigests.h"
#include "core/PatchList.h"
#include "core/PatcherSettings.h"
#include "core/RelativePath.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

enum class Presence { Absent, Present, Unknown };

// Only "not found" counts as absent: any other error (a symlink loop, a
// name too long, no right to search a folder) leaves the answer open.
Presence presenceAt(const std::string& relativePath)
{
    std::error_code error;
    const fs::file_status status = fs::status(relativePath, error);
    if (status.type() == fs::file_type::not_found)
        return Presence::Absent;
    if (error)
        return Presence::Unknown;
    return Presence::Present;
}

} // namespace

firstThread::firstThread(QObject* parent)
    : QThread(parent)
    , digestThreadCount(defaultDigestThreadCount())
{
}

void firstThread::createFolders(std::vector<std::string> folders)
{
    for (std::string& folder : folders) {
        std::replace(folder.begin(), folder.end(), '\\', '/');
        if (!isSafeRelativePath(folder))
            continue;
        std::error_code error;
        // A folder that cannot be created (a file in its way, no right) is
        // skipped; the files below it then count as missing.
        fs::create_directories(folder, error);
    }
}

void firstThread::run()
{
    const PatchEntries entries = readPatchListFile("patchlist.txt");
    createFolders(readFolderListFile("folders.txt"));
    const ExceptionLists exceptions = readExceptionListFile("exceptions.txt");

    const std::function<bool()> stopRequested = [this] { return isInterruptionRequested(); };
    const std::string baseUrl = TARNWICK_PATCH_SERVER_BASE_URL;
    // First every decision that needs no digest, in the order of entries; the
    // files that need one are digested together afterwards, several at once,
    // and their decisions fall back into that same order.
    struct Candidate {
        std::string relativePath;
        const PatchEntry* entry;
        bool fetchIfDigestDiffers;  // else fetched in any case
    };
    std::vector<Candidate> candidates;
    std::vector<std::string> pathsToDigest;
    for (const auto& [path, entry] : entries) {
        if (isInterruptionRequested())
            return;
        const PathParts parts = splitPatchPath(path);
        std::string relativePath = rebuildRelativePath(parts.folder, entry);
        // Paths come from the patch server over plain HTTP: one that could
        // reach outside the installation folder is neither looked at nor
        // fetched.
        if (!isSafeRelativePath(path) || !isSafeRelativePath(relativePath))
            continue;

        bool fetch = false;
        switch (presenceAt(relativePath)) {
        case Presence::Unknown:
            continue;
        case Presence::Absent:
            fetch = true;
            break;
        case Presence::Present:
            if (const auto exception = exceptions.find(parts.folder); exception != exceptions.end()) {
                fetch = !extensionListNames(exception->second, entry.extension);
            } else {
                pathsToDigest.push_back(relativePath);
                candidates.push_back({std::move(relativePath), &entry, true});
                continue;
            }
            break;
        }
        if (fetch)
            candidates.push_back({std::move(relativePath), &entry, false});
    }

    const std::vector<std::optional<std::string>> localDigests =
        sha256FilesHexUnlessStopped(pathsToDigest, digestThreadCount, stopRequested);
    QStringList result;
    QHash<QString, QByteArray> digests;
    auto localDigest = localDigests.begin();
    for (const Candidate& candidate : candidates) {
        if (candidate.fetchIfDigestDiffers) {
            const std::optional<std::string>& digest = *localDigest++;
            if (!digest)
                return;
            if (*digest == candidate.entry->digest)
                continue;
        }
        const std::string url = baseUrl + candidate.relativePath;
        const QString urlText = QString::fromUtf8(url.data(), static_cast<int>(url.size()));
        result.append(urlText);
        digests.insert(urlText, QByteArray::fromStdString(candidate.entry->digest));
    }
    if (isInterruptionRequested())
        return;
    digestByUrl = digests;
    emit updateTotalProgressMaximumValue(result.size());
    emit afterFirstThread(result);
}
