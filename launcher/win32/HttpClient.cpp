// WinHTTP with its defaults for proxy, redirects and certificate checks, and
// with every time limit set explicitly: its own leave the name lookup
// unbounded and bound only each single wait, never a whole request.
#include "win32/HttpClient.h"

#include <cstdint>
#include <vector>

namespace {

// The end of a whole request: every request has one.
class Deadline {
public:
    static Deadline After(DWORD ms) { return Deadline(::GetTickCount64() + ms); }

    bool Passed() const { return ::GetTickCount64() >= end_; }
    // A single wait's limit, cut to what is left; at least 1 ms, since
    // WinHTTP reads 0 as "no limit" (callers check Passed first).
    DWORD Clip(DWORD limit) const
    {
        const ULONGLONG now = ::GetTickCount64();
        const ULONGLONG left = now >= end_ ? 1 : end_ - now;
        return left < limit ? static_cast<DWORD>(left) : limit;
    }

private:
    explicit Deadline(ULONGLONG end) : end_(end) {}
    ULONGLONG end_;
};

// Lookup, connect and send all happen inside WinHttpSendRequest, one after
// the other: their limits together (45 s by default) stay below a request's
// whole limit, and each is cut to what is left of it.
bool SetWaitLimits(HINTERNET request, const HttpTimeLimits& limits, const Deadline& deadline)
{
    if (deadline.Passed())
        return false;
    DWORD receive = deadline.Clip(limits.receiveMs);
    return ::WinHttpSetTimeouts(request, static_cast<int>(deadline.Clip(limits.resolveMs)),
                                static_cast<int>(deadline.Clip(limits.connectMs)),
                                static_cast<int>(deadline.Clip(limits.sendMs)), static_cast<int>(receive))
        && ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive, sizeof(receive));
}

// Before each wait for more of the body.
bool SetReceiveLimit(HINTERNET request, const HttpTimeLimits& limits, const Deadline& deadline)
{
    if (deadline.Passed())
        return false;
    DWORD receive = deadline.Clip(limits.receiveMs);
    return ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &receive, sizeof(receive));
}

enum class Response { Ready, NotReceived, BadStatus };

// Connect, send the GET and wait for a status of 200 to 299. The handles
// opened so far stay with the caller, who closes them on every path.
Response OpenResponse(const HttpSession& session, const std::wstring& host, const std::wstring& path,
                      INTERNET_PORT port, bool secure, const Deadline& deadline, UniqueInternetHandle& connection,
                      UniqueInternetHandle& request)
{
    connection.reset(::WinHttpConnect(session.handle(), host.c_str(), port, 0));
    if (!connection)
        return Response::NotReceived;
    request.reset(::WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request)
        return Response::NotReceived;
    if (!SetWaitLimits(request.get(), session.limits(), deadline)
        || !::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)
        || !SetWaitLimits(request.get(), session.limits(), deadline)
        || !::WinHttpReceiveResponse(request.get(), nullptr))
        return Response::NotReceived;

    // A status that cannot be read stays 0 and fails like any other.
    DWORD status = 0;
    DWORD size = sizeof(status);
    ::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    return status >= 200 && status <= 299 ? Response::Ready : Response::BadStatus;
}

// The length the response announced, when one counts: a chunked body ends
// with its own marker whatever a Content-Length header says.
bool AnnouncedLength(HINTERNET request, std::uint64_t& length)
{
    wchar_t text[32];
    DWORD size = sizeof(text);
    if (::WinHttpQueryHeaders(request, WINHTTP_QUERY_TRANSFER_ENCODING, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                              WINHTTP_NO_HEADER_INDEX))
        return false;
    size = sizeof(text);
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                               WINHTTP_NO_HEADER_INDEX)
        || text[0] == L'\0')
        return false;
    length = 0;
    for (const wchar_t* c = text; *c; ++c) {
        if (*c < L'0' || *c > L'9' || length > (UINT64_MAX - 9) / 10)
            return false;
        length = length * 10 + static_cast<std::uint64_t>(*c - L'0');
    }
    return true;
}

struct UrlParts {
    std::wstring host;
    std::wstring path;
    INTERNET_PORT port = 0;
    bool secure = false;
};

bool SplitInto(const std::wstring& url, UrlParts& parts)
{
    return SplitUrl(url, parts.host, parts.path, parts.port, parts.secure);
}

} // namespace

HttpSession::HttpSession(const HttpTimeLimits& limits)
    : handle_(::WinHttpOpen(L"Korvane HTTP Client/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0)),
      limits_(limits)
{
}

HttpSession::~HttpSession() = default;

void HttpSession::Close()
{
    handle_.reset();
}

HINTERNET HttpSession::handle() const
{
    return handle_.get();
}

bool SplitUrl(const std::wstring& url, std::wstring& host, std::wstring& path, INTERNET_PORT& port, bool& secure)
{
    wchar_t hostBuffer[256] = {};
    wchar_t pathBuffer[2048] = {};
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = hostBuffer;
    parts.dwHostNameLength = ARRAYSIZE(hostBuffer);
    parts.lpszUrlPath = pathBuffer;
    parts.dwUrlPathLength = ARRAYSIZE(pathBuffer);
    if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        return false;
    host = hostBuffer;
    path = pathBuffer;
    port = parts.nPort;
    secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    return true;
}

namespace {

enum class Body { Complete, Failed, TooLarge };

// One GET within a whole time limit and a size limit: the body goes to sink
// chunk by chunk, each of the size WinHTTP says is ready, until it reports
// no more. TooLarge as soon as the body is, or announces itself as, over
// maxBytes. Failed when no status of 200 to 299 came, a query, a read or
// the sink failed, the time ran out, or the body ended short of the length
// the server announced (a dropped connection, which some WinHTTP versions
// report as a clean end).
template <typename Sink>
Body BoundedGet(const HttpSession& session, const UrlParts& parts, DWORD totalMs, std::uint64_t maxBytes,
                Sink&& sink)
{
    if (!session.handle())
        return Body::Failed;
    const Deadline deadline = Deadline::After(totalMs);
    UniqueInternetHandle connection;
    UniqueInternetHandle request;
    if (OpenResponse(session, parts.host, parts.path, parts.port, parts.secure, deadline, connection, request)
        != Response::Ready)
        return Body::Failed;
    std::uint64_t announced = 0;
    const bool hasLength = AnnouncedLength(request.get(), announced);
    if (hasLength && announced > maxBytes)
        return Body::TooLarge;

    std::uint64_t received = 0;
    for (;;) {
        DWORD available = 0;
        if (!SetReceiveLimit(request.get(), session.limits(), deadline)
            || !::WinHttpQueryDataAvailable(request.get(), &available))
            return Body::Failed;
        if (available == 0)
            return !hasLength || received == announced ? Body::Complete : Body::Failed;
        std::vector<std::uint8_t> chunk(available);
        DWORD read = 0;
        if (!::WinHttpReadData(request.get(), chunk.data(), available, &read))
            return Body::Failed;
        if (read > maxBytes - received)
            return Body::TooLarge;
        if (!sink(chunk.data(), read))
            return Body::Failed;
        received += read;
    }
}

}  // namespace

HttpTextResult HttpGetText(const HttpSession& session, const std::wstring& url, std::string& text)
{
    UrlParts parts;
    if (!SplitInto(url, parts))
        return HttpTextResult::Failed;
    std::string body;
    switch (BoundedGet(session, parts, session.limits().textTotalMs, kMaxHttpTextBytes,
                       [&body](const std::uint8_t* data, DWORD size) {
                           body.append(reinterpret_cast<const char*>(data), size);
                           return true;
                       })) {
    case Body::Complete:
        text.swap(body);
        return HttpTextResult::Received;
    case Body::TooLarge:
        return HttpTextResult::TooLarge;
    case Body::Failed:
        break;
    }
    return HttpTextResult::Failed;
}

bool HttpGetFile(const HttpSession& session, const std::wstring& url, HANDLE file, std::uint64_t maxBytes,
                 bool* tooLarge)
{
    if (tooLarge)
        *tooLarge = false;
    UrlParts parts;
    if (!SplitInto(url, parts))
        return false;
    // A file host (plain HTTP, perhaps) that sends without end, or a byte
    // now and then, neither fills the disk nor holds the launcher.
    const Body body = BoundedGet(session, parts, session.limits().fileTotalMs, maxBytes,
                                 [file](const std::uint8_t* data, DWORD size) {
                                     DWORD written = 0;
                                     return ::WriteFile(file, data, size, &written, nullptr) && written == size;
                                 });
    if (tooLarge)
        *tooLarge = body == Body::TooLarge;
    return body == Body::Complete;
}
