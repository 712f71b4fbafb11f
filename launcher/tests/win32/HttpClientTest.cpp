// The WinHTTP client against the loopback test servers (fixture
// "test_servers"): plain HTTP and HTTPS with a certificate from the test CA.
#include "support/TestServers.h"
#include "win32/HttpClient.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// HttpGetFile into a new file at path, closed again afterwards.
bool GetIntoFile(const HttpSession& session, const std::wstring& url, const std::wstring& path,
                 std::uint64_t maxBytes = UINT64_MAX)
{
    // CREATE_ALWAYS creates or empties the file before any request is made. A request that fails
    // early therefore still leaves an empty file, which several tests below read back, and one
    // case's bytes cannot linger into the next.
    UniqueFileHandle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file && HttpGetFile(session, url, file.get(), maxBytes);
}

// In rows where ok is false, only url and ok are read; the other fields are fillers.
struct UrlCase {
    // The rows only borrow their text, so a string built at run time must outlive the table that
    // points into it.
    const wchar_t* url;
    bool ok;
    const wchar_t* host;
    const wchar_t* path;
    INTERNET_PORT port;
    bool secure;
};

TEST(SplitUrl, SplitsOrRefusesAndLeavesOutputsAloneOnFailure)
{
    // 255 characters is the longest host the table expects to pass, and 256 is the first length
    // refused.
    const std::wstring longHost(255, L'h');
    const std::wstring tooLongHost(256, L'h');
    // The slash counts towards the path's length: 1 + 2046 = 2047 characters pass, 1 + 2047 = 2048
    // are refused.
    const std::wstring longPath = L"/" + std::wstring(2046, L'p');
    const std::wstring tooLongPath = L"/" + std::wstring(2047, L'p');
    // These are named variables because the table keeps their c_str() pointers; temporaries would
    // be gone before the loop runs.
    const std::wstring longHostUrl = L"https://" + longHost + L"/x";
    const std::wstring tooLongHostUrl = L"https://" + tooLongHost + L"/x";
    const std::wstring longPathUrl = L"http://h" + longPath;
    const std::wstring tooLongPathUrl = L"http://h" + tooLongPath;
    // The accepted rows fix these rules: without a port, https gives 443 and http gives 80; the
    // scheme matches in either case while the host keeps its spelling; the query stays in the path
    // and escapes such as %20 are not decoded.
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
    for (const auto& c : cases) {
        // The boundary URLs run to hundreds or thousands of characters, so the trace shows only
        // the first 60.
        SCOPED_TRACE(std::wstring(c.url).substr(0, 60).c_str());
        // No row expects these starting values, so a write to host, path or port during a refused
        // split shows up below.
        std::wstring host = L"old host";
        std::wstring path = L"old path";
        INTERNET_PORT port = 7;
        bool secure = false;
        const bool ok = SplitUrl(c.url, host, path, port, secure);
        // The verdict decides which branch of checks applies, so a wrong one ends the test here.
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
    // The parameter is true for HTTPS and false for plain HTTP; scheme() must follow the same
    // meaning.
    std::wstring origin() const { return GetParam() ? TestHttpsOrigin() : TestHttpOrigin(); }
    std::wstring scheme() const { return GetParam() ? L"https" : L"http"; }
    // The scheme prefix gives the two variants folders of their own, for example http-bodies and
    // https-bodies.
    std::wstring folder(const wchar_t* name) const { return FreshTestFolder(scheme() + L"-" + name); }

    // GoogleTest builds a new fixture for each test, so no request state carries over from one
    // test to another through the session.
    HttpSession session;
};

// The generator replaces the default numeric suffixes, so a failing test's name says which scheme
// it ran over.
INSTANTIATE_TEST_SUITE_P(Origins, HttpRequests, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

TEST_P(HttpRequests, GetsWholeBodiesIntoTextAndFile)
{
    // 1 << 20 is 1048576 bytes, exactly the 1 MiB that HttpGetText still accepts, so one body can
    // serve both the text and the file request. A larger one would come back as TooLarge.
    const std::string file = PatternBytes(1 << 20);
    ASSERT_TRUE(WriteFileBytes(TestServerRoot() + L"\\big.bin", file));
    ASSERT_TRUE(WriteFileBytes(TestServerRoot() + L"\\zero.bin", std::string()));
    // 204 and 299 sit beside 200 here because success covers more than 200; status 300 is among
    // the failures further down.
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
        // A successful request must replace the old text, not append to it, and an empty body must
        // leave an empty string.
        std::string text = "previous";
        ASSERT_EQ(HttpGetText(session, origin() + c.path, text), HttpTextResult::Received);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to a megabyte of body;
        // the size is reported instead.
        EXPECT_TRUE(text == c.body) << "got " << text.size() << " bytes";

        ASSERT_TRUE(GetIntoFile(session, origin() + c.path, target));
        std::string written;
        ASSERT_TRUE(ReadFileBytes(target, written));
        EXPECT_TRUE(written == c.body) << "got " << written.size() << " bytes";
    }
}

TEST_P(HttpRequests, KeepsEmbeddedZeroBytesInText)
{
    // The explicit length of 6 is needed: built from the literal alone, the string would stop at
    // the first zero byte and hold just "a".
    const std::string body("a\0b\0\0c", 6);
    ASSERT_TRUE(WriteFileBytes(TestServerRoot() + L"\\zeros.bin", body));
    std::string text;
    ASSERT_EQ(HttpGetText(session, origin() + L"/zeros.bin", text), HttpTextResult::Received);
    EXPECT_EQ(text, body);
}

// Failures: both requests return false and the text keeps its old value. A
// redirect WinHTTP cannot follow (no Location) fails in the receive on some
// WinHTTP versions, after the headers on others: a failure either way.
TEST_P(HttpRequests, FailuresLeaveTextAlone)
{
    const wchar_t* const paths[] = {
        L"/no-such-file", L"/status/404", L"/status/500", L"/status/300",
        L"/drop/1000",  // the connection closes mid-body
        L"/drop/200000", L"/redirect/301", L"/redirect/302",
    };
    const std::wstring target = folder(L"failures") + L"\\out.bin";
    for (const wchar_t* path : paths) {
        SCOPED_TRACE(path);
        std::string text = "previous";
        EXPECT_EQ(HttpGetText(session, origin() + path, text), HttpTextResult::Failed);
        EXPECT_EQ(text, "previous");
        // Only the result is checked. What a broken transfer leaves in the file is not promised,
        // so callers must not use it.
        EXPECT_FALSE(GetIntoFile(session, origin() + path, target));
    }
}

// A body longer than the download's limit fails as soon as it shows: by its
// announced length, or once its bytes pass the limit (no length, chunks, no
// end at all). One of exactly the limit is whole.
TEST_P(HttpRequests, FileBodiesOverTheLimitFail)
{
    constexpr std::uint64_t kLimit = 300000;
    ASSERT_TRUE(WriteFileBytes(TestServerRoot() + L"\\limit.bin", PatternBytes(kLimit)));
    ASSERT_TRUE(WriteFileBytes(TestServerRoot() + L"\\over-limit.bin", PatternBytes(kLimit + 1)));
    // Each way of sending a body appears at the limit and one byte past it: 300000 passes, 300001
    // fails. The endless body has no size to compare in advance, so it can only be stopped by
    // counting what arrives.
    const struct {
        const wchar_t* path;
        bool ok;
    } cases[] = {
        {L"/limit.bin", true},         {L"/nolength/300000", true}, {L"/chunked/300000", true},
        {L"/over-limit.bin", false},   {L"/nolength/300001", false}, {L"/chunked/300001", false},
        {L"/endless", false},
    };
    const std::wstring target = folder(L"limit") + L"\\out.bin";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(GetIntoFile(session, origin() + c.path, target, kLimit), c.ok);
        if (c.ok) {
            std::string written;
            ASSERT_TRUE(ReadFileBytes(target, written));
            EXPECT_TRUE(written == PatternBytes(kLimit)) << "got " << written.size() << " bytes";
        }
    }
}

TEST_P(HttpRequests, RedirectsWinHttpFollowsGiveTheTarget)
{
    ASSERT_TRUE(WriteFileBytes(TestServerRoot() + L"\\moved.txt", "moved here"));
    std::string text;
    // The target is a bare path, so the redirect stays on the same origin and never changes
    // scheme, whichever variant runs.
    ASSERT_EQ(HttpGetText(session, origin() + L"/redirect/302?to=/moved.txt", text), HttpTextResult::Received);
    EXPECT_EQ(text, "moved here");
}

TEST(HttpRequestsSecure, RedirectFromHttpsToHttpIsRefused)
{
    HttpSession session;
    // The file exists and is served over plain HTTP, so following the redirect would succeed;
    // Failed therefore means the change of scheme was refused.
    ASSERT_TRUE(WriteFileBytes(TestServerRoot() + L"\\plain.txt", "plain"));
    const std::wstring to = TestHttpOrigin() + L"/plain.txt";
    std::string text = "previous";
    EXPECT_EQ(HttpGetText(session, TestHttpsOrigin() + L"/redirect/302?to=" + to, text), HttpTextResult::Failed);
    EXPECT_EQ(text, "previous");
}

TEST(HttpRequestsSecure, UntrustedCertificateFails)
{
    HttpSession session;
    ASSERT_TRUE(WriteFileBytes(TestServerRoot() + L"\\secret.txt", "secret"));
    std::string text = "previous";
    EXPECT_EQ(HttpGetText(session, TestUntrustedHttpsOrigin() + L"/secret.txt", text), HttpTextResult::Failed);
    EXPECT_EQ(text, "previous");

    const std::wstring target = FreshTestFolder(L"untrusted") + L"\\out.bin";
    EXPECT_FALSE(GetIntoFile(session, TestUntrustedHttpsOrigin() + L"/secret.txt", target));
    std::string written;
    // The file exists because GetIntoFile creates it before connecting. Its being empty shows that
    // nothing of the body was stored from a server whose certificate is not accepted.
    ASSERT_TRUE(ReadFileBytes(target, written));
    EXPECT_EQ(written, "");
}

// Time and size limits, over HTTPS. Short limits stand in for the launcher's
// (15 s per stage, 30 s per wait, 60 s for a manifest, 15 minutes for a
// download) so that the cases take seconds; the code is the same.
HttpTimeLimits ShortLimits()
{
    // The values depend on each other and on the paces used below. receiveMs must stay well above
    // the trickle gaps of 250 and 300 ms, and the 6 s download must fall between textTotalMs (4 s)
    // and fileTotalMs (8 s).
    HttpTimeLimits limits;
    limits.resolveMs = limits.connectMs = limits.sendMs = 2000;
    // This bounds a single wait for data, not the whole answer; every arrival starts a new wait.
    limits.receiveMs = 1500;
    limits.textTotalMs = 4000;
    limits.fileTotalMs = 8000;
    return limits;
}

ULONGLONG MillisecondsSince(ULONGLONG start)
{
    return ::GetTickCount64() - start;
}

// However the server paces its answer, a text request ends within its whole
// limit (plus one wait that was already under way) and fails.
TEST(HttpTimeLimitsText, SlowServersFailWithinTheWholeLimit)
{
    const HttpTimeLimits limits = ShortLimits();
    // atLeastMs names the limit expected to end each case. The trickle would need 100000 x 0.3 s,
    // over eight hours, and its 300 ms gaps never reach the 1500 ms wait, so only the whole limit
    // can stop it.
    const struct {
        const wchar_t* path;
        ULONGLONG atLeastMs;
    } cases[] = {
        {L"/stall?seconds=60", limits.receiveMs},           // no headers at all
        {L"/stallbody/60", limits.receiveMs},               // headers, then nothing
        {L"/trickle/300/100000", limits.textTotalMs},       // a byte every 0.3 s: each wait is short
    };
    // All cases share one session, so a request that timed out must leave it usable. A broken
    // session would fail the next case at once and miss its lower bound.
    HttpSession session(limits);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string text = "previous";
        const ULONGLONG start = ::GetTickCount64();
        EXPECT_EQ(HttpGetText(session, TestHttpsOrigin() + c.path, text), HttpTextResult::Failed);
        const ULONGLONG elapsed = MillisecondsSince(start);
        // The lower bound shows that the limit ended the request and not some immediate error. The
        // 100 ms allow for the coarse tick count.
        EXPECT_GE(elapsed + 100, c.atLeastMs);
        // With the short limits this is 4000 + 1500 + 1000 = 6500 ms: the whole limit, one wait
        // already begun, and a second for scheduling and connecting.
        EXPECT_LT(elapsed, limits.textTotalMs + limits.receiveMs + 1000u);
        EXPECT_EQ(text, "previous");
    }
}

// A download may take longer than a manifest, but not without end: one that
// keeps coming completes within its own whole limit, one that trickles past
// it fails there, and one that goes quiet fails after one wait.
TEST(HttpTimeLimitsFile, SlowDownloadCompletesWithinItsWholeLimit)
{
    const HttpTimeLimits limits = ShortLimits();
    HttpSession session(limits);
    const std::wstring target = FreshTestFolder(L"time-limits") + L"\\out.bin";

    const ULONGLONG start = ::GetTickCount64();
    // 24 bytes at 250 ms each take about 6 s, which is past the 4 s text limit but inside the 8 s
    // file limit. Applying the text limit to downloads would fail here.
    ASSERT_TRUE(GetIntoFile(session, TestHttpsOrigin() + L"/trickle/250/24", target));
    EXPECT_GT(MillisecondsSince(start), limits.textTotalMs) << "slower than a manifest may take";
    std::string written;
    ASSERT_TRUE(ReadFileBytes(target, written));
    EXPECT_TRUE(written == PatternBytes(24));

    const struct {
        const wchar_t* path;
        ULONGLONG atLeastMs;
    } cases[] = {
        {L"/trickle/300/100000", limits.fileTotalMs},
        {L"/stallbody/60", limits.receiveMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ULONGLONG failingStart = ::GetTickCount64();
        EXPECT_FALSE(GetIntoFile(session, TestHttpsOrigin() + c.path, target));
        const ULONGLONG elapsed = MillisecondsSince(failingStart);
        EXPECT_GE(elapsed + 100, c.atLeastMs);
        // The upper bound here is 8000 + 1500 + 1000 = 10500 ms; the quiet body normally ends much
        // sooner, after a single wait.
        EXPECT_LT(elapsed, limits.fileTotalMs + limits.receiveMs + 1000u);
    }
}

// A manifest is a few hundred bytes: a body over 1 MiB is refused as such,
// whether its length is announced or not.
TEST(HttpTextSize, BodiesOverOneMebibyteAreTooLarge)
{
    // This is 1048577 bytes, the same size the /nolength and /chunked rows ask for as a number.
    // Those rows must change along with kMaxHttpTextBytes.
    const std::string oneMore = PatternBytes(kMaxHttpTextBytes + 1);
    ASSERT_TRUE(WriteFileBytes(TestServerRoot() + L"\\over.bin", oneMore));
    ASSERT_TRUE(WriteFileBytes(TestServerRoot() + L"\\exact.bin", PatternBytes(kMaxHttpTextBytes)));
    const struct {
        const wchar_t* path;
        HttpTextResult result;
    } cases[] = {
        {L"/exact.bin", HttpTextResult::Received},
        {L"/over.bin", HttpTextResult::TooLarge},
        {L"/nolength/1048577", HttpTextResult::TooLarge},
        {L"/chunked/1048577", HttpTextResult::TooLarge},
    };
    HttpSession session;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string text = "previous";
        EXPECT_EQ(HttpGetText(session, TestHttpsOrigin() + c.path, text), c.result);
        // A refused body leaves the old text, and 8 is the length of "previous"; no part of the
        // oversized body may appear in it.
        EXPECT_EQ(text.size(), c.result == HttpTextResult::Received ? kMaxHttpTextBytes : 8u);
    }
}

TEST(HttpRequestsRefused, NoConnectionLeavesTheFileEmptyAndTextAlone)
{
    ClosedPort closed;
    // With port 0 the requests would fail because of a bad URL and not because of a refused
    // connection.
    ASSERT_NE(closed.port(), 0);
    const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(closed.port()) + L"/file.bin";
    HttpSession session;

    std::string text = "previous";
    EXPECT_EQ(HttpGetText(session, url, text), HttpTextResult::Failed);
    EXPECT_EQ(text, "previous");

    const std::wstring target = FreshTestFolder(L"refused") + L"\\out.bin";
    EXPECT_FALSE(GetIntoFile(session, url, target));
    std::string written;
    ASSERT_TRUE(ReadFileBytes(target, written));
    EXPECT_EQ(written, "");
}

TEST(HttpRequestsRefused, UnsplittableUrlWritesNothing)
{
    HttpSession session;
    const std::wstring target = FreshTestFolder(L"unsplittable") + L"\\out.bin";
    // These break the scheme, host length and path length rules of SplitUrl in turn; the last path
    // is 1 + 2047 = 2048 characters.
    const std::wstring urls[] = {
        L"no-scheme/file.bin",
        L"https://" + std::wstring(256, L'h') + L"/file.bin",
        TestHttpOrigin() + L"/" + std::wstring(2047, L'p'),
    };
    for (const auto& url : urls) {
        EXPECT_FALSE(GetIntoFile(session, url, target));
        std::string written;
        ASSERT_TRUE(ReadFileBytes(target, written));
        EXPECT_EQ(written, "");
        std::string text = "previous";
        EXPECT_EQ(HttpGetText(session, url, text), HttpTextResult::Failed);
        EXPECT_EQ(text, "previous");
    }
}

TEST(HttpRequestsRefused, ClosedSessionRefusesEverything)
{
    ASSERT_TRUE(WriteFileBytes(TestServerRoot() + L"\\closed.txt", "closed"));
    HttpSession session;
    // The handle must be valid first, or the null check after Close would prove nothing.
    ASSERT_NE(session.handle(), nullptr);
    session.Close();
    // Closing twice is deliberate: the second call must do nothing and leave the handle null.
    session.Close();
    EXPECT_EQ(session.handle(), nullptr);

    std::string text = "previous";
    // The file is there to be served, so the closed session is what makes this request fail.
    EXPECT_EQ(HttpGetText(session, TestHttpOrigin() + L"/closed.txt", text), HttpTextResult::Failed);
    EXPECT_EQ(text, "previous");
    const std::wstring target = FreshTestFolder(L"closed-session") + L"\\out.bin";
    EXPECT_FALSE(GetIntoFile(session, TestHttpOrigin() + L"/closed.txt", target));
}

TEST(HttpRequestsRefused, UnwritableTargetFails)
{
    ASSERT_TRUE(WriteFileBytes(TestServerRoot() + L"\\any.txt", "any"));
    HttpSession session;
    const std::wstring target = FreshTestFolder(L"unwritable") + L"\\out.bin";
    // OPEN_EXISTING below needs the file to be there already.
    ASSERT_TRUE(WriteFileBytes(target, ""));
    // The handle is valid but lacks write access, so WriteFile on it fails. GetIntoFile cannot be
    // used for this because it opens its file for writing.
    UniqueFileHandle readOnly(
        ::CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(readOnly);
    EXPECT_FALSE(HttpGetFile(session, TestHttpOrigin() + L"/any.txt", readOnly.get(), UINT64_MAX));
}

} // namespace
