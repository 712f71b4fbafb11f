/*
 * Turns JSON bodies into an expected SHA-1 digest and a download address, and checks what is
 * accepted on the way. UpdateManifest::Read comes first and decides on the digest alone: a body
 * that is not one JSON object with a 40-digit sha1 string gives MissingSha1. The address is judged
 * later by DownloadUrl, so a body without a usable url still reads as Ok. A call that fails must
 * leave its output as it was, which the tests see from values put there beforehand.
 */
#include "core/UpdateManifest.h"
#include "core/Sha1Hex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Status = UpdateManifest::Status;

const std::string kLower = "a9993e364706816aba3e25717850c26c9cd0d89d";
const std::string kUpper = "A9993E364706816ABA3E25717850C26C9CD0D89D";
const std::string kSha1 = "\"sha1\":\"" + kLower + "\"";

// A row that names only its read status expects MissingUrl from DownloadUrl. For a failed read the
// url fields are not looked at.
struct Case {
    const char* what;
    std::string body;
    Status read;
    Status url = Status::MissingUrl;
    std::wstring expectedUrl = L"";
};

TEST(UpdateManifest, ReadsDigestAndUrlStrictly)
{
    const Case cases[] = {
        {"both members", "{" + kSha1 + ",\"url\":\"https://h/VUVozero.dll\"}", Status::Ok, Status::Ok,
         L"https://h/VUVozero.dll"},
        {"upper-case digest", "{\"sha1\":\"" + kUpper + "\",\"url\":\"http://h/x\"}", Status::Ok, Status::Ok,
         L"http://h/x"},
        {"no url", "{" + kSha1 + "}", Status::Ok},
        {"extra members and white space", "\n { \"version\": 3, " + kSha1 + " , \"url\" : \"u\", \"x\": [null] }\r\n",
         Status::Ok, Status::Ok, L"u"},
        {"url member names differ in case", "{" + kSha1 + ",\"URL\":\"u\",\"Url\":\"u\"}", Status::Ok},
        {"url a number", "{" + kSha1 + ",\"url\":42}", Status::Ok},
        {"url null", "{" + kSha1 + ",\"url\":null}", Status::Ok},
        {"url an array", "{" + kSha1 + ",\"url\":[\"u\"]}", Status::Ok},
        {"url bytes above 0x7F widened one by one", "{" + kSha1 + ",\"url\":\"h/\xC3\xA9\"}", Status::Ok, Status::Ok,
         L"h/\u00C3\u00A9"},
        {"escaped url", "{" + kSha1 + ",\"url\":\"h\\/\\u00e9\"}", Status::Ok, Status::Ok, L"h/\u00C3\u00A9"},
        {"empty url", "{" + kSha1 + ",\"url\":\"\"}", Status::Ok, Status::Ok, L""},
        {"array", "[" + kSha1.substr(0, 6) + "]", Status::MissingSha1},
        {"array of an object", "[{" + kSha1 + "}]", Status::MissingSha1},
        {"null", "null", Status::MissingSha1},
        {"string", "\"" + kLower + "\"", Status::MissingSha1},
        {"empty object", "{}", Status::MissingSha1},
        {"sha1 name in upper case", "{\"SHA1\":\"" + kLower + "\"}", Status::MissingSha1},
        {"sha1 a number", "{\"sha1\":1234}", Status::MissingSha1},
        {"sha1 null", "{\"sha1\":null}", Status::MissingSha1},
        {"sha1 an object", "{\"sha1\":{\"sha1\":\"" + kLower + "\"}}", Status::MissingSha1},
        {"39 digits", "{\"sha1\":\"" + kLower.substr(1) + "\"}", Status::MissingSha1},
        {"41 digits", "{\"sha1\":\"0" + kLower + "\"}", Status::MissingSha1},
        {"not a digit", "{\"sha1\":\"" + kLower.substr(1) + "g\"}", Status::MissingSha1},
        {"empty body", "", Status::MissingSha1},
        {"white space only", " \n", Status::MissingSha1},
        {"cut short", "{" + kSha1, Status::MissingSha1},
        {"trailing comma", "{" + kSha1 + ",}", Status::MissingSha1},
        {"comment", "{/* digest */" + kSha1 + "}", Status::MissingSha1},
        {"line comment", "// digest\n{" + kSha1 + "}", Status::MissingSha1},
        {"a second value", "{" + kSha1 + "} {}", Status::MissingSha1},
        {"single quotes", "{'sha1':'" + kLower + "'}", Status::MissingSha1},
        {"an HTML error page", "<html>404</html>", Status::MissingSha1},
    };
    const auto expected = ParseSha1Hex(kLower);
    for (const auto& c : cases) {
        UpdateManifest manifest;
        ASSERT_EQ(UpdateManifest::Read(c.body, manifest), c.read) << c.what;
        // A refused body has filled nothing in, so there is no digest or address to compare.
        if (c.read != Status::Ok)
            continue;
        EXPECT_EQ(manifest.ExpectedSha1(), expected) << c.what;
        // The marker tells an empty url, which is Ok and overwrites it with "", from a missing
        // one, which must not write at all.
        std::wstring url = L"untouched";
        EXPECT_EQ(manifest.DownloadUrl(url), c.url) << c.what;
        EXPECT_EQ(url, c.url == Status::Ok ? c.expectedUrl : L"untouched") << c.what;
    }
}

TEST(UpdateManifest, AFailedReadLeavesTheEarlierManifest)
{
    UpdateManifest manifest;
    ASSERT_EQ(UpdateManifest::Read("{" + kSha1 + ",\"url\":\"u\"}", manifest), Status::Ok);
    // Forty characters, so the length is right and the refusal comes from the digits. It must
    // happen before the manifest is changed: both the digest and the url of the first read are
    // expected afterwards.
    EXPECT_EQ(UpdateManifest::Read("{\"sha1\":\"" + std::string(40, 'z') + "\"}", manifest), Status::MissingSha1);
    EXPECT_EQ(manifest.ExpectedSha1(), ParseSha1Hex(kLower));
    std::wstring url;
    EXPECT_EQ(manifest.DownloadUrl(url), Status::Ok);
    EXPECT_EQ(url, L"u");
}

TEST(UpdateManifest, SurvivesDeepNesting)
{
    // The brackets balance, so this is well-formed JSON 100000 levels deep. A parser that calls
    // itself for each level could run out of stack here; the answer has to be an ordinary status.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    UpdateManifest manifest;
    EXPECT_EQ(UpdateManifest::Read(deep, manifest), Status::MissingSha1);
}

}  // namespace
