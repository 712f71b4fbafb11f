// WinHTTP with its defaults for proxy, redirects and certificate checks, and
// with every time limit set explicitly: its own leave the name lookup
// unbounded and bound only each single wait, never a whole request.
#include "win32/HttpClient.h"

#include <cstdint>
#include <vector>

namespace {

// The end of a whole request, or none (a file download may take as long as
// the bytes keep coming).
class Deadline {
public:
    static Deadline None() { return Deadline(0, false); }
    static Deadline After(DWORD ms) { return Deadline(::GetTickCount64() + ms, true); }

    bool Passed() const { return bounded_ && ::GetTickCount64() >= end_; }
    // A single wait's limit, cut to what is left; at least 1 ms, since
    // WinHTTP reads 0 as "no limit" (callers check Passed first).
    DWORD Clip(DWORD limit) const
    {
        if (!bounded_)
            return limit;
        const ULONGLONG now = ::GetTickCount64();
        const ULONGLONG left = now >= end_ ? 1 : end_ - now;
        return left < limit ? static_cast<DWORD>(left) : limit;
    }

private:
    Deadline(ULONGLONG end, bool bounded) : end_(end), bounded_(bounded) {}
    ULONGLONG end_;
    bool bounded_;
};

// Lookup, connect and send all happen inside WinHttpSendRequest, one after
// the other: their limits together (45 s by default) stay below a text
// request's whole limit, and each is cut to what is left of it.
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

// Hands the body to sink chunk by chunk, each of the size WinHTTP says is
// ready, until it reports no more. False when a query, a read or the sink
// fails, when the deadline passes, or when the body ended short of the
// length the server announced (a dropped connection, which some WinHTTP
// versions report as a clean end).
template <typename Sink>
bool ReadBody(HINTERNET request, const HttpTimeLimits& limits, const Deadline& deadline, Sink&& sink)
{
    std::uint64_t announced = 0;
    const bool hasLength = AnnouncedLength(request, announced);
    std::uint64_t received = 0;
    for (;;) {
        DWORD available = 0;
        if (!SetReceiveLimit(request, limits, deadline) || !::WinHttpQueryDataAvailable(request, &available))
            return false;
        if (available == 0)
            return !hasLength || received == announced;
        std::vector<std::uint8_t> chunk(available);
        DWORD read = 0;
        if (!::WinHttpReadData(request, chunk.data(), available, &read))
            return false;
        if (!sink(chunk.data(), read))
            return false;
        received += read;
    }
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

// The whole body in memory, within the text request's overall time and size.
HttpTextResult GetBoundedBytes(const HttpSession& session, const UrlParts& parts, std::vector<std::uint8_t>& bytes)
{
    if (!session.handle())
        return HttpTextResult::Failed;
    const Deadline deadline = Deadline::After(session.limits().textTotalMs);
    UniqueInternetHandle connection;
    UniqueInternetHandle request;
    if (OpenResponse(session, parts.host, parts.path, parts.port, parts.secure, deadline, connection, request)
        != Response::Ready)
        return HttpTextResult::Failed;
    std::uint64_t announced = 0;
    if (AnnouncedLength(request.get(), announced) && announced > kMaxHttpTextBytes)
        return HttpTextResult::TooLarge;

    std::vector<std::uint8_t> body;
    bool tooLarge = false;
    const bool read = ReadBody(request.get(), session.limits(), deadline,
                               [&body, &tooLarge](const std::uint8_t* data, DWORD size) {
                                   if (size > kMaxHttpTextBytes - body.size()) {
                                       tooLarge = true;
                                       return false;
                                   }
                                   body.insert(body.end(), data, data + size);
                                   return true;
                               });
    if (tooLarge)
        return HttpTextResult::TooLarge;
    if (!read)
        return HttpTextResult::Failed;
    bytes.swap(body);
    return HttpTextResult::Received;
}

}  // namespace

HttpTextResult HttpGetText(const HttpSession& session, const std::wstring& url, std::string& text)
{
    UrlParts parts;
    if (!SplitInto(url, parts))
        return HttpTextResult::Failed;
    std::vector<std::uint8_t> bytes;
    const HttpTextResult result = GetBoundedBytes(session, parts, bytes);
    if (result == HttpTextResult::Received)
        text.assign(bytes.begin(), bytes.end());
    return result;
}

bool HttpGetFile(const HttpSession& session, const std::wstring& url, const std::wstring& filePath)
{
    if (!session.handle())
        return false;
    UrlParts parts;
    if (!SplitInto(url, parts))
        return false;

    UniqueFileHandle file(
        ::CreateFileW(filePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;

    bool transferred = false;
    {
        // Only each wait is bounded: a slow download that keeps coming is
        // never cut off.
        const Deadline none = Deadline::None();
        UniqueInternetHandle connection;
        UniqueInternetHandle request;
        const Response response =
            OpenResponse(session, parts.host, parts.path, parts.port, parts.secure, none, connection, request);
        // No answer at all: the (now empty) file stays where it is.
        if (response == Response::NotReceived)
            return false;
        if (response == Response::Ready) {
            transferred = ReadBody(request.get(), session.limits(), none,
                                   [&file](const std::uint8_t* data, DWORD size) {
                                       DWORD written = 0;
                                       return ::WriteFile(file.get(), data, size, &written, nullptr)
                                           && written == size;
                                   });
        }
    }
    file.reset();
    if (!transferred)
        ::DeleteFileW(filePath.c_str());
    return transferred;
}
