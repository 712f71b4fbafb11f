// The rollback floor of the signed manifests in the Wine prefix's own
// registry: kept for the machine and named by the manifest's URL, the
// per-user floor of earlier launchers counted and carried over once, and a
// launcher that cannot write the machine's key (an unelevated one: Wine does
// not enforce the registry's rights, so a stand-in refuses the key).
#include "common/win32/UniqueHandle.h"
#include "win32/ManifestVersionStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

constexpr wchar_t kKey[] = L"SOFTWARE\\Korvane\\ManifestVersions";
constexpr wchar_t kOrigin[] = L"https://update.korvane.example";
constexpr wchar_t kPath[] = L"/launcher/manifest.json";
constexpr wchar_t kUrl[] = L"https://update.korvane.example/launcher/manifest.json";

void ForgetAll()
{
    for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        ::RegDeleteTreeW(root, kKey);
}

void WriteValue(HKEY root, const std::wstring& name, DWORD type, const void* data, DWORD size)
{
    UniqueRegKey key;
    ASSERT_EQ(::RegCreateKeyExW(root, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(key.get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
}

void WriteVersion(HKEY root, const std::wstring& name, std::int64_t version)
{
    WriteValue(root, name, REG_QWORD, &version, sizeof version);
}

// The REG_QWORD under the name; nothing when there is none.
std::optional<std::int64_t> StoredVersion(HKEY root, const std::wstring& name)
{
    UniqueRegKey key;
    if (::RegOpenKeyExW(root, kKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    std::int64_t version = 0;
    DWORD type = 0;
    DWORD size = sizeof version;
    if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&version), &size) !=
            ERROR_SUCCESS ||
        type != REG_QWORD)
        return std::nullopt;
    return version;
}

LONG WINAPI RefusedAsUnelevated(HKEY, LPCWSTR, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY, LPDWORD)
{
    return ERROR_ACCESS_DENIED;
}

TEST(ManifestVersionStore, KeepsTheFloorForTheMachineAndCarriesThePerUserOneOver)
{
    struct Case {
        const char* name;
        std::optional<std::int64_t> machineBefore;
        std::optional<std::int64_t> userBefore;  // an earlier launcher's
        std::int64_t accepted;
        bool machineWritable;
        std::int64_t floorBefore;
        std::optional<std::int64_t> machineAfter;
        std::optional<std::int64_t> userAfter;
    };
    const Case cases[] = {
        {"first acceptance", {}, {}, 5, true, 0, 5, {}},
        {"a lower version keeps the floor", 7, {}, 5, true, 7, 7, {}},
        {"a higher version raises it", 7, {}, 9, true, 7, 9, {}},
        {"the per-user floor counts and is carried over", {}, 9, 5, true, 9, 9, {}},
        {"carried over under a higher version", 4, 9, 12, true, 9, 12, {}},
        {"a lower per-user floor is only deleted", 10, 3, 5, true, 10, 10, {}},
        {"unelevated: the per-user floor stays and counts", {}, 9, 12, false, 9, {}, 9},
        {"unelevated: nothing recorded, nothing fails", {}, {}, 5, false, 0, {}, {}},
        {"unelevated, the machine's floor already higher", 10, 3, 5, false, 10, 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetAll();
        if (c.machineBefore)
            WriteVersion(HKEY_LOCAL_MACHINE, kUrl, *c.machineBefore);
        if (c.userBefore)
            WriteVersion(HKEY_CURRENT_USER, kPath, *c.userBefore);
        EXPECT_EQ(AcceptedManifestVersion(kOrigin, kPath), c.floorBefore);

        if (c.machineWritable)
            RecordAcceptedManifestVersion(kOrigin, kPath, c.accepted);
        else
            RecordAcceptedManifestVersion(kOrigin, kPath, c.accepted, &RefusedAsUnelevated);
        EXPECT_EQ(StoredVersion(HKEY_LOCAL_MACHINE, kUrl), c.machineAfter);
        EXPECT_EQ(StoredVersion(HKEY_CURRENT_USER, kPath), c.userAfter);
        EXPECT_EQ(AcceptedManifestVersion(kOrigin, kPath),
                  std::max(c.machineAfter.value_or(0), c.userAfter.value_or(0)));
    }
    ForgetAll();
}

// Two games' launchers that speak to different update servers with the same
// paths keep floors of their own; a value of another form counts as none and
// is replaced.
TEST(ManifestVersionStore, EachUpdateServerHasItsOwnFloor)
{
    ForgetAll();
    const std::wstring otherOrigin = L"https://updates.other-game.example:8443";
    RecordAcceptedManifestVersion(kOrigin, kPath, 8);
    EXPECT_EQ(AcceptedManifestVersion(otherOrigin, kPath), 0);
    RecordAcceptedManifestVersion(otherOrigin, kPath, 3);
    EXPECT_EQ(AcceptedManifestVersion(otherOrigin, kPath), 3);
    EXPECT_EQ(AcceptedManifestVersion(kOrigin, kPath), 8);
    EXPECT_EQ(StoredVersion(HKEY_LOCAL_MACHINE, otherOrigin + kPath), 3);

    const wchar_t text[] = L"99";
    WriteValue(HKEY_LOCAL_MACHINE, kUrl, REG_SZ, text, sizeof text);
    const DWORD small = 99;
    WriteValue(HKEY_CURRENT_USER, kPath, REG_DWORD, &small, sizeof small);
    EXPECT_EQ(AcceptedManifestVersion(kOrigin, kPath), 0);
    RecordAcceptedManifestVersion(kOrigin, kPath, 2);
    EXPECT_EQ(StoredVersion(HKEY_LOCAL_MACHINE, kUrl), 2);
    ForgetAll();
}

}  // namespace
