// WinHTTP with its defaults (system proxy, time-outs, redirects, certificate
// checks): the launcher sets no option and adds no header.
#include "win32/HttpClient.h"

namespace {

enum class Response { Ready, NotReceived, BadStatus };

// Connect, send the GET and wait for a status of 200 to 299. The handles
// opened so far stay with the caller, who closes them on every path.
Response OpenResponse(const HttpSession& session, const std::wstring& host, const std::wstring& path,
                      INTERNET_PORT port, bool secure, UniqueInternetHandle& connection,
                      UniqueInternetHandle& request)
{
    connection.reset(::WinHttpConnect(session.handle(), host.c_str(), port, 0));
    if (!connection)
        return Response::NotReceived;
    request.reset(::WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request)
        return Response::NotReceived;
    if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)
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
// fails, or when the body ended short of the length the server announced (a
// dropped connection, which some WinHTTP versions report as a clean end).
template <typename Sink>
bool ReadBody(HINTERNET request, Sink&& sink)
{
    std::uint64_t announced = 0;
    const bool hasLength = AnnouncedLength(request, announced);
    std::uint64_t received = 0;
    for (;;) {
        DWORD available = 0;
        if (!::WinHttpQueryDataAvailable(request, &available))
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

bool SplitInto(const HttpSession& session, const std::wstring& url, UrlParts& parts)
{
    return SplitUrl(session, url, parts.host, parts.path, parts.port, parts.secure);
}

} // namespace

HttpSession::HttpSession()
    : handle_(::WinHttpOpen(L"Korvane HTTP Client/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0))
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

bool SplitUrl(const HttpSession&, const std::wstring& url, std::wstring& host, std::wstring& path,
              INTERNET_PORT& port, bool& secure)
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

bool HttpGetBytes(const HttpSession& session, const std::wstring& host, const std::wstring& path,
                  INTERNET_PORT port, bool secure, std::vector<std::uint8_t>& bytes)
{
    if (!session.handle())
        return false;
    UniqueInternetHandle connection;
    UniqueInternetHandle request;
    if (OpenResponse(session, host, path, port, secure, connection, request) != Response::Ready)
        return false;
    bytes.clear();
    return ReadBody(request.get(), [&bytes](const std::uint8_t* data, DWORD size) {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    });
}

bool HttpGetText(const HttpSession& session, const std::wstring& url, std::string& text)
{
    UrlParts parts;
    if (!SplitInto(session, url, parts))
        return false;
    std::vector<std::uint8_t> bytes;
    if (!HttpGetBytes(session, parts.host, parts.path, parts.port, parts.secure, bytes))
        return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

bool HttpGetFile(const HttpSession& session, const std::wstring& url, const std::wstring& filePath)
{
    if (!session.handle())
        return false;
    UrlParts parts;
    if (!SplitInto(session, url, parts))
        return false;

    UniqueFileHandle file(
        ::CreateFileW(filePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;

    bool transferred = false;
    {
        UniqueInternetHandle connection;
        UniqueInternetHandle request;
        const Response response =
            OpenResponse(session, parts.host, parts.path, parts.port, parts.secure, connection, request);
        // No answer at all: the (now empty) file stays where it is.
        if (response == Response::NotReceived)
            return false;
        if (response == Response::Ready) {
            transferred = ReadBody(request.get(), [&file](const std::uint8_t* data, DWORD size) {
                DWORD written = 0;
                return ::WriteFile(file.get(), data, size, &written, nullptr) && written == size;
            });
        }
    }
    file.reset();
    if (!transferred)
        ::DeleteFileW(filePath.c_str());
    return transferred;
}
