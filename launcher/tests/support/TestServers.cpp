// The build tree is reached through Wine's Z: drive, which maps the host's
// root folder; ports come from the files the fixture writes.
#include <winsock2.h>

#include "support/TestServers.h"

#include "common/win32/UniqueHandle.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Turns a UTF-8 host path into one the Windows calls accept: "/a/b" becomes "Z:\a\b".
std::wstring WindowsPath(const char* hostPath)
{
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, hostPath, -1, nullptr, 0);
    // With -1 as the length, size counts the terminator too: "/a" gives 3, so the string gets 2
    // characters and the second call's terminator lands on the string's own.
    std::wstring path(size > 0 ? size - 1 : 0, L'\0');
    if (size > 1)
        ::MultiByteToWideChar(CP_UTF8, 0, hostPath, -1, &path[0], size);
    for (auto& c : path) {
        if (c == L'/')
            c = L'\\';
    }
    return L"Z:" + path;
}

// Keeps just the digits, so a line end in the file does no harm. An unreadable file or one without
// digits gives "0", which makes an origin no server answers instead of an invalid address.
std::wstring Port(const wchar_t* file)
{
    std::string text;
    if (!ReadFileBytes(TestServersFolder() + L"\\" + file, text))
        return L"0";
    std::wstring port;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            port += static_cast<wchar_t>(c);
    }
    return port.empty() ? L"0" : port;
}

} // namespace

std::wstring TestServersFolder()
{
    return WindowsPath(KORVANE_TEST_SERVERS_DIR);
}

std::wstring TestServerRoot()
{
    return TestServersFolder() + L"\\root";
}

std::wstring TestHttpOrigin()
{
    return L"http://127.0.0.1:" + Port(L"http.port");
}

std::wstring TestHttpsOrigin()
{
    return L"https://localhost:" + Port(L"https.port");
}

std::wstring TestUntrustedHttpsOrigin()
{
    return L"https://localhost:" + Port(L"untrusted.port");
}

ClosedPort::ClosedPort() : socket_(INVALID_SOCKET)
{
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The zeroed address leaves the port at 0, which lets bind pick a free one; getsockname then
    // writes the chosen port back into the same structure. If either call fails, port_ keeps its
    // 0.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof(address);
    // Bound but not listening: nobody else gets the port, nobody answers.
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), size) == 0
        && ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port_ = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort()
{
    ::closesocket(socket_);
    ::WSACleanup();
}

// The period of 251 does not divide a power of two, so a lost or repeated block shows up: byte 256
// is 5, not 0.
std::string PatternBytes(std::size_t count)
{
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

std::wstring FreshTestFolder(const std::wstring& name)
{
    const std::wstring folder = WindowsPath(KORVANE_TEST_WORK_DIR) + L"\\" + name;
    // The overloads taking an error code report a failed step without throwing; the path is
    // returned either way.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

// Replaces an existing file and shares it with nobody until the handle closes. Empty bytes make an
// empty file, which the ui tests use as a signal to other processes.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes)
{
    UniqueFileHandle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    DWORD written = 0;
    return ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)
        && written == bytes.size();
}

bool ReadFileBytes(const std::wstring& path, std::string& bytes)
{
    // Sharing for writing lets this open a file that another process still holds open for writing.
    UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    // Collected apart and swapped in at the end, so the caller's bytes stay as they were when a
    // read fails halfway.
    std::string content;
    char buffer[65536];
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr))
            return false;
        // A successful read of zero bytes is the end of the file.
        if (read == 0)
            break;
        content.append(buffer, read);
    }
    bytes.swap(content);
    return true;
}

// True for a folder as well as for a file.
bool FileExists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool RunAndWait(const std::wstring& commandLine, DWORD& exitCode, DWORD timeoutMs)
{
    // CreateProcessW may write into its command line, so it needs a copy of its own.
    std::wstring mutableLine = commandLine;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    UniqueProcessInformation process;
    if (!::CreateProcessW(nullptr, &mutableLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          process.put()))
        return false;
    // Termination is only started by the call, so the second wait gives the process up to 5 s to
    // be gone. exitCode is not set on this path.
    if (::WaitForSingleObject(process.get().hProcess, timeoutMs) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.get().hProcess, 1);
        ::WaitForSingleObject(process.get().hProcess, 5000);
        return false;
    }
    return ::GetExitCodeProcess(process.get().hProcess, &exitCode) != 0;
}
