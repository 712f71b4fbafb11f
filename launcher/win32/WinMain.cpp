// Wexmoor's entry point: one instance, splash, the terms once per Windows
// user, self-update, then the client library update and the game start.
#include "common/CryptoStartup.h"
#include "common/win32/UniqueHandle.h"
#include "core/LauncherError.h"
#include "win32/GameLaunch.h"
#include "win32/ProcessUtils.h"
#include "win32/SelfUpdate.h"
#include "win32/UiThread.h"

#include <windows.h>

namespace {

constexpr wchar_t kTermsKey[] = L"SOFTWARE\\Korvane";
constexpr wchar_t kTermsValue[] = L"EULA";
constexpr wchar_t kLauncherTitle[] = L"Korvane Launcher";
constexpr wchar_t kLauncherUpdateTitle[] = L"Launcher Update Error";
constexpr wchar_t kGameUpdateTitle[] = L"Game Update Error";
// No step defines a code for an exception that escaped it; a code outside
// the message table shows "An unknown error occurred." under the step's usual
// title.
constexpr LauncherError kUnexpectedFailure = static_cast<LauncherError>(0xFFFFFFFFu);

// Any data of at most 4 bytes that reads as the little-endian number 1 counts,
// whatever its registry type; anything else, or no key, asks again.
bool TermsAccepted()
{
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kTermsKey, 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    const UniqueRegKey key(opened);
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LSTATUS status =
        ::RegQueryValueExW(key.get(), kTermsValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    return status == ERROR_SUCCESS && value == 1;
}

// A failure here only means the user is asked again next time.
void StoreTermsAcceptance()
{
    HKEY created = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kTermsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &created, nullptr) !=
        ERROR_SUCCESS)
        return;
    const UniqueRegKey key(created);
    const DWORD accepted = 1;
    ::RegSetValueExW(key.get(), kTermsValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&accepted),
                     sizeof(accepted));
}

// Steps report failures as codes; one that throws all the same is reported
// under its own title rather than taking the process down.
StepResult RunStep(StepResult (*step)())
{
    try {
        return step();
    } catch (...) {
        return StepResult{kUnexpectedFailure, 0};
    }
}

// The one place a failure becomes the user's message box. The splash is gone
// before the box comes up, so it never covers it.
int EndWithError(const wchar_t* title, const StepResult& failure)
{
    CloseSplash();
    const std::wstring message = LauncherErrorMessage(failure.code, failure.systemError);
    ::MessageBoxW(nullptr, message.c_str(), title, MB_OK | MB_ICONERROR);
    ReleaseSingleInstance();
    return 1;
}

int RunLauncher()
{
    // Before anything else uses OpenSSL: it then never looks for a
    // configuration file. Should it fail, no signature verifies, so a build
    // with update keys refuses every manifest rather than trusting one.
    startCryptoWithoutConfiguration();
    // OpenSSL imports CRYPT32 late, from the system folder. Wine's WinHTTP
    // also loads it by name during an HTTPS request, and takes a copy from
    // the program's folder despite the narrowed search; with the system
    // folder's copy loaded first, there is no other to find.
    ::LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!AcquireSingleInstance()) {
        ::MessageBoxW(nullptr, L"Another instance is already running", kLauncherTitle, MB_OK | MB_ICONINFORMATION);
        return 1;
    }
    StartUiThread();

    if (!TermsAccepted()) {
        HideSplash();
        if (!AskTermsAcceptance()) {
            ReleaseSingleInstance();
            return 1;
        }
        StoreTermsAcceptance();
        ShowSplash();
    }

    const StepResult update = RunStep(UpdateLauncher);
    if (!update.ok())
        return EndWithError(kLauncherUpdateTitle, update);

    const StepResult game = RunStep(UpdateAndLaunchGame);
    if (!game.ok())
        return EndWithError(kGameUpdateTitle, game);

    ReleaseSingleInstance();
    return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    // Outside the steps only allocation can throw; the run then ends as a
    // failed one, with a box and exit code 1, never with an unhandled
    // exception.
    try {
        return RunLauncher();
    } catch (...) {
        try {
            return EndWithError(kLauncherTitle, StepResult{kUnexpectedFailure, 0});
        } catch (...) {
            return 1;
        }
    }
}
