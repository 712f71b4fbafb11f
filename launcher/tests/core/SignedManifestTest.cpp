// The signed manifest's reader and check: one table of member forms, the
// refusals in the order they are checked, the result codes they map to, and
// the size-and-digest match of a file.
#include "core/SignedFileMatch.h"
#include "core/SignedManifest.h"

#include "TestSigner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// SHA-256 of "abc".
const std::string kSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kSha1 = "\"sha1\":\"a9993e364706816aba3e25717850c26c9cd0d89d\"";
const std::string kUrl = "\"url\":\"https://files.example/VUVozero.dll\"";

std::string Manifest(const std::string& members)
{
    return "{" + kSha1 + "," + kUrl + "," + members + "}";
}

const std::string kGood = Manifest("\"sha256\":\"" + kSha256 + "\",\"size\":3,\"version\":5");
// 2030-01-01T00:00:00Z
constexpr std::int64_t kExpiry = 1893456000;
const std::string kExpiring = Manifest("\"sha256\":\"" + kSha256 +
                                       "\",\"size\":3,\"version\":5,\"expires\":\"2030-01-01T00:00:00Z\"");

TEST(SignedManifest, ReadsItsMembersStrictly)
{
    const std::string sha = "\"sha256\":\"" + kSha256 + "\"";
    struct Case {
        const char* name;
        std::string body;
        bool read;
        std::int64_t version = 0;
        std::uint64_t size = 0;
    };
    const std::vector<Case> cases = {
        {"all members", kGood, true, 5, 3},
        {"upper-case digest", Manifest("\"sha256\":\"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\","
                                       "\"size\":3,\"version\":5"),
         true, 5, 3},
        {"with expires", kExpiring, true, 5, 3},
        {"extra members ignored", Manifest(sha + ",\"size\":3,\"version\":5,\"channel\":\"beta\",\"notes\":[1,{}]"),
         true, 5, 3},
        {"largest version and size", Manifest(sha + ",\"size\":9223372036854775807,\"version\":9223372036854775807"),
         true, 9223372036854775807, 9223372036854775807u},
        {"empty file", Manifest(sha + ",\"size\":0,\"version\":1"), true, 1, 0},
        {"sha256 missing", Manifest("\"size\":3,\"version\":5"), false},
        {"sha256 63 digits", Manifest("\"sha256\":\"" + kSha256.substr(1) + "\",\"size\":3,\"version\":5"), false},
        {"sha256 not hexadecimal", Manifest("\"sha256\":\"" + std::string(63, 'a') + "g\",\"size\":3,\"version\":5"),
         false},
        {"sha256 a number", Manifest("\"sha256\":12,\"size\":3,\"version\":5"), false},
        {"size missing", Manifest(sha + ",\"version\":5"), false},
        {"size negative", Manifest(sha + ",\"size\":-3,\"version\":5"), false},
        {"size a string", Manifest(sha + ",\"size\":\"3\",\"version\":5"), false},
        {"size with a fraction", Manifest(sha + ",\"size\":3.0,\"version\":5"), false},
        {"size over 2^63-1", Manifest(sha + ",\"size\":9223372036854775808,\"version\":5"), false},
        {"version missing", Manifest(sha + ",\"size\":3"), false},
        {"version 0", Manifest(sha + ",\"size\":3,\"version\":0"), false},
        {"version negative", Manifest(sha + ",\"size\":3,\"version\":-5"), false},
        {"version over 2^63-1", Manifest(sha + ",\"size\":3,\"version\":9223372036854775808"), false},
        {"version over 2^64", Manifest(sha + ",\"size\":3,\"version\":18446744073709551616"), false},
        {"version in exponent form", Manifest(sha + ",\"size\":3,\"version\":5e0"), false},
        {"version true", Manifest(sha + ",\"size\":3,\"version\":true"), false},
        {"expires not a date", Manifest(sha + ",\"size\":3,\"version\":5,\"expires\":\"2030-02-30T00:00:00Z\""), false},
        {"expires with a zone", Manifest(sha + ",\"size\":3,\"version\":5,\"expires\":\"2030-01-01T00:00:00+01:00\""),
         false},
        {"expires a number", Manifest(sha + ",\"size\":3,\"version\":5,\"expires\":1893456000"), false},
        {"not JSON", kGood + ",", false},
        {"an array", "[" + kGood + "]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto members = ReadSignedManifestMembers(c.body);
        ASSERT_EQ(members.has_value(), c.read);
        if (c.read) {
            EXPECT_EQ(members->version, c.version);
            EXPECT_EQ(members->size, c.size);
            EXPECT_EQ(members->sha256[0], 0xba);
            EXPECT_EQ(members->sha256[31], 0xad);
        }
    }
}

TEST(SignedManifest, RefusesInTheOrderItChecks)
{
    const TestSigner key(1);
    const TestSigner unknown(2);
    const std::vector<MinisignPublicKey> keys = {key.publicKey()};
    const std::string malformed = Manifest("\"size\":3,\"version\":5");
    struct Case {
        const char* name;
        std::string body;
        std::string signature;
        std::int64_t accepted;
        std::int64_t now;
        ManifestRefusal refusal;
    };
    const std::vector<Case> cases = {
        {"signed, first use", kGood, key.sign(kGood), 0, kExpiry, ManifestRefusal::None},
        {"equal version", kGood, key.sign(kGood), 5, kExpiry, ManifestRefusal::None},
        {"before the expiry", kExpiring, key.sign(kExpiring), 5, kExpiry - 1, ManifestRefusal::None},
        {"no signature", kGood, "", 0, 0, ManifestRefusal::BadSignature},
        {"unknown key", kGood, unknown.sign(kGood), 0, 0, ManifestRefusal::BadSignature},
        {"signature of other bytes", kGood + " ", key.sign(kGood), 0, 0, ManifestRefusal::BadSignature},
        // Nothing unsigned is read: a malformed but unsigned body is a bad signature.
        {"malformed and unsigned", malformed, unknown.sign(malformed), 9, 0, ManifestRefusal::BadSignature},
        {"malformed", malformed, key.sign(malformed), 0, 0, ManifestRefusal::Malformed},
        {"lower than accepted", kGood, key.sign(kGood), 6, 0, ManifestRefusal::OlderThanInstalled},
        {"expired at the second", kExpiring, key.sign(kExpiring), 0, kExpiry, ManifestRefusal::Expired},
        {"older and expired", kExpiring, key.sign(kExpiring), 6, kExpiry, ManifestRefusal::OlderThanInstalled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SignedManifestCheck check = CheckSignedManifest(c.body, c.signature, keys, c.accepted, c.now);
        EXPECT_EQ(check.refusal, c.refusal);
        EXPECT_EQ(check.detail.empty(), c.refusal == ManifestRefusal::None);
        EXPECT_EQ(check.members.has_value(),
                  c.refusal == ManifestRefusal::None || c.refusal == ManifestRefusal::Expired);
    }
}

TEST(SignedManifest, EachRefusalHasTheCodeOfItsStep)
{
    EXPECT_EQ(ManifestRefusalResult(true, ManifestRefusal::None).code, LauncherError::Success);
    EXPECT_EQ(ManifestRefusalResult(true, ManifestRefusal::NoSignature).code, LauncherError::LauncherUpdateNoSignature);
    EXPECT_EQ(ManifestRefusalResult(true, ManifestRefusal::DownloadMismatch).code,
              LauncherError::LauncherUpdateDownloadMismatch);
    EXPECT_EQ(ManifestRefusalResult(false, ManifestRefusal::BadSignature).code, LauncherError::StubUpdateBadSignature);
    EXPECT_EQ(ManifestRefusalResult(false, ManifestRefusal::OlderThanInstalled).code,
              LauncherError::StubUpdateOlderThanInstalled);

    const auto members = ReadSignedManifestMembers(kExpiring);
    const StepResult expired = ManifestRefusalResult(false, ManifestRefusal::Expired, members);
    EXPECT_EQ(expired.code, LauncherError::StubUpdateExpired);
    EXPECT_EQ(LauncherErrorMessage(expired.code, expired.systemError),
              L"Game stub update refused: expired on 2030-01-01, check the date.");
}

TEST(SignedManifest, FileMatchesOnlyWithItsSizeAndDigest)
{
    const auto members = ReadSignedManifestMembers(kGood);  // "abc", 3 bytes
    ASSERT_TRUE(members);
    struct Case {
        const char* name;
        std::string bytes;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"the file", "abc", true},
        {"another file of the size", "abd", false},
        {"longer", "abcd", false},
        {"longer by a whole read", "abc" + std::string(1 << 17, 'x'), false},
        {"shorter", "ab", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryByteSource source(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(BytesMatchSignedMembers(source, *members), c.matches);
    }
}

}  // namespace
