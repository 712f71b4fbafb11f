// Stub update and game launch: one manifest named by the client host's code
// digest, a download straight onto VUVozero.dll, then CreateProcessW.
#include "win32/GameLaunch.h"

#include "core/CommandLines.h"
#include "core/Sha1Hex.h"
#include "core/UpdateManifest.h"
#include "win32/FileDigests.h"
#include "win32/GameDiscovery.h"
#include "win32/HttpClient.h"
#include "win32/UniqueHandle.h"

namespace {

// ERROR_ELEVATION_REQUIRED; MinGW-w64's winerror.h does not define it.
constexpr DWORD kElevationRequired = 740;

// The session lives only as long as the library update.
LauncherError UpdateClientLibrary(const std::wstring& origin, const GameTarget& target)
{
    const std::wstring libraryPath = target.launcherFolder + L"\\VUVozero.dll";
    const std::wstring manifestUrl =
        origin + L"/stub/" + Sha1ToHex(Sha1OfCodeSection(target.clientHostPath)) + L"/manifest.json";

    HttpSession session;
    std::string body;
    if (!HttpGetText(session, manifestUrl, body))
        return LauncherError::StubManifestFetchFailed;
    UpdateManifest manifest;
    if (UpdateManifest::Read(body, manifest) != UpdateManifest::Status::Ok)
        return LauncherError::StubManifestMissingSha1;

    if (Sha1OfFile(libraryPath) == manifest.ExpectedSha1()) {
        ::Sleep(300);
        return LauncherError::Success;
    }
    std::wstring url;
    if (manifest.DownloadUrl(url) != UpdateManifest::Status::Ok)
        return LauncherError::StubManifestMissingUrl;
    if (!HttpGetFile(session, url, libraryPath))
        return LauncherError::StubDownloadFailed;
    // A wrong file stays: its digest still differs, so the next run fetches again.
    if (Sha1OfFile(libraryPath) != manifest.ExpectedSha1())
        return LauncherError::StubChecksumMismatch;
    return LauncherError::Success;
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
    if (system.createProcess(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                             nullptr, &startup, process.put()))
        return {};

    const DWORD error = ::GetLastError();
    // An elevated launcher never asks again.
    if ((error != kElevationRequired && error != ERROR_ACCESS_DENIED) || system.isProcessElevated())
        return {LauncherError::CreateProcessFailed, error};
    return RelaunchElevated(forwardedArguments, system);
}

}  // namespace

StepResult UpdateAndLaunchGameFrom(const std::wstring& origin, const GameLaunchSystem& system)
{
    GameTarget target;
    if (const auto code = DiscoverGameTarget(target); code != LauncherError::Success)
        return {code, 0};
    if (const auto code = UpdateClientLibrary(origin, target); code != LauncherError::Success)
        return {code, 0};
    return StartGame(target.gamePath, system);
}
