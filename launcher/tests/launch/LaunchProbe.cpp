// A launcher stand-in for the tests of the three update-and-launch steps. The
// tests copy it under a launcher name ("torvessa_KV.exe") and run it; its own
// arguments are the launcher's (they get forwarded), so environment
// variables steer it:
//   KORVANE_PROBE_STEP     discover | game | launcher
//   KORVANE_PROBE_ORIGIN   the update server origin for the step
//   KORVANE_PROBE_REPORT   receives "key=value" lines when the step returns
//   KORVANE_PROBE_RECEIVE_MS, KORVANE_PROBE_TEXT_TOTAL_MS, KORVANE_PROBE_FILE_TOTAL_MS
//                          shorter time limits for the step's requests
//   KORVANE_PROBE_KEYS     update keys as the build setting holds them
//                          (unset: an unkeyed launcher)
// Stand-ins for what Wine cannot stage, game step only:
//   KORVANE_PROBE_START_ERROR=N      the first game start fails with error N;
//                                    the variable is consumed, so an elevated
//                                    restart starts the game for real
//   KORVANE_PROBE_UNELEVATED=1       the process reports itself not elevated
//   KORVANE_PROBE_ELEVATION_ERROR=N  the elevation request fails with N (1223:
//                                    the user declined) instead of running
//   KORVANE_PROBE_ELEVATION_LOG=P    each elevation request is recorded in P
// Exit code: 0 only when the step ended the process itself, else 100 + code.
#include "common/CryptoStartup.h"
#include "common/win32/UniqueHandle.h"
#include "RecordFile.h"
#include "support/EnvironmentVariables.h"
#include "win32/GameDiscovery.h"
#include "win32/GameLaunch.h"
#include "win32/ProcessUtils.h"
#include "win32/SelfUpdate.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

DWORD NumberVariable(const wchar_t* name)
{
    return static_cast<DWORD>(std::wcstoul(EnvironmentVariable(name).c_str(), nullptr, 10));
}

bool LauncherMutexExists()
{
    UniqueKernelHandle mutex(::OpenMutexW(SYNCHRONIZE, FALSE, L"KorvaneLauncherMutex"));
    return static_cast<bool>(mutex);
}

BOOL WINAPI FailingFirstStart(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                              LPSECURITY_ATTRIBUTES threadAttributes, BOOL inherit, DWORD flags, LPVOID environment,
                              LPCWSTR folder, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info)
{
    const DWORD error = NumberVariable(L"KORVANE_PROBE_START_ERROR");
    if (error != 0) {
        ::SetEnvironmentVariableW(L"KORVANE_PROBE_START_ERROR", nullptr);
        ::SetLastError(error);
        return FALSE;
    }
    return ::CreateProcessW(application, commandLine, processAttributes, threadAttributes, inherit, flags,
                            environment, folder, startup, info);
}

bool Unelevated()
{
    return false;
}

// Records the request, then either refuses it like a declined prompt or lets
// Wine run it (Wine has no prompt and starts the program at once).
BOOL WINAPI RecordedElevation(SHELLEXECUTEINFOW* info)
{
    RecordWriter log;
    log.add("verb", info->lpVerb ? info->lpVerb : L"(null)");
    log.add("file", info->lpFile ? info->lpFile : L"(null)");
    log.add("parameters", info->lpParameters ? info->lpParameters : L"(null)");
    log.add("show", std::to_wstring(info->nShow));
    log.add("mask", std::to_wstring(info->fMask));
    log.add("mutexHeld", LauncherMutexExists() ? L"1" : L"0");
    log.writeTo(EnvironmentVariable(L"KORVANE_PROBE_ELEVATION_LOG"));

    if (const DWORD error = NumberVariable(L"KORVANE_PROBE_ELEVATION_ERROR"); error != 0) {
        ::SetLastError(error);
        return FALSE;
    }
    return ::ShellExecuteExW(info);
}

HttpTimeLimits ProbeTimeLimits()
{
    HttpTimeLimits limits;
    if (const DWORD receive = NumberVariable(L"KORVANE_PROBE_RECEIVE_MS"); receive != 0)
        limits.receiveMs = receive;
    if (const DWORD total = NumberVariable(L"KORVANE_PROBE_TEXT_TOTAL_MS"); total != 0)
        limits.textTotalMs = total;
    if (const DWORD total = NumberVariable(L"KORVANE_PROBE_FILE_TOTAL_MS"); total != 0)
        limits.fileTotalMs = total;
    return limits;
}

TrustedKeys ProbeKeys()
{
    const std::wstring keys = EnvironmentVariable(L"KORVANE_PROBE_KEYS");
    return trustedKeysFromSetting(std::string(keys.begin(), keys.end()));
}

GameLaunchSystem ProbeSystem()
{
    GameLaunchSystem system;
    if (!EnvironmentVariable(L"KORVANE_PROBE_START_ERROR").empty())
        system.createProcess = &FailingFirstStart;
    if (EnvironmentVariable(L"KORVANE_PROBE_UNELEVATED") == L"1")
        system.isProcessElevated = &Unelevated;
    if (!EnvironmentVariable(L"KORVANE_PROBE_ELEVATION_LOG").empty())
        system.shellExecuteEx = &RecordedElevation;
    return system;
}

}  // namespace

int main()
{
    startCryptoWithoutConfiguration();
    const std::wstring step = EnvironmentVariable(L"KORVANE_PROBE_STEP");
    const std::wstring origin = EnvironmentVariable(L"KORVANE_PROBE_ORIGIN");
    RecordWriter report;
    report.add("acquired", AcquireSingleInstance() ? L"1" : L"0");

    const ULONGLONG started = ::GetTickCount64();
    StepResult result;
    if (step == L"discover") {
        GameTarget target;
        result.code = DiscoverGameTarget(target);
        report.add("gamePath", target.gamePath);
        report.add("launcherFolder", target.launcherFolder);
        report.add("clientHostPath", target.clientHostPath);
    } else if (step == L"game") {
        result = UpdateAndLaunchGameFrom(origin, ProbeSystem(), ProbeTimeLimits(), ProbeKeys());
    } else if (step == L"launcher") {
        result = UpdateLauncherFrom(origin, ProbeTimeLimits(), ProbeKeys());
    } else {
        return 2;
    }
    report.add("elapsedMs", std::to_wstring(::GetTickCount64() - started));
    report.add("code", std::to_wstring(static_cast<unsigned>(result.code)));
    report.add("systemError", std::to_wstring(result.systemError));
    report.add("mutexHeld", LauncherMutexExists() ? L"1" : L"0");
    ReleaseSingleInstance();
    report.writeTo(EnvironmentVariable(L"KORVANE_PROBE_REPORT"));
    return 100 + static_cast<int>(result.code);
}
