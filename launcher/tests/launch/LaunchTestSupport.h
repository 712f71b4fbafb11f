// Shared pieces of the launch tests: the helper programs and fixtures built
// beside the test binary, and running the launcher probe under a launcher
// name with its environment and working directory.
#pragma once

#include "RecordFile.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A file built beside the test binary, e.g. L"launch_probe.exe" or L"fixtures\\sole64.exe".
std::wstring BuiltFile(const std::wstring& name);

// A fresh folder named after the running test ("Suite-Name").
std::wstring FreshFolderForThisTest();

// Copies a file, creating the target's folders. Fails the test if it cannot.
void CopyInto(const std::wstring& from, const std::wstring& to);
void WriteText(const std::wstring& path, const std::string& bytes);
std::string ReadBytes(const std::wstring& path);

using Environment = std::vector<std::pair<std::wstring, std::wstring>>;

struct ProbeRun {
    DWORD exitCode = 0xFFFFFFFF;
    Record report;  // empty when the step did not return
};

// Runs launcherPath (a copy of the probe) with the given argument text,
// extra environment variables and working directory; waits for it.
ProbeRun RunProbe(const std::wstring& launcherPath, const std::wstring& arguments, const Environment& environment,
                  const std::wstring& workingDirectory);

// Waits until no process runs the program file any more (it can then be
// opened for writing); false after timeoutMs.
bool WaitUntilNotRunning(const std::wstring& program, unsigned timeoutMs);

// The names of the files matching pattern in folder (e.g. L"KVL*.tmp").
std::vector<std::wstring> FilesMatching(const std::wstring& folder, const std::wstring& pattern);

// ASCII text (digests in hex, URLs) as the JSON manifests carry it.
std::string Ascii(const std::wstring& text);

// The SHA-1 of bytes in 40 lower-case hexadecimal digits.
std::string Sha1HexOfBytes(const std::string& bytes);

// The members a signed manifest adds, as JSON text to put after "sha1" and
// "url": the file's SHA-256 and size (of bytes), the version, and an expiry
// unless empty.
std::string SignedMembersJson(const std::string& bytes, long long version, const std::string& expires = "");

// A whole manifest for bytes downloaded from url: "path" unless path is
// empty, "sha1" and "url", and the signed members for a version above 0.
std::string ManifestJson(const std::string& path, const std::string& bytes, const std::string& url,
                         long long version = 0);

// "/stub/<code digest of the client host>/manifest.json", as the launcher
// asks for it.
std::string StubManifestPathOf(const std::wstring& clientHost);

// One manifest that is not meant for the launcher's step, or names a
// download that is not: what its "path" says, what the server sends, and
// what comes of it.
struct MisdirectedManifest {
    const char* name;
    std::string path;      // the manifest's "path"; empty: none
    std::string download;  // what it names and the server sends
    bool keyed;            // run by a launcher with the update key
    DWORD exitCode;
    std::int64_t floorAfter;  // the manifest's version is one above the floor before
};

// Forgets the signed manifest versions that launchers on this computer
// accepted, the machine's and this Windows user's.
void ForgetAcceptedManifestVersions();

// How many requests for paths containing text the test servers logged so far.
int LoggedRequests(const std::string& text);
