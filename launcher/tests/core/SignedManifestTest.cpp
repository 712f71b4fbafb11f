// The signed manifest's reader and check: one table of member forms, the
// refusals in the order they are checked, the result codes they map to, and
// the size-and-digest match of a file.
#include "core/SignedFileMatch.h"
#include "core/SignedManifest.h"

#include "TestSigner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// SHA-256 of "abc".
const std::string kSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// SHA-1 of "abc", the same digits kPath holds. It is written as a ready JSON member without a
// comma, since Manifest puts the commas in.
const std::string kSha1 = "\"sha1\":\"a9993e364706816aba3e25717850c26c9cd0d89d\"";
const std::string kUrl = "\"url\":\"https://files.example/VUVozero.dll\"";
// The path the launcher asks for in these tests.
const std::string kPath = "/stub/a9993e364706816aba3e25717850c26c9cd0d89d/manifest.json";

// With the "path" of the manifest the launcher asks for.
std::string Manifest(const std::string& members, const std::string& path = "\"path\":\"" + kPath + "\",")
{
    // The path argument brings its own trailing comma, so passing "" drops the member and still
    // leaves valid JSON: {"sha1":...,"url":...,...}. The members argument must have no trailing
    // comma, because the closing brace follows it directly.
    return "{" + path + kSha1 + "," + kUrl + "," + members + "}";
}

// Built during static initialisation from the strings above, which are set up in the order they
// are defined. Moving this line above any of them would read a string that is not constructed yet.
const std::string kGood = Manifest("\"sha256\":\"" + kSha256 + "\",\"size\":3,\"version\":5");
// 2030-01-01T00:00:00Z
constexpr std::int64_t kExpiry = 1893456000;
// The expires text and kExpiry name the same second and must be changed together, as the expiry
// rows below step one second around it.
const std::string kExpiring = Manifest("\"sha256\":\"" + kSha256 +
                                       "\",\"size\":3,\"version\":5,\"expires\":\"2030-01-01T00:00:00Z\"");

// Reads bodies with no signature or path comparison involved, so a refusal here comes from the
// form of the JSON or of one member. The refused member rows each spoil one member of an otherwise
// readable body, which keeps the cause of a failure plain.
TEST(SignedManifest, ReadsItsMembersStrictly)
{
    const std::string sha = "\"sha256\":\"" + kSha256 + "\"";
    // Rows that must be refused leave version and size at 0; those two are compared only when read
    // is true.
    struct Case {
        const char* name;
        std::string body;
        bool read;
        std::int64_t version = 0;
        std::uint64_t size = 0;
    };
    // The number rows sit on the edges of a signed 64-bit value: 9223372036854775807 (2^63-1) is
    // read and one more is refused. 18446744073709551616 is 2^64, which would wrap to 0 in 64
    // bits. 3.0 and 5e0 equal whole numbers but are refused for how they are written. The digest
    // of 63 'a' and one 'g' has the right length, so the digit check alone must catch it, and
    // 2030-02-30 has the form of a date but is no calendar day.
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
        // Must be an ASSERT: it leaves the test on a mismatch, so members is not dereferenced
        // below when it holds nothing.
        ASSERT_EQ(members.has_value(), c.read);
        if (c.read) {
            EXPECT_EQ(members->version, c.version);
            EXPECT_EQ(members->size, c.size);
            // First and last of the 32 bytes, from the leading "ba" and the trailing "ad" of
            // kSha256. Together they show that the digits were paired in the right order up to the
            // end, for the upper-case spelling too.
            EXPECT_EQ(members->sha256[0], 0xba);
            EXPECT_EQ(members->sha256[31], 0xad);
        }
    }
}

// The launcher reads "path" before any other signed member; only a string counts.
TEST(SignedManifest, ReadsThePathItNames)
{
    const std::string members = "\"sha256\":\"" + kSha256 + "\",\"size\":3,\"version\":5";
    struct Case {
        const char* name;
        std::string body;
        // nullopt means no usable path, while "" is a path that was read and happens to be empty;
        // the reader has to keep the two apart.
        std::optional<std::string> path;
    };
    // A path nested in "where" does not count, so the name is looked up at the top level only. The
    // last row has a proper path before its stray comma and still gives none: the whole body must
    // parse before a member is taken from it.
    const std::vector<Case> cases = {
        {"the stub path", kGood, kPath},
        {"the launcher path", Manifest(members, "\"path\":\"/launcher/manifest.json\","), "/launcher/manifest.json"},
        {"empty", Manifest(members, "\"path\":\"\","), ""},
        {"missing", Manifest(members, ""), std::nullopt},
        {"a number", Manifest(members, "\"path\":7,"), std::nullopt},
        {"null", Manifest(members, "\"path\":null,"), std::nullopt},
        {"inside another member", Manifest(members, "\"where\":{\"path\":\"" + kPath + "\"},"), std::nullopt},
        {"an array", "[" + kGood + "]", std::nullopt},
        {"not JSON", kGood + ",", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadManifestPath(c.body), c.path);
    }
}

// Fixes the order of the checks: signature, path, form of the members, version, expiry. Rows with
// two faults at once prove it, since the refusal must be that of the earlier step. An expired
// manifest of version 5 checked against accepted version 6, for example, is OlderThanInstalled and
// not Expired.
TEST(SignedManifest, RefusesInTheOrderItChecks)
{
    const TestSigner key(1);
    const TestSigner unknown(2);
    // Only the first signer's key is listed, so what the second one signs must fail as
    // BadSignature.
    const std::vector<MinisignPublicKey> keys = {key.publicKey()};
    // Lacks sha256 but has the right path, so once it is signed it gets past the path step and
    // fails on its form.
    const std::string malformed = Manifest("\"size\":3,\"version\":5");
    const std::string members = "\"sha256\":\"" + kSha256 + "\",\"size\":3,\"version\":5";
    // Signed genuinely, for other manifests of the same server.
    const std::string launcherPath = Manifest(members, "\"path\":\"/launcher/manifest.json\",");
    const std::string otherBuild =
        Manifest(members, "\"path\":\"/stub/" + std::string(40, '0') + "/manifest.json\",");
    // The same 40 digits as in kPath with other letter case. Digests are read in either case, but
    // the path is compared exactly, so this one names another file.
    const std::string upperCaseDigest =
        Manifest(members, "\"path\":\"/stub/A9993E364706816ABA3E25717850C26C9CD0D89D/manifest.json\",");
    const std::string noPath = Manifest(members, "");
    const std::string pathNumber = Manifest(members, "\"path\":1,");
    // Wrong path and no sha256 together, to show which of the two refusals comes first.
    const std::string otherAndMalformed =
        Manifest("\"size\":3,\"version\":5", "\"path\":\"/launcher/manifest.json\",");
    struct Case {
        const char* name;
        std::string body;
        std::string signature;
        // Compared with the version in the manifest, which is 5 here: 0 and 5 let it pass, 6
        // refuses it. An equal version has to pass, or a manifest accepted once would be refused
        // the next time.
        std::int64_t accepted;
        // Seconds since 1970, on the same scale as kExpiry. kExpiry - 1 still passes and kExpiry
        // itself is refused, so the named second already counts as expired. Without an expires
        // member the time has no effect.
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
        {"signed for the launcher manifest", launcherPath, key.sign(launcherPath), 0, 0,
         ManifestRefusal::ForAnotherFile},
        {"signed for another build", otherBuild, key.sign(otherBuild), 0, 0, ManifestRefusal::ForAnotherFile},
        {"path in another letter case", upperCaseDigest, key.sign(upperCaseDigest), 0, 0,
         ManifestRefusal::ForAnotherFile},
        {"signed without a path", noPath, key.sign(noPath), 0, 0, ManifestRefusal::ForAnotherFile},
        {"path not a string", pathNumber, key.sign(pathNumber), 0, 0, ManifestRefusal::ForAnotherFile},
        // The path is read right after the signature, before everything else.
        {"another path, unsigned", launcherPath, unknown.sign(launcherPath), 0, 0, ManifestRefusal::BadSignature},
        {"another path, malformed", otherAndMalformed, key.sign(otherAndMalformed), 0, 0,
         ManifestRefusal::ForAnotherFile},
        {"another path, older", otherBuild, key.sign(otherBuild), 9, 0, ManifestRefusal::ForAnotherFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SignedManifestCheck check = CheckSignedManifest(c.body, c.signature, keys, kPath, c.accepted, c.now);
        EXPECT_EQ(check.refusal, c.refusal);
        // A refusal must come with a detail text, and an acceptance must leave it empty.
        EXPECT_EQ(check.detail.empty(), c.refusal == ManifestRefusal::None);
        // Members are handed out on acceptance and also for Expired, where the date is needed for
        // the message. OlderThanInstalled gives none, although the version had to be read to reach
        // that refusal.
        EXPECT_EQ(check.members.has_value(),
                  c.refusal == ManifestRefusal::None || c.refusal == ManifestRefusal::Expired);
    }
}

// Pins the numbers of both steps. Up to DownloadMismatch the stub code is the launcher code plus
// 6, as with Expired at 25 and 31; the last two refusals instead take neighbouring pairs, 33/34
// and 35/36, so a code cannot be worked out by one formula.
TEST(SignedManifest, EachRefusalHasTheCodeOfItsStep)
{
    struct Case {
        ManifestRefusal refusal;
        std::uint32_t launcher;
        std::uint32_t stub;
    };
    const Case cases[] = {
        {ManifestRefusal::None, 0, 0},
        {ManifestRefusal::NoSignature, 21, 27},
        {ManifestRefusal::BadSignature, 22, 28},
        {ManifestRefusal::Malformed, 23, 29},
        {ManifestRefusal::OlderThanInstalled, 24, 30},
        {ManifestRefusal::Expired, 25, 31},
        {ManifestRefusal::DownloadMismatch, 26, 32},
        {ManifestRefusal::ForAnotherFile, 33, 34},
        {ManifestRefusal::NotForThisComputer, 35, 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.launcher);
        // The first argument picks the step: true gives the launcher's code, false the stub's.
        EXPECT_EQ(std::uint32_t(ManifestRefusalResult(true, c.refusal).code), c.launcher);
        EXPECT_EQ(std::uint32_t(ManifestRefusalResult(false, c.refusal).code), c.stub);
    }

    // The members go along so that the message can name the day. LauncherErrorMessage receives
    // just the code and systemError, so the date has to travel inside systemError.
    const auto members = ReadSignedManifestMembers(kExpiring);
    const StepResult expired = ManifestRefusalResult(false, ManifestRefusal::Expired, members);
    EXPECT_EQ(expired.code, LauncherError::StubUpdateExpired);
    EXPECT_EQ(LauncherErrorMessage(expired.code, expired.systemError),
              L"Game stub update refused: expired on 2030-01-01, check the date.");
}

TEST(SignedManifest, FileMatchesOnlyWithItsSizeAndDigest)
{
    const auto members = ReadSignedManifestMembers(kGood);  // "abc", 3 bytes
    // Stops here if kGood cannot be read, because the loop below dereferences members.
    ASSERT_TRUE(members);
    struct Case {
        const char* name;
        std::string bytes;
        bool matches;
    };
    // "abd" has the right size and can fail on its digest alone. The long row begins with the
    // genuine three bytes and adds 131072 more, so a match on the beginning of the file must not
    // be enough.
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
