// Launcher self-update: the successor is downloaded beside the launcher and
// held open while its digest is checked; this process then moves itself
// aside, renames the successor into its place and starts it. No other
// program runs for the hand-over, so none can be planted for it, and the
// file that was checked is the one that runs.
#include "win32/SelfUpdate.h"

#include "common/win32/UniqueHandle.h"
#include "core/CommandLines.h"
#include "win32/FileDigests.h"
#include "win32/HeldDownload.h"
#include "win32/HttpClient.h"
#include "win32/LoadableDownload.h"
#include "win32/ManifestFetch.h"
#include "win32/ManifestFileMatch.h"
#include "win32/ProcessUtils.h"
#include "win32/UniqueName.h"

#include <windows.h>

namespace {

constexpr wchar_t kSetAsideSuffix[] = L".old";

// Empty when the path has no folder part.
std::wstring FolderOf(const std::wstring& path)
{
    const std::size_t separator = path.find_last_of(L'\\');
    return separator == std::wstring::npos || separator == 0 ? std::wstring() : path.substr(0, separator);
}

// A running program's file can be neither overwritten nor deleted, but it can
// be renamed: "<launcher>.XXXX.old" frees the launcher's name.
bool MoveRunningLauncherAside(const std::wstring& launcherPath, std::wstring& aside)
{
    return TakeUniqueName(launcherPath + L".", kSetAsideSuffix,
                          [&launcherPath](const std::wstring& path) {
                              return ::MoveFileExW(launcherPath.c_str(), path.c_str(), 0) != 0;
                          },
                          aside);
}

// The launchers earlier updates set aside have ended by the time their
// successor gets here, as a rule; one that has not stays until a later start.
void RemoveSetAsideLaunchers(const std::wstring& launcherPath)
{
    const std::wstring folder = FolderOf(launcherPath);
    if (folder.empty())
        return;
    const std::wstring stem = launcherPath.substr(folder.size() + 1) + L".";
    WIN32_FIND_DATAW entry;
    UniqueFindHandle search(::FindFirstFileW((launcherPath + L".*" + kSetAsideSuffix).c_str(), &entry));
    if (!search)
        return;
    do {
        // The pattern also matches short names: only names of our own form go.
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsUniqueName(entry.cFileName, stem, kSetAsideSuffix))
            ::DeleteFileW((folder + L"\\" + entry.cFileName).c_str());
    } while (::FindNextFileW(search.get(), &entry));
}

// The successor by its full path (no search), with this launcher's arguments,
// environment and working folder. The single-instance mutex is released
// first: the successor takes it when it starts.
bool StartSuccessor(const std::wstring& launcherPath)
{
    std::wstring commandLine = BuildCommandLine(launcherPath, BuildForwardedArguments());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    UniqueProcessInformation process;
    ReleaseSingleInstance();
    return ::CreateProcessW(launcherPath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, process.put())
        != 0;
}

// False when the successor could not be put in place (the launcher is then
// back under its name) or could not be started (it is in place, and the next
// start runs it).
bool HandOver(HeldDownload& download, const std::wstring& launcherPath)
{
    std::wstring aside;
    if (!MoveRunningLauncherAside(launcherPath, aside))
        return false;
    if (!download.PutInPlace(launcherPath)) {
        ::MoveFileExW(aside.c_str(), launcherPath.c_str(), MOVEFILE_REPLACE_EXISTING);
        return false;
    }
    return StartSuccessor(launcherPath);
}

}  // namespace

StepResult UpdateLauncherFrom(const std::wstring& origin, const HttpTimeLimits& limits, const TrustedKeys& keys)
{
    const std::wstring launcherPath = GetModulePath();
    HttpSession session(limits);
    UpdateManifest manifest;
    SignedManifestCheck refusal;
    const ManifestFetch fetched = FetchManifest(session, origin, L"/launcher/manifest.json", keys, manifest, refusal);
    // After the round trip to the server the launcher that handed over to
    // this one has ended.
    RemoveSetAsideLaunchers(launcherPath);
    switch (fetched) {
    case ManifestFetch::Read:
        break;
    case ManifestFetch::Refused:
        return ManifestRefusalResult(true, refusal.refusal, refusal.members);
    case ManifestFetch::NotFetched:
        return {LauncherError::LauncherManifestFetchFailed, 0};
    case ManifestFetch::NotValid:
        return {LauncherError::LauncherManifestMissingSha1, 0};
    }

    // An unreadable launcher digests as zeros, so it is simply replaced.
    if (FileMatchesManifest(launcherPath, manifest))
        return {};
    std::wstring url;
    if (manifest.DownloadUrl(url) != UpdateManifest::Status::Ok)
        return {LauncherError::LauncherManifestMissingUrl, 0};

    // Beside the launcher, where only whoever may replace the launcher can
    // write, never in the user's temporary folder; removed on every return.
    const std::wstring folder = FolderOf(launcherPath);
    if (folder.empty())
        return {LauncherError::TempPathFailed, 0};
    HeldDownload download;
    if (!download.Create(folder, L"KVL"))
        return {LauncherError::TempFileFailed, 0};
    if (!download.Receive(session, url, DownloadKind::Launcher, SignedSizeLimit(manifest)))
        return DownloadFailure(true, download, manifest);
    if (!DownloadMatchesManifest(download, manifest))
        return DownloadMismatch(true, manifest);
    // Once it is in place, the old launcher is gone: what cannot start here
    // would leave the player without one.
    if (!IsProgramForThisComputer(download))
        return ManifestRefusalResult(true, ManifestRefusal::NotForThisComputer);
    session.Close();

    if (!HandOver(download, launcherPath))
        return {LauncherError::UpdateProcessFailed, 0};
    // The splash goes with the process; the successor shows its own.
    ::ExitProcess(0);
}
