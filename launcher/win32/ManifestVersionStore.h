// The highest version of each signed manifest that a launcher on this
// computer accepted, so that an older signed manifest (a replay) is refused.
// Kept for the whole machine where only administrators write, under
// HKEY_LOCAL_MACHINE\SOFTWARE\Korvane\ManifestVersions, one REG_QWORD per
// manifest named by its full URL ("https://host/launcher/manifest.json"):
// the files it guards are shared by every Windows user, and two games on one
// computer may speak to update servers with the same paths. Earlier
// launchers kept it per Windows user, under HKEY_CURRENT_USER with the same
// key, named by the manifest's path alone; that value still counts until an
// administrator's launcher carries it over.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// The higher of the machine's value for origin + manifestPath and the
// per-user value of an earlier launcher for manifestPath; 0 when neither
// holds a REG_QWORD of 1 to 2^63-1.
std::int64_t AcceptedManifestVersion(const std::wstring& origin, const std::wstring& manifestPath);

// Raises the machine's value to the highest of version, its own and the
// per-user one; once the machine holds that, the per-user value is deleted.
// Without the rights to write the machine's value (an unelevated launcher)
// nothing changes, and nothing is reported: the recorded floor still
// refuses what lies below it. The launcher always uses RegCreateKeyExW;
// tests put in a refusal that Wine, which does not enforce the registry's
// rights, cannot give.
void RecordAcceptedManifestVersion(const std::wstring& origin, const std::wstring& manifestPath,
                                   std::int64_t version,
                                   decltype(&::RegCreateKeyExW) createMachineKey = &::RegCreateKeyExW);
