// Launcher self-update: download the successor into a KVL temporary file,
// check its digest, then let a hidden cmd.exe replace and restart us.
#include "win32/SelfUpdate.h"

#include "core/CommandLines.h"
#include "core/UpdateManifest.h"
#include "win32/FileDigests.h"
#include "win32/HttpClient.h"
#include "win32/ProcessUtils.h"
#include "win32/UniqueHandle.h"

#include <windows.h>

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

// Starts the updater command; false when it could not be started.
bool StartUpdater(const std::wstring& tempFilePath, const std::wstring& launcherPath)
{
    const std::wstring interpreter = SystemCommandInterpreter();
    if (interpreter.empty())
        return false;
    std::wstring commandLine =
        BuildUpdaterCommandLine(interpreter, tempFilePath, launcherPath, BuildForwardedArguments());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    UniqueProcessInformation process;
    return ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                            nullptr, &startup, process.put()) != 0;
}

}  // namespace

StepResult UpdateLauncherFrom(const std::wstring& origin)
{
    HttpSession session;
    std::string body;
    if (!HttpGetText(session, origin + L"/launcher/manifest.json", body))
        return {LauncherError::LauncherManifestFetchFailed, 0};
    UpdateManifest manifest;
    if (UpdateManifest::Read(body, manifest) != UpdateManifest::Status::Ok)
        return {LauncherError::LauncherManifestMissingSha1, 0};

    // An unreadable launcher digests as zeros, so it is simply replaced.
    const std::wstring launcherPath = GetModulePath();
    if (Sha1OfFile(launcherPath) == manifest.ExpectedSha1())
        return {};
    std::wstring url;
    if (manifest.DownloadUrl(url) != UpdateManifest::Status::Ok)
        return {LauncherError::LauncherManifestMissingUrl, 0};

    wchar_t tempFolder[MAX_PATH];
    const DWORD tempFolderLength = ::GetTempPathW(MAX_PATH, tempFolder);
    if (tempFolderLength == 0 || tempFolderLength > MAX_PATH)
        return {LauncherError::TempPathFailed, 0};
    wchar_t tempFile[MAX_PATH];
    if (::GetTempFileNameW(tempFolder, L"KVL", 0, tempFile) == 0)
        return {LauncherError::TempFileFailed, 0};

    // What a failed download leaves behind is the HTTP client's business.
    if (!HttpGetFile(session, url, tempFile))
        return {LauncherError::LauncherDownloadFailed, 0};
    if (Sha1OfFile(tempFile) != manifest.ExpectedSha1()) {
        ::DeleteFileW(tempFile);
        return {LauncherError::LauncherChecksumMismatch, 0};
    }

    if (StartUpdater(tempFile, launcherPath)) {
        // The updater waits two seconds for this file to be free; the splash,
        // the mutex and the session go with the process.
        ::ExitProcess(0);
    }
    ::DeleteFileW(tempFile);
    return {LauncherError::UpdateProcessFailed, 0};
}
