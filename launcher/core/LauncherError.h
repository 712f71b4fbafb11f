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
    // Refusals of a build with update keys: the manifest, its signature or
    // its download is not what the operator signed. Nothing was changed.
    LauncherUpdateNoSignature = 21,
    LauncherUpdateBadSignature = 22,
    LauncherUpdateManifestMalformed = 23,
    LauncherUpdateOlderThanInstalled = 24,
    LauncherUpdateExpired = 25,
    LauncherUpdateDownloadMismatch = 26,
    StubUpdateNoSignature = 27,
    StubUpdateBadSignature = 28,
    StubUpdateManifestMalformed = 29,
    StubUpdateOlderThanInstalled = 30,
    StubUpdateExpired = 31,
    StubUpdateDownloadMismatch = 32,
    // A signed manifest whose "path" names another manifest (or none): it was
    // signed for another file. Nothing was changed, no version recorded.
    LauncherUpdateSignedForAnotherFile = 33,
    StubUpdateSignedForAnotherFile = 34,
    // A download, keyed build or not, that Windows would not load here: not a
    // program for this computer's processor (the launcher), not a library for
    // the client host's (the client library). Nothing was changed.
    LauncherUpdateNotForThisComputer = 35,
    StubUpdateNotForThisComputer = 36,
};

// What a step hands back: the code and, for ShellExecuteFailed and
// CreateProcessFailed, the system error read right after the failed call;
// for the two Expired codes, the day of the expiry (days since 1970-01-01).
struct StepResult {
    LauncherError code = LauncherError::Success;
    std::uint32_t systemError = 0;

    bool ok() const { return code == LauncherError::Success; }
};

// The message for a code; for codes 19 and 20 systemError, in unsigned
// decimal, follows their "Error="; for 25 and 31 it is the expiry's day,
// shown as YYYY-MM-DD. Codes outside 0..36 give "An unknown error occurred."
std::wstring LauncherErrorMessage(LauncherError code, std::uint32_t systemError = 0);
