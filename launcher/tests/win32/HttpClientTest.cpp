// The WinHTTP client against the loopback test servers (fixture
// "test_servers"): plain HTTP and HTTPS with a certificate from the test CA.
#include "support/TestServers.h"
#include "win32/HttpClient.h"

#include <winsock2.h>

#include <gtest/gtest.h>

namespace {

struct UrlCase {
    const wchar_t* url;
    bool ok;
    const wchar_t* host;
    const wchar_t* path;
    INTERNET_PORT port;
    bool secure;
};

TEST(SplitUrl, SplitsOrRefusesAndLeavesOutputsAloneOnFailure)
{
    const std::wstring longHost(255, L'h');
    const std::wstring tooLongHost(256, L'h');
    const std::wstring longPath = L"/" + std::wstring(2046, L'p');
    const std::wstring tooLongPath = L"/" + std::wstring(2047, L'p');
    const std::wstring longHostUrl = L"https://" + longHost + L"/x";
    const std::wstring tooLongHostUrl = L"https://" + tooLongHost + L"/x";
    const std::wstring longPathUrl = L"http://h" + longPath;
    const std::wstring tooLongPathUrl = L"http://h" + tooLongPath;
    const UrlCase cases[] = {
        {L"https://update.example/launcher/manifest.json", true, L"update.example", L"/launcher/manifest.json", 443,
         true},
        {L"http://127.0.0.1:8080/a%20b/c?x=1&y=2", true, L"127.0.0.1", L"/a%20b/c?x=1&y=2", 8080, false},
        {L"HTTPS://Host:1/", true, L"Host", L"/", 1, true},
        {longHostUrl.c_str(), true, longHost.c_str(), L"/x", 443, true},
        {longPathUrl.c_str(), true, L"h", longPath.c_str(), 80, false},
        {tooLongHostUrl.c_str(), false, L"", L"", 0, false},
        {tooLongPathUrl.c_str(), false, L"", L"", 0, false},
        {L"update.example/launcher/manifest.json", false, L"", L"", 0, false},
        {L"ftp://update.example/file", false, L"", L"", 0, false},
        {L"", false, L"", L"", 0, false},
    };
    HttpSession session;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::wstring(c.url).substr(0, 60).c_str());
        std::wstring host = L"old host";
        std::wstring path = L"old path";
        INTERNET_PORT port = 7;
        bool secure = false;
        const bool ok = SplitUrl(session, c.url, host, path, port, secure);
        ASSERT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(path, c.path);
            EXPECT_EQ(port, c.port);
            EXPECT_EQ(secure, c.secure);
        } else {
            EXPECT_EQ(host, L"old host");
            EXPECT_EQ(path, L"old path");
            EXPECT_EQ(port, 7);
        }
    }
}

// Every request test runs over plain HTTP and over HTTPS.
class HttpRequests : public ::testing::TestWithParam<bool> {
protected:
    std::wstring origin() const { return GetParam() ? TestHttpsOrigin() : TestHttpOrigin(); }
    std::wstring scheme() const { return GetParam() ? L"https" : L"http"; }
    std::wstring folder(const wchar_t* name) const { return FreshTestFolder(scheme() + L"-" + name); }

    HttpSession session;
};

INSTANTIATE_TEST_SUITE_P(Origins, HttpRequests, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

TEST_P(HttpRequests, GetsWholeBodiesIntoTextAndFile)
{
    const std::string file = PatternBytes(1 << 20);
    ASSERT_TRUE(WriteFileBytes(TestServerRoot() + L"\\big.bin", file));
    ASSERT_TRUE(WriteFileBytes(TestServerRoot() + L"\\zero.bin", std::string()));
    const struct {
        const wchar_t* path;
        std::string body;
    } cases[] = {
        {L"/big.bin", file},                          // with a length, many chunks
        {L"/zero.bin", std::string()},                // 200, length 0
        {L"/nolength/300000", PatternBytes(300000)},  // ends when the server closes
        {L"/chunked/300000", PatternBytes(300000)},
        {L"/empty", std::string()},
        {L"/status/204", std::string()},
        {L"/status/299", "status 299\n"},
    };
    const std::wstring target = folder(L"bodies") + L"\\out.bin";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string text = "previous";
        ASSERT_TRUE(HttpGetText(session, origin() + c.path, text));
        EXPECT_TRUE(text == c.body) << "got " << text.size() << " bytes";

        // The file from the case before is replaced, whatever its size.
        ASSERT_TRUE(HttpGetFile(session, origin() + c.path, target));
        std::string written;
        ASSERT_TRUE(ReadFileBytes(target, written));
        EXPECT_TRUE(written == c.body) << "got " << written.size() << " bytes";
    }
}

TEST_P(HttpRequests, KeepsEmbeddedZeroBytesInText)
{
    const std::string body("a\0b\0\0c", 6);
    ASSERT_TRUE(WriteFileBytes(TestServerRoot() + L"\\zeros.bin", body));
    std::string text;
    ASSERT_TRUE(HttpGetText(session, origin() + L"/zeros.bin", text));
    EXPECT_EQ(text, body);
}

// Failures: both requests return false, the text keeps its old value and the
// target keeps no body. Once a response has begun the file is removed. A
// redirect WinHTTP cannot follow (no Location) fails in the receive on some
// WinHTTP versions, which leaves the file empty instead.
TEST_P(HttpRequests, FailuresLeaveTextAloneAndKeepNoBody)
{
    const struct {
        const wchar_t* path;
        bool removed;
    } cases[] = {
        {L"/no-such-file", true},
        {L"/status/404", true},
        {L"/status/500", true},
        {L"/status/300", true},
        {L"/drop/1000", true},  // the connection closes mid-body
        {L"/drop/200000", true},
        {L"/redirect/301", false},
        {L"/redirect/302", false},
    };
    const std::wstring target = folder(L"failures") + L"\\out.bin";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string text = "previous";
        EXPECT_FALSE(HttpGetText(session, origin() + c.path, text));
        EXPECT_EQ(text, "previous");

        ASSERT_TRUE(WriteFileBytes(target, "old content"));
        EXPECT_FALSE(HttpGetFile(session, origin() + c.path, target));
        std::string written;
        if (c.removed)
            EXPECT_FALSE(FileExists(target));
        else
            EXPECT_TRUE(!ReadFileBytes(target, written) || written.empty());
    }
}

TEST_P(HttpRequests, RedirectsWinHttpFollowsGiveTheTarget)
{
    ASSERT_TRUE(WriteFileBytes(TestServerRoot() + L"\\moved.txt", "moved here"));
    std::string text;
    ASSERT_TRUE(HttpGetText(session, origin() + L"/redirect/302?to=/moved.txt", text));
    EXPECT_EQ(text, "moved here");
}

TEST(HttpRequestsSecure, RedirectFromHttpsToHttpIsRefused)
{
    HttpSession session;
    ASSERT_TRUE(WriteFileBytes(TestServerRoot() + L"\\plain.txt", "plain"));
    const std::wstring to = TestHttpOrigin() + L"/plain.txt";
    std::string text = "previous";
    EXPECT_FALSE(HttpGetText(session, TestHttpsOrigin() + L"/redirect/302?to=" + to, text));
    EXPECT_EQ(text, "previous");
}

TEST(HttpRequestsSecure, UntrustedCertificateFails)
{
    HttpSession session;
    ASSERT_TRUE(WriteFileBytes(TestServerRoot() + L"\\secret.txt", "secret"));
    std::string text = "previous";
    EXPECT_FALSE(HttpGetText(session, TestUntrustedHttpsOrigin() + L"/secret.txt", text));
    EXPECT_EQ(text, "previous");

    const std::wstring target = FreshTestFolder(L"untrusted") + L"\\out.bin";
    EXPECT_FALSE(HttpGetFile(session, TestUntrustedHttpsOrigin() + L"/secret.txt", target));
    std::string written;
    ASSERT_TRUE(ReadFileBytes(target, written));
    EXPECT_EQ(written, "");
}

// A loopback port that refuses connections while the object lives.
class ClosedPort {
public:
    ClosedPort()
    {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof(address);
        // Bound but not listening: nobody else gets the port, nobody answers.
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), size) == 0
            && ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~ClosedPort()
    {
        ::closesocket(socket_);
        ::WSACleanup();
    }
    unsigned short port() const { return port_; }

private:
    SOCKET socket_ = INVALID_SOCKET;
    unsigned short port_ = 0;
};

TEST(HttpRequestsRefused, NoConnectionLeavesTheFileEmptyAndTextAlone)
{
    ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(closed.port()) + L"/file.bin";
    HttpSession session;

    std::string text = "previous";
    EXPECT_FALSE(HttpGetText(session, url, text));
    EXPECT_EQ(text, "previous");

    const std::wstring target = FreshTestFolder(L"refused") + L"\\out.bin";
    ASSERT_TRUE(WriteFileBytes(target, "old content"));
    EXPECT_FALSE(HttpGetFile(session, url, target));
    std::string written;
    ASSERT_TRUE(ReadFileBytes(target, written));
    EXPECT_EQ(written, "");
}

TEST(HttpRequestsRefused, UnsplittableUrlCreatesNoFile)
{
    HttpSession session;
    const std::wstring folder = FreshTestFolder(L"unsplittable");
    const std::wstring urls[] = {
        L"no-scheme/file.bin",
        L"https://" + std::wstring(256, L'h') + L"/file.bin",
        TestHttpOrigin() + L"/" + std::wstring(2047, L'p'),
    };
    for (const auto& url : urls) {
        EXPECT_FALSE(HttpGetFile(session, url, folder + L"\\out.bin"));
        EXPECT_FALSE(FileExists(folder + L"\\out.bin"));
        std::string text = "previous";
        EXPECT_FALSE(HttpGetText(session, url, text));
        EXPECT_EQ(text, "previous");
    }
}

TEST(HttpRequestsRefused, ClosedSessionRefusesEverything)
{
    ASSERT_TRUE(WriteFileBytes(TestServerRoot() + L"\\closed.txt", "closed"));
    HttpSession session;
    ASSERT_NE(session.handle(), nullptr);
    session.Close();
    session.Close();
    EXPECT_EQ(session.handle(), nullptr);

    std::string text = "previous";
    EXPECT_FALSE(HttpGetText(session, TestHttpOrigin() + L"/closed.txt", text));
    EXPECT_EQ(text, "previous");
    const std::wstring target = FreshTestFolder(L"closed-session") + L"\\out.bin";
    EXPECT_FALSE(HttpGetFile(session, TestHttpOrigin() + L"/closed.txt", target));
    EXPECT_FALSE(FileExists(target));
}

TEST(HttpRequestsRefused, UnwritableTargetFails)
{
    ASSERT_TRUE(WriteFileBytes(TestServerRoot() + L"\\any.txt", "any"));
    HttpSession session;
    const std::wstring folder = FreshTestFolder(L"unwritable");
    EXPECT_FALSE(HttpGetFile(session, TestHttpOrigin() + L"/any.txt", folder + L"\\missing-folder\\out.bin"));
}

} // namespace
