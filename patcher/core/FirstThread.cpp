// The check itself: lists in, folders created, one decision per listed file.
#include "core/FirstThread.h"

#include "core/CheckRecordFile.h"
#include "core/FileStamp.h"
#include "core/LocalPath.h"
#include "core/LogLine.h"
#include "core/ParallelDigests.h"
#include "core/PatchList.h"
#include "core/PatcherOwnFiles.h"
#include "core/RelativePath.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <new>
#include <numeric>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace {

enum class Presence { Absent, RegularFile, Folder, Unknown };

// Follows links: reading through one writes nothing. Only "not found" counts
// as absent. A FIFO, device or socket is Unknown without ever being opened
// (opening a FIFO blocks until a writer comes), and so is an entry whose
// type cannot be told (a symlink loop, a name too long, no right to search,
// bytes that name no file on this system).
Presence presenceAt(const std::string& relativePath)
{
    const std::optional<fs::path> local = localPath(relativePath);
    if (!local)
        return Presence::Unknown;
    std::error_code error;
    switch (fs::status(*local, error).type()) {
    case fs::file_type::not_found:
        return Presence::Absent;
    case fs::file_type::regular:
        return Presence::RegularFile;
    case fs::file_type::directory:
        return Presence::Folder;
    default:
        return Presence::Unknown;
    }
}

void reportSkipped(const char* what, const std::string& path, const char* why)
{
    writeLogLine(stderr, std::string("Skipped ") + what + " '" + path + "': " + why + "\n");
}

// The server is asked for exactly the listed name and the download queue saves
// the file under it (its local name is the URL's fully decoded path): every
// byte but the unreserved ones and "/" is percent-encoded, so "#", "?" and
// "%" stay part of the name and other bytes travel as they are.
QString fileUrl(const QString& baseUrl, std::string_view relativePath)
{
    const QByteArray encoded =
        QByteArray(relativePath.data(), static_cast<int>(relativePath.size())).toPercentEncoding("/");
    return baseUrl + QString::fromLatin1(encoded);
}

struct PatchLists {
    PatchEntries entries;
    std::vector<std::string> folders;
    ExceptionLists exceptions;
};

// All three or none: without its exceptions the check would replace the
// player's protected files, without its patch list it would report nothing
// to do.
std::optional<PatchLists> readPatchLists()
{
    std::optional<PatchEntries> entries = readPatchListFile("patchlist.txt");
    if (!entries)
        return std::nullopt;
    std::optional<std::vector<std::string>> folders = readFolderListFile("folders.txt");
    if (!folders)
        return std::nullopt;
    std::optional<ExceptionLists> exceptions = readExceptionListFile("exceptions.txt");
    if (!exceptions)
        return std::nullopt;
    return PatchLists{std::move(*entries), std::move(*folders), std::move(*exceptions)};
}

// The digests of the files to digest, in their order: taken from the record
// where it vouches for a file, read otherwise; and the new record of them.
// stamps[i] is the stamp of paths[i] taken before any of them was read.
std::vector<std::optional<Sha256Digest>> digestsRememberedOrRead(
    const std::vector<std::string_view>& paths, const std::vector<std::optional<FileStamp>>& stamps, bool fullCheck,
    NewCheckRecord& newRecord, unsigned threadCount, const std::function<bool()>& stopRequested)
{
    const std::size_t count = paths.size();
    // The paths in ascending byte order, the record's: it is met in one pass
    // beside them, and the new record is written in it. They come in the
    // order of entries, which is already that but for a path whose rebuilt
    // name sorts elsewhere.
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t(0));
    const auto byPath = [&](std::size_t a, std::size_t b) { return paths[a] < paths[b]; };
    if (!std::is_sorted(order.begin(), order.end(), byPath))
        std::stable_sort(order.begin(), order.end(), byPath);

    std::vector<std::optional<Sha256Digest>> digests(count);
    // Whether stamps[i] vouches for digests[i]: what the new record holds.
    // Bytes, not bits: the digesting threads set the entries of their files.
    std::vector<char> recordable(count);
    std::optional<CheckRecordStart> start;
    std::size_t recordSize = 0;
    if (!fullCheck) {
        std::size_t next = 0;
        // A record with more entries than there are files to digest, give
        // or take a list that lost a few, is not this installation's.
        start = readCheckRecordFile(count + 4096, [&](const std::string& path, const CheckRecordEntry& entry) {
            ++recordSize;
            while (next < count && paths[order[next]] < path)
                ++next;
            if (next == count || paths[order[next]] != path)
                return;
            const std::size_t i = order[next++];
            if (stamps[i] && entry.stamp == *stamps[i]) {
                digests[i] = entry.sha256;
                recordable[i] = true;
            }
        });
        // What a record that turned out to be none handed over is dropped.
        for (std::size_t i = 0; i < count; ++i) {
            if (digests[i] && !(start && start->trusts(CheckRecordEntry{*stamps[i], *digests[i]}, *stamps[i]))) {
                digests[i].reset();
                recordable[i] = false;
            }
        }
    }

    std::vector<std::size_t> unreadIndex;
    for (std::size_t i = 0; i < count; ++i) {
        if (!digests[i])
            unreadIndex.push_back(i);
    }
    sha256FilesUnlessStopped(
        unreadIndex.size(), [&](std::size_t k) { return std::string(paths[unreadIndex[k]]); },
        [&](std::size_t k, const FileDigest& read) {
            const std::size_t i = unreadIndex[k];
            digests[i] = read.sha256;
            // Recorded only when nothing happened to the file from its stamp
            // before the read to after it: the read's own stamps, taken
            // through the handle it read from, must be that stamp. A file
            // that changed meanwhile has a digest of no version of it.
            if (stamps[i] && read.stamp) {
                FileStamp readStamp = *read.stamp;
                if (readStamp.device == 0)
                    readStamp.device = stamps[i]->device;
                recordable[i] = readStamp == *stamps[i];
            }
        },
        threadCount, stopRequested);

    if (!newRecord.isOpen() || (stopRequested && stopRequested()))
        return digests;
    // Every file took its digest from the record and the record holds no
    // other entry: the new record would be the same entries again under a
    // later start. The record in place vouches for exactly those already, so
    // it stays, and the check writes nothing.
    if (start && unreadIndex.empty() && recordSize == count && start->device == newRecord.start().device) {
        newRecord.discard();
        return digests;
    }
    for (const std::size_t i : order) {
        if (recordable[i])
            newRecord.add(std::string(paths[i]), CheckRecordEntry{*stamps[i], *digests[i]});
    }
    newRecord.commit();
    return digests;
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
        // Tarnwick runs as administrator, and anyone may place a link in the
        // installation folder: a folder made through it could land anywhere.
        if (pathPassesThroughLink(folder)) {
            reportSkipped("folder", folder, "a link or reparse point lies on its way");
            continue;
        }
        // A folder that cannot be created (a file in its way, no right, a
        // name this system cannot hold) is skipped; the files below it then
        // count as missing.
        if (const std::optional<fs::path> local = localPath(folder)) {
            std::error_code error;
            fs::create_directories(*local, error);
        }
    }
}

// Memory runs short only for lists far beyond any game's (a broken or hostile
// server): like a list that did not arrive, never the end of the process.
// Unwinding frees the lists before the signal is sent.
void firstThread::run()
try {
    std::optional<PatchLists> lists = readPatchLists();
    if (!lists) {
        if (!isInterruptionRequested())
            emit listsUnusable();
        return;
    }
    const PatchEntries& entries = lists->entries;
    createFolders(std::move(lists->folders));
    const ExceptionLists& exceptions = lists->exceptions;

    const std::function<bool()> stopRequested = [this] { return isInterruptionRequested(); };
    // Begun before any file is stamped or read: the new record's start is the
    // file system's clock before all of it.
    NewCheckRecord newRecord;
    newRecord.begin();
    // First every decision that needs no digest, in the order of entries; the
    // files that need one are digested together afterwards, several at once,
    // and their decisions fall back into that same order.
    // A file to digest keeps its path in pathsToDigest only, as a view of
    // the listed path it nearly always is, else of the rebuilt one kept in
    // rebuiltPaths; one fetched in any case keeps it in its candidate.
    static constexpr std::size_t kNoDigest = std::size_t(-1);
    struct Candidate {
        const PatchEntry* entry;
        std::size_t digestIndex;  // into pathsToDigest; kNoDigest: fetched in any case
        std::string relativePath;
    };
    std::vector<Candidate> candidates;
    std::vector<std::string_view> pathsToDigest;
    std::deque<std::string> rebuiltPaths;
    std::vector<std::optional<FileStamp>> stamps;
    // Every listed file is usually there: one allocation each instead of a
    // series of copies while they grow.
    candidates.reserve(entries.size());
    pathsToDigest.reserve(entries.size());
    stamps.reserve(entries.size());
    FileStamper stamper;
    for (const auto& [path, entry] : entries) {
        if (isInterruptionRequested())
            return;
        const PathParts parts = splitPatchPath(path);
        std::string relativePath = rebuildRelativePath(parts.folder, entry);
        // Paths come from the patch server over plain HTTP: one that could
        // reach outside the installation folder, or that Windows could take
        // for another file, is neither looked at nor fetched. The rebuilt
        // path is the one used, and differs from the listed one at most by a
        // final "." that the rebuild drops ("data/file." is data/file).
        if (!isSafeRelativePath(relativePath))
            continue;
        if (isPatcherOwnPath(path) || isPatcherOwnPath(relativePath)) {
            reportSkipped("file", relativePath, "the patcher keeps a file of its own under this name");
            continue;
        }

        // Outside the exceptions a regular file is stamped before it is read;
        // that one look at it also tells that it is there.
        const auto exception = exceptions.find(parts.folder);
        std::optional<FileStamp> stamp;
        if (exception == exceptions.end())
            stamp = stamper.stampOf(relativePath);
        const Presence presence = stamp ? Presence::RegularFile : presenceAt(relativePath);
        if (presence == Presence::Unknown) {
            reportSkipped("file", relativePath, "not a regular file, or it cannot be examined");
            continue;
        }
        if (presence != Presence::Absent) {
            if (exception != exceptions.end()) {
                if (extensionListNames(exception->second, entry.extension))
                    continue;
            } else if (presence == Presence::RegularFile) {
                candidates.push_back({&entry, pathsToDigest.size(), std::string()});
                stamps.push_back(stamp);
                if (relativePath == path)
                    pathsToDigest.push_back(path);
                else
                    pathsToDigest.push_back(rebuiltPaths.emplace_back(std::move(relativePath)));
                continue;
            }
            // A folder where a file is listed is never the listed file: it is
            // fetched without being read, and its download fails visibly (the
            // total stays below 100%) instead of the run passing it over.
        }
        candidates.push_back({&entry, kNoDigest, std::move(relativePath)});
    }

    const std::vector<std::optional<Sha256Digest>> localDigests = digestsRememberedOrRead(
        pathsToDigest, stamps, fullCheck, newRecord, digestThreadCount, stopRequested);
    std::vector<std::optional<FileStamp>>().swap(stamps);
    QStringList result;
    QHash<QString, QByteArray> digests;
    QHash<QString, qint64> sizes;
    for (const Candidate& candidate : candidates) {
        if (candidate.digestIndex != kNoDigest) {
            const std::optional<Sha256Digest>& digest = localDigests[candidate.digestIndex];
            if (!digest)
                return;
            // The listed digest and the file's compared as texts: the file's
            // is lower case, so a listed one in upper case (or no digest at
            // all) never matches, and that is what reading it as bytes gives.
            if (sha256FromHex(candidate.entry->digest.text()) == digest)
                continue;
        }
        const std::string_view relativePath = candidate.digestIndex != kNoDigest
            ? pathsToDigest[candidate.digestIndex] : candidate.relativePath;
        const QString urlText = fileUrl(patchServerBaseUrl, relativePath);
        result.append(urlText);
        const std::string_view listed = candidate.entry->digest.text();
        digests.insert(urlText, QByteArray(listed.data(), static_cast<int>(listed.size())));
        if (candidate.entry->size >= 0)
            sizes.insert(urlText, candidate.entry->size);
    }
    if (isInterruptionRequested())
        return;
    digestByUrl = digests;
    sizeByUrl = sizes;
    emit updateTotalProgressMaximumValue(result.size());
    emit afterFirstThread(result);
} catch (const std::bad_alloc&) {
    if (!isInterruptionRequested())
        emit listsUnusable();
}
