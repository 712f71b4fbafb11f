// The check itself: lists in, folders created, one decision per listed file.
#include "core/FirstThread.h"

#include "core/CheckRecordFile.h"
#include "core/HeldFolder.h"
#include "core/LogLine.h"
#include "core/ParallelDigests.h"
#include "core/QtStdText.h"
#include "lists/FileStamp.h"
#include "lists/LocalPath.h"
#include "lists/PatcherOwnFiles.h"
#include "lists/PatchList.h"
#include "lists/PatchServerFiles.h"
#include "lists/RelativePath.h"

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

// Creates folder (a safe relative path) level by level, each inside its
// parent as held (HeldFolder.h): no level is made through a link, even one
// swapped in after a look by name. A level that exists already is passed
// over. False, with the reason, when a level's parent cannot be held.
bool createFolderLevels(const QString& folder, QString* why)
{
    HeldFolder parent;
    QString made;
    for (const QString& level : folder.split(QLatin1Char('/'))) {
        if (!parent.open(made)) {
            *why = parent.errorString();
            return false;
        }
        parent.makeFolder(level);
        made = made.isEmpty() ? level : made + QLatin1Char('/') + level;
    }
    return true;
}

// The server is asked for exactly the listed name and the download queue saves
// the file under it (its local name is the URL's fully decoded path): every
// byte but the unreserved ones and "/" is percent-encoded, so "#", "?" and
// "%" stay part of the name and other bytes travel as they are.
QString fileUrl(const QString& baseUrl, std::string_view relativePath)
{
    return baseUrl + QString::fromLatin1(bytesOf(relativePath).toPercentEncoding("/"));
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
    std::optional<PatchEntries> entries = readPatchListFile(std::string(patchListFileName));
    if (!entries)
        return std::nullopt;
    std::optional<std::vector<std::string>> folders = readFolderListFile(std::string(folderListFileName));
    if (!folders)
        return std::nullopt;
    std::optional<ExceptionLists> exceptions = readExceptionListFile(std::string(exceptionListFileName));
    if (!exceptions)
        return std::nullopt;
    return PatchLists{std::move(*entries), std::move(*folders), std::move(*exceptions)};
}

// The digests of the files to digest, in their order, as one pass over the
// check's record: taken from the record where it vouches for a file, read
// otherwise; and the new record of them. stamps[i] is the stamp of paths[i]
// taken before any of them was read.
class DigestPass
{
public:
    DigestPass(const std::vector<std::string_view>& paths, const std::vector<std::optional<FileStamp>>& stamps)
        : paths(paths)
        , stamps(stamps)
        , digests(paths.size())
        , recordable(paths.size())
    {
        sortByPath();
    }

    // What the record in place vouches for.
    void takeRemembered();
    // Every file the record did not vouch for; false when stopped first.
    bool readTheRest(unsigned threadCount, const std::function<bool()>& stopRequested);
    // The new record of every digest that a stamp vouches for, unless it
    // would hold what the record in place already does.
    void record(NewCheckRecord& newRecord) const;

    std::vector<std::optional<Sha256Digest>> takeDigests() { return std::move(digests); }

private:
    void sortByPath();

    const std::vector<std::string_view>& paths;
    const std::vector<std::optional<FileStamp>>& stamps;
    // The paths' indexes in ascending byte order of the paths, the record's:
    // it is met in one pass beside them, and the new record is written in it.
    std::vector<std::size_t> order;
    std::vector<std::optional<Sha256Digest>> digests;
    // Whether stamps[i] vouches for digests[i]: what the new record holds.
    // Bytes, not bits: the digesting threads set the entries of their files.
    std::vector<char> recordable;
    std::optional<CheckRecordStart> start;
    std::size_t recordSize = 0;
    std::size_t readCount = 0;
};

void DigestPass::sortByPath()
{
    // The paths come in the order of entries, which is already that but for
    // a path whose rebuilt name sorts elsewhere.
    order.resize(paths.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    const auto byPath = [this](std::size_t a, std::size_t b) { return paths[a] < paths[b]; };
    if (!std::is_sorted(order.begin(), order.end(), byPath))
        std::stable_sort(order.begin(), order.end(), byPath);
}

void DigestPass::takeRemembered()
{
    const std::size_t count = paths.size();
    std::size_t next = 0;
    // A record with more entries than there are files to digest, give or
    // take a list that lost a few, is not this installation's.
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

bool DigestPass::readTheRest(unsigned threadCount, const std::function<bool()>& stopRequested)
{
    std::vector<std::size_t> unreadIndex;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (!digests[i])
            unreadIndex.push_back(i);
    }
    readCount = unreadIndex.size();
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
    return !(stopRequested && stopRequested());
}

void DigestPass::record(NewCheckRecord& newRecord) const
{
    if (!newRecord.isOpen())
        return;
    // Every file took its digest from the record and the record holds no
    // other entry: the new record would be the same entries again under a
    // later start. The record in place vouches for exactly those already, so
    // it stays, and the check writes nothing.
    if (start && readCount == 0 && recordSize == paths.size() && start->device == newRecord.start().device) {
        newRecord.discard();
        return;
    }
    for (const std::size_t i : order) {
        if (recordable[i])
            newRecord.add(std::string(paths[i]), CheckRecordEntry{*stamps[i], *digests[i]});
    }
    newRecord.commit();
}

std::vector<std::optional<Sha256Digest>> digestsRememberedOrRead(
    const std::vector<std::string_view>& paths, const std::vector<std::optional<FileStamp>>& stamps, bool fullCheck,
    NewCheckRecord& newRecord, unsigned threadCount, const std::function<bool()>& stopRequested)
{
    DigestPass pass(paths, stamps);
    if (!fullCheck)
        pass.takeRemembered();
    if (pass.readTheRest(threadCount, stopRequested))
        pass.record(newRecord);
    return pass.takeDigests();
}

// Every listed file that the check looks at, in the order of entries: first
// every decision that needs no digest; the files that need one are digested
// together afterwards, several at once, and their decisions fall back into
// that same order.
struct CheckPlan {
    static constexpr std::size_t kNoDigest = std::size_t(-1);
    // A file to digest keeps its path in pathsToDigest only, as a view of the
    // listed path it nearly always is, else of the rebuilt one kept in
    // rebuiltPaths; one fetched in any case keeps it in its candidate.
    struct Candidate {
        const PatchEntry* entry;
        std::size_t digestIndex;  // into pathsToDigest; kNoDigest: fetched in any case
        std::string relativePath;
    };
    std::vector<Candidate> candidates;
    std::vector<std::string_view> pathsToDigest;
    std::deque<std::string> rebuiltPaths;
    // The stamp of each file to digest, taken before any file is read.
    std::vector<std::optional<FileStamp>> stamps;
};

// The plan for the listed files; nothing when stopped on the way.
std::optional<CheckPlan> planCheck(const PatchEntries& entries, const ExceptionLists& exceptions,
                                   const std::function<bool()>& stopRequested)
{
    CheckPlan plan;
    // Every listed file is usually there: one allocation each instead of a
    // series of copies while they grow.
    plan.candidates.reserve(entries.size());
    plan.pathsToDigest.reserve(entries.size());
    plan.stamps.reserve(entries.size());
    FileStamper stamper;
    for (const auto& [path, entry] : entries) {
        if (stopRequested())
            return std::nullopt;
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
                plan.candidates.push_back({&entry, plan.pathsToDigest.size(), std::string()});
                plan.stamps.push_back(stamp);
                if (relativePath == path)
                    plan.pathsToDigest.push_back(path);
                else
                    plan.pathsToDigest.push_back(plan.rebuiltPaths.emplace_back(std::move(relativePath)));
                continue;
            }
            // A folder where a file is listed is never the listed file: it is
            // fetched without being read, and its download fails visibly (the
            // total stays below 100%) instead of the run passing it over.
        }
        plan.candidates.push_back({&entry, CheckPlan::kNoDigest, std::move(relativePath)});
    }
    return plan;
}

// The check's result: the URLs to fetch, and the listed digest and size of each.
struct FilesToFetch {
    QStringList urls;
    QHash<QString, QByteArray> digests;
    QHash<QString, qint64> sizes;
};

// Each candidate fetched or kept by its digest; nothing when a digest is
// missing (the reading was stopped).
std::optional<FilesToFetch> decideFetches(const CheckPlan& plan,
                                          const std::vector<std::optional<Sha256Digest>>& localDigests,
                                          const QString& baseUrl)
{
    FilesToFetch result;
    for (const CheckPlan::Candidate& candidate : plan.candidates) {
        if (candidate.digestIndex != CheckPlan::kNoDigest) {
            const std::optional<Sha256Digest>& digest = localDigests[candidate.digestIndex];
            if (!digest)
                return std::nullopt;
            // Compared exactly, as 32 bytes: a listed digest that is not 64
            // lower-case hexadecimal digits never matches, so it is fetched.
            if (sha256FromHex(candidate.entry->digest.text()) == digest)
                continue;
        }
        const std::string_view relativePath = candidate.digestIndex != CheckPlan::kNoDigest
            ? plan.pathsToDigest[candidate.digestIndex] : candidate.relativePath;
        const QString urlText = fileUrl(baseUrl, relativePath);
        result.urls.append(urlText);
        const std::string_view listed = candidate.entry->digest.text();
        result.digests.insert(urlText, bytesOf(listed));
        if (candidate.entry->size >= 0)
            result.sizes.insert(urlText, candidate.entry->size);
    }
    return result;
}

} // namespace

firstThread::firstThread(QObject* parent)
    : QThread(parent)
    , digestThreadCount(defaultDigestThreadCount())
{
}

void firstThread::createFolders(std::vector<std::string> folders)
{
    for (const std::string& entry : folders) {
        const std::string folder = folderListPath(entry);
        if (!isSafeRelativePath(folder))
            continue;
        // A folder under one of the patcher's own names would stand in the
        // way of its record, its index state or its partial downloads.
        if (isPatcherOwnPath(folder)) {
            reportSkipped("folder", folder, "the patcher keeps a file of its own under this name");
            continue;
        }
        // Defence in depth: the installation folder is for administrators
        // only, but a folder made through a link there could land anywhere.
        if (pathPassesThroughLink(folder)) {
            reportSkipped("folder", folder, "a link or reparse point lies on its way");
            continue;
        }
        // A folder that cannot be created (a file in its way, no right, a
        // name this system cannot hold) is skipped; the files below it then
        // count as missing.
        if (!localPath(folder))
            continue;
        // A link met now was swapped in after the look above.
        QString why;
        if (!createFolderLevels(QString::fromUtf8(folder.data(), int(folder.size())), &why)
            && why == HeldFolder::linkOnTheWayReason())
            reportSkipped("folder", folder, "a link or reparse point lies on its way");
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
    createFolders(std::move(lists->folders));

    const std::function<bool()> stopRequested = [this] { return isInterruptionRequested(); };
    // Begun before any file is stamped or read: the new record's start is the
    // file system's clock before all of it.
    NewCheckRecord newRecord;
    newRecord.begin();
    std::optional<CheckPlan> plan = planCheck(lists->entries, lists->exceptions, stopRequested);
    if (!plan)
        return;
    const std::vector<std::optional<Sha256Digest>> localDigests = digestsRememberedOrRead(
        plan->pathsToDigest, plan->stamps, fullCheck, newRecord, digestThreadCount, stopRequested);
    std::vector<std::optional<FileStamp>>().swap(plan->stamps);
    std::optional<FilesToFetch> fetches = decideFetches(*plan, localDigests, patchServerBaseUrl);
    if (!fetches || isInterruptionRequested())
        return;
    digestByUrl = fetches->digests;
    sizeByUrl = fetches->sizes;
    emit updateTotalProgressMaximumValue(fetches->urls.size());
    emit afterFirstThread(fetches->urls);
} catch (const std::bad_alloc&) {
    if (!isInterruptionRequested())
        emit listsUnusable();
}
