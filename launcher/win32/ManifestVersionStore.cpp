// The rollback floor of the signed manifests, machine-wide, with the
// per-user floor of earlier launchers carried over once.
#include "win32/ManifestVersionStore.h"

#include "common/win32/UniqueHandle.h"

#include <algorithm>

namespace {

constexpr wchar_t kVersionsKey[] = L"SOFTWARE\\Korvane\\ManifestVersions";
// The 64-bit view of the machine's key whatever this build is, so that
// every launcher on the computer reads the same floor.
constexpr REGSAM kMachineView = KEY_WOW64_64KEY;

// 0 when the key or value is missing or not a REG_QWORD of 1 to 2^63-1.
std::int64_t ReadVersion(HKEY root, REGSAM view, const std::wstring& name)
{
    UniqueRegKey key;
    if (::RegOpenKeyExW(root, kVersionsKey, 0, KEY_READ | view, key.put()) != ERROR_SUCCESS)
        return 0;
    DWORD type = 0;
    std::int64_t version = 0;
    DWORD size = sizeof version;
    if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&version), &size) !=
            ERROR_SUCCESS ||
        type != REG_QWORD || size != sizeof version || version < 1)
        return 0;
    return version;
}

bool WriteMachineVersion(const std::wstring& name, std::int64_t version,
                         decltype(&::RegCreateKeyExW) createMachineKey)
{
    UniqueRegKey key;
    return createMachineKey(HKEY_LOCAL_MACHINE, kVersionsKey, 0, nullptr, 0, KEY_SET_VALUE | kMachineView, nullptr,
                            key.put(), nullptr) == ERROR_SUCCESS &&
           ::RegSetValueExW(key.get(), name.c_str(), 0, REG_QWORD, reinterpret_cast<const BYTE*>(&version),
                            sizeof version) == ERROR_SUCCESS;
}

// Nothing to do when there is none.
void DeleteUserValue(const std::wstring& manifestPath)
{
    UniqueRegKey key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kVersionsKey, 0, KEY_SET_VALUE, key.put()) == ERROR_SUCCESS)
        ::RegDeleteValueW(key.get(), manifestPath.c_str());
}

}  // namespace

std::int64_t AcceptedManifestVersion(const std::wstring& origin, const std::wstring& manifestPath)
{
    return std::max(ReadVersion(HKEY_LOCAL_MACHINE, kMachineView, origin + manifestPath),
                    ReadVersion(HKEY_CURRENT_USER, 0, manifestPath));
}

void RecordAcceptedManifestVersion(const std::wstring& origin, const std::wstring& manifestPath,
                                   std::int64_t version, decltype(&::RegCreateKeyExW) createMachineKey)
{
    const std::wstring name = origin + manifestPath;
    const std::int64_t machine = ReadVersion(HKEY_LOCAL_MACHINE, kMachineView, name);
    const std::int64_t highest = std::max({version, machine, ReadVersion(HKEY_CURRENT_USER, 0, manifestPath)});
    if (highest > machine && !WriteMachineVersion(name, highest, createMachineKey))
        return;
    // The machine's value now covers the per-user one, which the player
    // could delete at will: it has done its part.
    DeleteUserValue(manifestPath);
}
