// The launcher's self-update: compare its own digest with the launcher
// manifest and, when they differ, put the verified successor in its own
// place and start it.
#pragma once

#include "core/LauncherError.h"
#include "win32/HttpClient.h"
#include "win32/ManifestSignature.h"

#include <string>

// Success when the launcher is current; 1-8 or a refusal of the launcher
// manifest or its download (21-26, 33, 35) on failure. Does not return after
// starting its successor: the process ends with exit code 0.
StepResult UpdateLauncher();

// The same against another update server origin ("https://host[:port]"),
// with other time limits for its requests and other update keys.
StepResult UpdateLauncherFrom(const std::wstring& origin, const HttpTimeLimits& limits = HttpTimeLimits{},
                              const TrustedKeys& keys = TrustedKeys{});
