// The launcher's small synchronous HTTP(S) client on WinHTTP: manifests into
// memory, downloads straight onto disk. Callers only look at the booleans.
#pragma once

#include "win32/UniqueHandle.h"

#include <cstdint>
#include <string>
#include <vector>

// One WinHTTP session for one update step; requests on it run one after the
// other on the calling thread. When opening fails every request returns false.
class HttpSession {
public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Harmless when already closed.
    void Close();
    HINTERNET handle() const;

private:
    UniqueInternetHandle handle_;
};

// Host (at most 255 characters), path (at most 2047, with any query as
// WinHTTP leaves it), port and whether the scheme is https. The outputs are
// written only on success.
bool SplitUrl(const HttpSession& session, const std::wstring& url, std::wstring& host, std::wstring& path,
              INTERNET_PORT& port, bool& secure);

// GET; true with the whole body in bytes for a status of 200 to 299.
// Redirects are whatever WinHTTP follows by itself; any other 3xx fails. A
// body shorter than its announced Content-Length (connection dropped) fails.
bool HttpGetBytes(const HttpSession& session, const std::wstring& host, const std::wstring& path,
                  INTERNET_PORT port, bool secure, std::vector<std::uint8_t>& bytes);

// GET of a URL into a byte string (no decoding); text is untouched on failure.
bool HttpGetText(const HttpSession& session, const std::wstring& url, std::string& text);

// GET of a URL into a file, created (or truncated) before the request goes
// out. On a bad status or a failed transfer the file is deleted; when no
// response came at all it is left behind, empty.
bool HttpGetFile(const HttpSession& session, const std::wstring& url, const std::wstring& filePath);
