// The game step: bring VUVozero.dll up to the stub manifest's digest, then
// start the game, or restart the launcher elevated when Windows asks for it.
#pragma once

#include "core/LauncherError.h"
#include "win32/HttpClient.h"
#include "win32/ManifestSignature.h"
#include "win32/ProcessUtils.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

// The platform calls whose refusals Wine cannot stage (a start refused for
// lack of rights, an unelevated process, the elevation prompt). The launcher
// only ever uses the defaults; test programs put their own in.
struct GameLaunchSystem {
    decltype(&::CreateProcessW) createProcess = &::CreateProcessW;
    bool (*isProcessElevated)() = &IsProcessElevated;
    decltype(&::ShellExecuteExW) shellExecuteEx = &::ShellExecuteExW;
};

// Success once the game was started; 9-16, 18-20 or a refusal of the stub
// manifest or its download (27-32, 34, 36) otherwise, with the system error
// for 19 and 20. Does not return after handing an elevated restart to
// Windows: the process ends with exit code 0.
StepResult UpdateAndLaunchGame();

// The same against another update server origin ("https://host[:port]"),
// with other time limits for its requests and other update keys.
StepResult UpdateAndLaunchGameFrom(const std::wstring& origin, const GameLaunchSystem& system = {},
                                   const HttpTimeLimits& limits = HttpTimeLimits{},
                                   const TrustedKeys& keys = TrustedKeys{});
