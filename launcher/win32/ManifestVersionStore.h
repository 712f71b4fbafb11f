// The highest version of each signed manifest that this Windows user's
// launcher accepted, so that an older signed manifest (a replay) is refused.
// Kept in the registry beside the terms acceptance, under
// HKEY_CURRENT_USER\SOFTWARE\Korvane\ManifestVersions, one REG_QWORD per
// manifest path ("/launcher/manifest.json", "/stub/<digest>/manifest.json").
#pragma once

#include <cstdint>
#include <string>

// 0 when none was accepted yet, or the value is missing or not a REG_QWORD
// of 1 to 2^63-1.
std::int64_t AcceptedManifestVersion(const std::wstring& manifestPath);

// Raises the stored version to version; a lower or equal one is left as it
// is. A failure to store only means a replay of this version range is not
// refused next time, so it is not reported.
void RecordAcceptedManifestVersion(const std::wstring& manifestPath, std::int64_t version);
