// The launcher's small synchronous HTTP(S) client on WinHTTP: manifests into
// memory, downloads straight onto disk, every wait bounded.
#pragma once

#include "common/win32/UniqueHandle.h"

#include <winhttp.h>

#include <cstddef>
#include <cstdint>
#include <string>

// WinHTTP session, connection and request handles.
struct InternetHandleCloser {
    static HINTERNET invalid() { return nullptr; }
    static void close(HINTERNET h) { ::WinHttpCloseHandle(h); }
};
using UniqueInternetHandle = UniqueHandle<HINTERNET, InternetHandleCloser>;

// How long a request may wait, in milliseconds (none is ever unbounded; 0 is
// not a valid value). The defaults are the launcher's; tests pass shorter ones.
struct HttpTimeLimits {
    DWORD resolveMs = 15000;   // the host name lookup
    DWORD connectMs = 15000;   // the connection, TLS handshake included
    DWORD sendMs = 15000;      // sending the request
    DWORD receiveMs = 30000;   // each wait: for the response headers, then for more of the body
    DWORD textTotalMs = 60000; // a whole HttpGetText, from the lookup to the last byte
    DWORD fileTotalMs = 900000; // a whole HttpGetFile (15 minutes), however the bytes keep coming
};

// The most HttpGetText keeps: a manifest is a few hundred bytes.
constexpr std::size_t kMaxHttpTextBytes = std::size_t{1} << 20;

enum class HttpTextResult {
    Received,  // status 200-299 and the whole body, within the limits
    Failed,    // no answer, another status, a broken transfer, or a time limit ran out
    TooLarge,  // the body is (or announces itself as) over kMaxHttpTextBytes
};

// One WinHTTP session for one update step; requests on it run one after the
// other on the calling thread. When opening fails every request fails.
class HttpSession {
public:
    explicit HttpSession(const HttpTimeLimits& limits = HttpTimeLimits{});
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Harmless when already closed.
    void Close();
    HINTERNET handle() const;
    const HttpTimeLimits& limits() const { return limits_; }

private:
    UniqueInternetHandle handle_;
    HttpTimeLimits limits_;
};

// Host (at most 255 characters), path (at most 2047, with any query as
// WinHTTP leaves it), port and whether the scheme is https. The outputs are
// written only on success.
bool SplitUrl(const std::wstring& url, std::wstring& host, std::wstring& path, INTERNET_PORT& port, bool& secure);

// GET of a URL into a byte string (no decoding), done within textTotalMs
// however the server paces it; text is untouched unless Received. Only a
// status of 200 to 299 is received: redirects are whatever WinHTTP follows by
// itself, any other 3xx fails, and so does a body shorter than its announced
// Content-Length (connection dropped).
HttpTextResult HttpGetText(const HttpSession& session, const std::wstring& url, std::string& text);

// GET of a URL into an open file, written from its current position. True
// once the whole body (status 200 to 299) is written: at most maxBytes of it
// (a longer body, announced or not, fails as soon as it shows), within
// fileTotalMs in all. On failure the file may hold part of a body; the
// caller owns it and discards it. tooLarge, when given, tells whether it
// failed because the body passed maxBytes.
bool HttpGetFile(const HttpSession& session, const std::wstring& url, HANDLE file, std::uint64_t maxBytes,
                 bool* tooLarge = nullptr);
