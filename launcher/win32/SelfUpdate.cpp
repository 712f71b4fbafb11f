// Launcher self-update: download the successor into a KVL temporary file,
// check its digest, then let a hidden cmd.exe replace and restart us.
#include "win32/SelfUpdate.h"

#include "core/CommandLines.h"
#include "win32/FileDigests.h"
#include "win32/HttpClient.h"
#include "win32/ManifestFetch.h"
#include "win32/ManifestFileMatch.h"
#include "win32/ProcessUtils.h"
#include "win32/TemporaryFile.h"
#include "win32/UniqueHandle.h"

#include <windows.h>

#include <optional>

namespace {

// The interpreter by its full system path: a bare "cmd.exe" would be looked
// up in the current folder first, where anyone could have planted one.
std::wstring SystemCommandInterpreter()
{
    wchar_t folder[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    return std::wstring(folder, length) + L"\\cmd.exe";
}

// Starts the updater command; false when it could not be started, also when
// the interpreter could not carry its parts intact (an argument with a line
// break, a path with a percent sign): then no new launcher could be started
// with the same arguments, so none is started at all.
bool StartUpdater(const std::wstring& tempFilePath, const std::wstring& launcherPath)
{
    const std::wstring interpreter = SystemCommandInterpreter();
    if (interpreter.empty())
        return false;
    std::optional<std::wstring> commandLine =
        BuildUpdaterCommandLine(interpreter, tempFilePath, launcherPath, BuildForwardedArguments());
    if (!commandLine)
        return false;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    UniqueProcessInformation process;
    return ::CreateProcessW(nullptr, commandLine->data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                            nullptr, &startup, process.put()) != 0;
}

}  // namespace

StepResult UpdateLauncherFrom(const std::wstring& origin, const HttpTimeLimits& limits, const UpdateKeys& keys)
{
    HttpSession session(limits);
    UpdateManifest manifest;
    SignedManifestCheck refusal;
    switch (FetchManifest(session, origin + L"/launcher/manifest.json", keys, manifest, refusal)) {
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
    const std::wstring launcherPath = GetModulePath();
    if (FileMatchesManifest(launcherPath, manifest))
        return {};
    std::wstring url;
    if (manifest.DownloadUrl(url) != UpdateManifest::Status::Ok)
        return {LauncherError::LauncherManifestMissingUrl, 0};

    wchar_t tempFolder[MAX_PATH];
    const DWORD tempFolderLength = ::GetTempPathW(MAX_PATH, tempFolder);
    if (tempFolderLength == 0 || tempFolderLength > MAX_PATH)
        return {LauncherError::TempPathFailed, 0};
    // Removed on every return below; only the updater command takes it over.
    TemporaryFile download;
    if (!download.Create(tempFolder, L"KVL"))
        return {LauncherError::TempFileFailed, 0};

    if (!HttpGetFile(session, url, download.path()))
        return {LauncherError::LauncherDownloadFailed, 0};
    if (!FileMatchesManifest(download.path(), manifest))
        return DownloadMismatch(true, manifest);

    if (StartUpdater(download.path(), launcherPath)) {
        // The updater waits two seconds for this file to be free, copies the
        // download over it and deletes the download; the splash, the mutex
        // and the session go with the process.
        download.Keep();
        ::ExitProcess(0);
    }
    return {LauncherError::UpdateProcessFailed, 0};
}
