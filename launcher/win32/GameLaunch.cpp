// Stub update and game launch: one manifest named by the client host's code
// digest, a download beside VUVozero.dll that replaces it only once its
// digest is right, then CreateProcessW.
#include "win32/GameLaunch.h"

#include "common/win32/UniqueHandle.h"
#include "core/CommandLines.h"
#include "core/Sha1Hex.h"
#include "win32/FileDigests.h"
#include "win32/GameDiscovery.h"
#include "win32/HeldDownload.h"
#include "win32/HttpClient.h"
#include "win32/LoadableDownload.h"
#include "win32/ManifestFetch.h"
#include "win32/ManifestFileMatch.h"

namespace {

// ERROR_ELEVATION_REQUIRED; MinGW-w64's winerror.h does not define it.
constexpr DWORD kElevationRequired = 740;

// The session lives only as long as the library update. The game loads the
// library whenever it starts, also without the launcher, so it is replaced
// whole or not at all: downloaded beside it, checked, then moved over it.
StepResult UpdateClientLibrary(const std::wstring& origin, const GameTarget& target, const HttpTimeLimits& limits,
                               const TrustedKeys& keys)
{
    const std::wstring libraryPath = target.launcherFolder + L"\\VUVozero.dll";
    const std::wstring manifestPath =
        L"/stub/" + Sha1ToHex(Sha1OfCodeSection(target.clientHostPath)) + L"/manifest.json";

    HttpSession session(limits);
    UpdateManifest manifest;
    SignedManifestCheck refusal;
    switch (FetchManifest(session, origin, manifestPath, keys, manifest, refusal)) {
    case ManifestFetch::Read:
        break;
    case ManifestFetch::NotFetched:
        return {LauncherError::StubManifestFetchFailed, 0};
    case ManifestFetch::NotValid:
        return {LauncherError::StubManifestMissingSha1, 0};
    case ManifestFetch::Refused:
        return ManifestRefusalResult(false, refusal.refusal, refusal.members);
    }

    if (FileMatchesManifest(libraryPath, manifest)) {
        ::Sleep(300);
        return {};
    }
    std::wstring url;
    if (manifest.DownloadUrl(url) != UpdateManifest::Status::Ok)
        return {LauncherError::StubManifestMissingUrl, 0};

    // Removed on every failure below; the library itself is not touched
    // until the download has the announced digest.
    HeldDownload download;
    if (!download.Create(target.launcherFolder, L"VUV"))
        return {LauncherError::StubDownloadFailed, 0};
    if (!download.Receive(session, url, DownloadKind::ClientLibrary, SignedSizeLimit(manifest)))
        return DownloadFailure(false, download, manifest);
    if (!DownloadMatchesManifest(download, manifest))
        return DownloadMismatch(false, manifest);
    // The client host loads it: a library for another processor, or no
    // library at all, would only fail the game's start.
    if (!IsLibraryForProgram(download, target.clientHostPath))
        return ManifestRefusalResult(false, ManifestRefusal::NotForThisComputer);
    // Refused while the game holds the library open: a failed download as
    // far as the player is concerned, with the old library still in place.
    if (!download.PutInPlace(libraryPath))
        return {LauncherError::StubDownloadFailed, 0};
    return {};
}

// Returns only when Windows did not take the elevated restart.
StepResult RelaunchElevated(const std::wstring& forwardedArguments, const GameLaunchSystem& system)
{
    const std::wstring launcherPath = GetModulePath();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.lpVerb = L"runas";
    info.lpFile = launcherPath.c_str();
    info.lpParameters = forwardedArguments.empty() ? nullptr : forwardedArguments.c_str();
    info.nShow = SW_SHOWNORMAL;

    // The elevated launcher takes the single-instance mutex itself.
    ReleaseSingleInstance();
    if (system.shellExecuteEx(&info))
        ::ExitProcess(0);
    const DWORD error = ::GetLastError();
    if (error == ERROR_CANCELLED)
        return {LauncherError::ElevationRefused, 0};
    return {LauncherError::ShellExecuteFailed, error};
}

StepResult StartGame(const std::wstring& gamePath, const GameLaunchSystem& system)
{
    const std::wstring forwardedArguments = BuildForwardedArguments();
    std::wstring commandLine = BuildGameCommandLine(gamePath, forwardedArguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    UniqueProcessInformation process;
    // By its full path, named as the application too: Windows then searches
    // nowhere for it.
    if (system.createProcess(gamePath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                             nullptr, nullptr, &startup, process.put()))
        return {};

    const DWORD error = ::GetLastError();
    // An elevated launcher never asks again.
    if ((error != kElevationRequired && error != ERROR_ACCESS_DENIED) || system.isProcessElevated())
        return {LauncherError::CreateProcessFailed, error};
    return RelaunchElevated(forwardedArguments, system);
}

}  // namespace

StepResult UpdateAndLaunchGameFrom(const std::wstring& origin, const GameLaunchSystem& system,
                                   const HttpTimeLimits& limits, const TrustedKeys& keys)
{
    GameTarget target;
    if (const auto code = DiscoverGameTarget(target); code != LauncherError::Success)
        return {code, 0};
    if (const auto result = UpdateClientLibrary(origin, target, limits, keys); !result.ok())
        return result;
    return StartGame(target.gamePath, system);
}
