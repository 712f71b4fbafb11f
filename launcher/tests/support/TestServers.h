// What the launcher's Wine tests share: the addresses of the loopback test
// servers started by the ctest fixture "test_servers", their root folder,
// scratch folders, and small file and process helpers.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

// "http://127.0.0.1:PORT"
std::wstring TestHttpOrigin();
// "https://localhost:PORT": certificate for localhost from the test CA, which
// the fixture adds to the prefix's Root store.
std::wstring TestHttpsOrigin();
// "https://localhost:PORT" with a self-signed certificate nobody trusts.
std::wstring TestUntrustedHttpsOrigin();
// Windows path (no trailing backslash) of the folder all three servers serve:
// a file written to TestServerRoot() + L"\\a\\b.bin" is at ORIGIN + L"/a/b.bin".
std::wstring TestServerRoot();
// Windows path of the folder holding the servers' state (ports, certs/ca.pem).
std::wstring TestServersFolder();

// Fault routes on every origin (all bodies are PatternBytes):
//   /status/<code>            that status (200 to 599), short text body
//   /redirect/<code>?to=URL   that status with Location: URL (no Location without "to")
//   /nolength/<n>             200, n bytes, no length, end marked by closing
//   /chunked/<n>              200, n bytes in chunks
//   /empty                    200, Content-Length 0;  /status/204 has no body
//   /drop/<n>                 200 announcing n + 100000 bytes, sends n, closes
//   /endless                  200, no length, bytes until the client closes
//   /stall?seconds=<s>        says nothing for s seconds (default 60, max 600)
// and two that ignore any path after their own parts (an origin for a client
// that appends a fixed path):
//   /stallbody/<s>/...        200 announcing 1000 bytes, then nothing for s seconds
//   /trickle/<ms>/<n>/...     200, n bytes (with their length), one every ms milliseconds
// and one that serves a file of the root:
//   /pauseend/<ms>/<path>     the file, chunked, then ms milliseconds before the end marker

// A loopback port that refuses connections while the object lives: bound,
// never listening. port() is 0 when none could be had.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    unsigned short port() const { return port_; }

private:
    UINT_PTR socket_;
    unsigned short port_ = 0;
};

// The body of the generated routes: byte i is i % 251.
std::string PatternBytes(std::size_t count);

// A new, empty folder for one test: <launcher build>/test-work/<name>,
// cleared first if a previous run left it. Windows path, no trailing backslash.
std::wstring FreshTestFolder(const std::wstring& name);

bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
// False when the file cannot be opened or read.
bool ReadFileBytes(const std::wstring& path, std::string& bytes);
bool FileExists(const std::wstring& path);

// Starts a command line with CreateProcessW and waits for it. False when it
// cannot start or runs longer than timeoutMs (it is then terminated).
bool RunAndWait(const std::wstring& commandLine, DWORD& exitCode, DWORD timeoutMs = 60000);
