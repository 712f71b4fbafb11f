// Result codes of the launcher's steps and the texts its message boxes show.
#pragma once

#include <cstdint>
#include <string>

enum class LauncherError : std::uint32_t {
    Success = 0,
    LauncherManifestFetchFailed = 1,
    LauncherManifestMissingSha1 = 2,
    LauncherManifestMissingUrl = 3,
    TempPathFailed = 4,
    TempFileFailed = 5,
    LauncherDownloadFailed = 6,
    LauncherChecksumMismatch = 7,
    UpdateProcessFailed = 8,
    InvalidExecutableName = 9,
    TargetNotFound = 10,
    NoValidTarget = 11,
    StubManifestFetchFailed = 12,
    StubManifestMissingSha1 = 13,
    StubManifestMissingUrl = 14,
    StubDownloadFailed = 15,
    StubChecksumMismatch = 16,
    GameLaunchFailed = 17,
    ElevationRefused = 18,
    ShellExecuteFailed = 19,
    CreateProcessFailed = 20,
};

// What a step hands back: the code and, for ShellExecuteFailed and
// CreateProcessFailed, the system error read right after the failed call.
struct StepResult {
    LauncherError code = LauncherError::Success;
    std::uint32_t systemError = 0;

    bool ok() const { return code == LauncherError::Success; }
};

// The message for a code; for codes 19 and 20 systemError, in unsigned
// decimal, follows their "Error=".
// Codes outside 0..20 give "An unknown error occurred."
std::wstring LauncherErrorMessage(LauncherError code, std::uint32_t systemError = 0);
