// The rollback floor of the signed manifests, per Windows user.
#include "win32/ManifestVersionStore.h"

#include "common/win32/UniqueHandle.h"

#include <windows.h>

namespace {

constexpr wchar_t kVersionsKey[] = L"SOFTWARE\\Korvane\\ManifestVersions";

}  // namespace

std::int64_t AcceptedManifestVersion(const std::wstring& manifestPath)
{
    UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kVersionsKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return 0;
    DWORD type = 0;
    std::int64_t version = 0;
    DWORD size = sizeof version;
    if (::RegQueryValueExW(key.get(), manifestPath.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&version),
                           &size) != ERROR_SUCCESS ||
        type != REG_QWORD || size != sizeof version || version < 1)
        return 0;
    return version;
}

void RecordAcceptedManifestVersion(const std::wstring& manifestPath, std::int64_t version)
{
    if (version <= AcceptedManifestVersion(manifestPath))
        return;
    UniqueRegKey key;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, kVersionsKey, 0, nullptr, 0, KEY_WRITE, nullptr, key.put(),
                          nullptr) != ERROR_SUCCESS)
        return;
    ::RegSetValueExW(key.get(), manifestPath.c_str(), 0, REG_QWORD, reinterpret_cast<const BYTE*>(&version),
                     sizeof version);
}
