// Whether a file on disk is the one a manifest names: its SHA-1 and, for a
// signed manifest, also its size and SHA-256 (a SHA-1 alone can be matched
// by a second file made on purpose).
#pragma once

#include "core/LauncherError.h"
#include "core/UpdateManifest.h"

#include <string>

// A missing or unreadable file does not match.
bool FileMatchesManifest(const std::wstring& path, const UpdateManifest& manifest);

// The code of a download that does not match: the step's checksum code for
// an unsigned manifest, its signed refusal for a signed one.
StepResult DownloadMismatch(bool launcherManifest, const UpdateManifest& manifest);
