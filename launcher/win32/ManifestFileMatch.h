// Whether a file is the one a manifest names: its SHA-1 and, for a signed
// manifest, also its size and SHA-256 (a SHA-1 alone can be matched by a
// second file made on purpose).
#pragma once

#include "core/LauncherError.h"
#include "core/UpdateManifest.h"
#include "win32/HeldDownload.h"

#include <cstdint>
#include <optional>
#include <string>

// The installed file at path; a missing or unreadable file does not match.
bool FileMatchesManifest(const std::wstring& path, const UpdateManifest& manifest);

// A download, read through the handle it is held by, so the bytes checked
// are the bytes that will be put in place.
bool DownloadMatchesManifest(const HeldDownload& download, const UpdateManifest& manifest);

// The size a signed manifest names, which bounds its download (a longer body
// is cut off as it passes it); nothing for an unsigned manifest, whose
// download the kind's maximum bounds.
std::optional<std::uint64_t> SignedSizeLimit(const UpdateManifest& manifest);

// The code of a download that does not match: the step's checksum code for
// an unsigned manifest, its signed refusal for a signed one.
StepResult DownloadMismatch(bool launcherManifest, const UpdateManifest& manifest);

// The code of a download that did not arrive: the step's download code,
// except for a body that passed the size a signed manifest names, which does
// not match that manifest.
StepResult DownloadFailure(bool launcherManifest, const HeldDownload& download, const UpdateManifest& manifest);
