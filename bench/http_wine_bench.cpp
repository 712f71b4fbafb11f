// Driver of bench/http-wine.sh, run under Wine: one GET of URL into FILE,
// either through the launcher's HttpGetFile or through a bare WinHTTP loop
// (one reused 64 KiB buffer straight into the file, nothing else), so that
// the two compare in the same prefix, against the same server.
// Usage: http_wine_bench.exe launcher|bare URL FILE
// Prints the transfer's milliseconds; exit code 0 on success.
#include "win32/HttpClient.h"

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Handles the whole GET on its own: split the URL, open session, connection and request, then copy
// the body to the file. The handles close in reverse order of declaration on every return, so the
// request goes before its connection and the connection before its session.
bool BareGetFile(const std::wstring& url, const std::wstring& filePath)
{
    wchar_t host[256] = {};
    wchar_t path[2048] = {};
    URL_COMPONENTS parts = {};
    // WinHttpCrackUrl needs the structure's size, and copies the host and path out only because
    // each has a buffer and a non-zero length; a part too long for its buffer makes the call fail.
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host;
    parts.dwHostNameLength = ARRAYSIZE(host);
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = ARRAYSIZE(path);
    if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        return false;
    UniqueInternetHandle session(::WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                               WINHTTP_NO_PROXY_BYPASS, 0));
    // A failed step leaves a null handle that the next one passes on, so the single check of
    // request below covers all three.
    UniqueInternetHandle connection(session ? ::WinHttpConnect(session.get(), host, parts.nPort, 0) : nullptr);
    UniqueInternetHandle request(connection ? ::WinHttpOpenRequest(connection.get(), L"GET", path, nullptr,
                                                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                                   parts.nScheme == INTERNET_SCHEME_HTTPS
                                                                       ? WINHTTP_FLAG_SECURE
                                                                       : 0)
                                            : nullptr);
    // The response must have begun before the file is created, so a request that fails here leaves
    // an existing file untouched.
    if (!request || !::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, nullptr, 0, 0, 0)
        || !::WinHttpReceiveResponse(request.get(), nullptr))
        return false;
    UniqueFileHandle file(
        ::CreateFileW(filePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    std::vector<char> buffer(65536);
    for (;;) {
        DWORD read = 0;
        if (!::WinHttpReadData(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read))
            return false;
        // A successful read of zero bytes marks the end of the body.
        if (read == 0)
            return true;
        DWORD written = 0;
        if (!::WriteFile(file.get(), buffer.data(), read, &written, nullptr) || written != read)
            return false;
    }
}

} // namespace

int main()
{
    // main gets narrow arguments, so the wide ones are parsed from the command line; argv points
    // into the block that memory owns.
    int argc = 0;
    UniqueLocalMemory memory(::CommandLineToArgvW(::GetCommandLineW(), &argc));
    auto* const argv = static_cast<LPWSTR*>(memory.get());
    if (!argv || argc != 4) {
        std::fprintf(stderr, "usage: http_wine_bench.exe launcher|bare URL FILE\n");
        return 2;
    }
    const std::wstring mode = argv[1];
    LARGE_INTEGER frequency, start, end;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&start);
    // Stays false for an unknown mode, which still prints a time but exits with 1.
    bool ok = false;
    if (mode == L"launcher") {
        // Session and file are closed at the end of this block, inside the timed span, as the bare
        // loop's are on its return.
        HttpSession session;
        UniqueFileHandle file(
            ::CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ok = file && HttpGetFile(session, argv[2], file.get(), UINT64_MAX);
    } else if (mode == L"bare") {
        ok = BareGetFile(argv[2], argv[3]);
    }
    ::QueryPerformanceCounter(&end);
    // With a frequency of 10,000,000, a difference of 25,000,000 ticks prints 2500.0.
    std::printf("%.1f\n", 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart);
    return ok ? 0 : 1;
}
