// Reading and checking signed manifests; nlohmann-json in strict mode, the
// signature with the verifier the patcher uses.
#include "core/SignedManifest.h"

#include "common/Hex.h"
#include "common/UtcTimestamp.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <limits>

namespace {

// Decides whether a signed update manifest may be acted on and turns a refusal into a result code.
// CheckSignedManifest verifies the signature first and only then parses the body, once for its
// path and once for its members, stopping at the first check that fails. The two readers verify no
// signature themselves, and they turn a parse or allocation exception into an empty result.
// ManifestRefusalResult looks the refusal up in kRefusalCodes and takes the expiry day from the
// members.
constexpr std::uint64_t kLargestSigned = std::uint64_t(std::numeric_limits<std::int64_t>::max());

// A JSON integer from lowest to 2^63-1: no fraction or exponent (the parser
// keeps those as floating point), no boolean.
std::optional<std::uint64_t> IntegerMember(const nlohmann::json& document, const char* name, std::uint64_t lowest)
{
    const auto member = document.find(name);
    // The parser stores an integer as unsigned only when it has no minus sign, so -1 is refused
    // here. An integer too large for 64 bits becomes floating point and is refused as well.
    if (member == document.end() || !member->is_number_unsigned())
        return std::nullopt;
    const auto value = member->get<std::uint64_t>();
    // 2^63 would still fit the unsigned type but not the signed version member. This upper bound
    // is what lets ReadSignedManifestMembers cast the version without changing its value.
    if (value < lowest || value > kLargestSigned)
        return std::nullopt;
    return value;
}

SignedManifestCheck Refused(ManifestRefusal refusal, std::string detail)
{
    return SignedManifestCheck{refusal, std::nullopt, std::move(detail)};
}

// Each refusal's code for the launcher manifest and for the stub manifest.
// The codes were added as refusals were, so they follow no arithmetic.
struct RefusalCodes {
    ManifestRefusal refusal;
    LauncherError launcher;
    LauncherError stub;
};

// Every refusal except None needs a row here; one without a row would get the default StepResult
// from ManifestRefusalResult. NoSignature, DownloadMismatch and NotForThisComputer have rows
// although CheckSignedManifest does not return them.
constexpr RefusalCodes kRefusalCodes[] = {
    {ManifestRefusal::NoSignature, LauncherError::LauncherUpdateNoSignature, LauncherError::StubUpdateNoSignature},
    {ManifestRefusal::BadSignature, LauncherError::LauncherUpdateBadSignature, LauncherError::StubUpdateBadSignature},
    {ManifestRefusal::ForAnotherFile, LauncherError::LauncherUpdateSignedForAnotherFile,
     LauncherError::StubUpdateSignedForAnotherFile},
    {ManifestRefusal::Malformed, LauncherError::LauncherUpdateManifestMalformed,
     LauncherError::StubUpdateManifestMalformed},
    {ManifestRefusal::OlderThanInstalled, LauncherError::LauncherUpdateOlderThanInstalled,
     LauncherError::StubUpdateOlderThanInstalled},
    {ManifestRefusal::Expired, LauncherError::LauncherUpdateExpired, LauncherError::StubUpdateExpired},
    {ManifestRefusal::DownloadMismatch, LauncherError::LauncherUpdateDownloadMismatch,
     LauncherError::StubUpdateDownloadMismatch},
    {ManifestRefusal::NotForThisComputer, LauncherError::LauncherUpdateNotForThisComputer,
     LauncherError::StubUpdateNotForThisComputer},
};

}  // namespace

std::optional<std::string> ReadManifestPath(std::string_view body)
{
    try {
        const auto document = nlohmann::json::parse(body, nullptr, true, false);
        if (!document.is_object())
            return std::nullopt;
        const auto path = document.find("path");
        if (path == document.end() || !path->is_string())
            return std::nullopt;
        return path->get<std::string>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<SignedManifestMembers> ReadSignedManifestMembers(std::string_view body)
{
    try {
        const auto document = nlohmann::json::parse(body, nullptr, true, false);
        if (!document.is_object())
            return std::nullopt;
        SignedManifestMembers members;
        const auto sha256 = document.find("sha256");
        if (sha256 == document.end() || !sha256->is_string())
            return std::nullopt;
        // Either letter case: the digest is compared by value.
        const bool digest = parseHex(sha256->get<std::string>(), HexCase::Either, members.sha256.data(),
                                     members.sha256.size());
        const auto size = IntegerMember(document, "size", 0);
        const auto version = IntegerMember(document, "version", 1);
        if (!digest || !size || !version)
            return std::nullopt;
        members.size = *size;
        members.version = std::int64_t(*version);
        // Only an absent "expires" means no end of validity. One that is present but null, a
        // number or an unreadable date makes the whole manifest malformed, so a damaged date
        // cannot pass as unlimited validity.
        if (const auto expires = document.find("expires"); expires != document.end()) {
            if (!expires->is_string())
                return std::nullopt;
            members.expiresText = expires->get<std::string>();
            members.expires = parseUtcTimestamp(members.expiresText);
            if (!members.expires)
                return std::nullopt;
        }
        return members;
    } catch (const std::exception&) {
        // Not JSON, or no memory for it: no members either way.
        return std::nullopt;
    }
}

SignedManifestCheck CheckSignedManifest(std::string_view body, std::string_view signatureFile,
                                        const std::vector<MinisignPublicKey>& keys, std::string_view manifestPath,
                                        std::int64_t acceptedVersion, std::int64_t now)
{
    const MinisignVerdict verdict = verifyMinisignSignature(body, signatureFile, keys);
    if (!verdict.valid())
        return Refused(ManifestRefusal::BadSignature, verdict.detail);
    // A genuine signature over another manifest (served here by whoever
    // answers for the update server) must not get as far as the version
    // floor: its version would be recorded against the wrong manifest.
    const auto signedPath = ReadManifestPath(body);
    if (!signedPath)
        return Refused(ManifestRefusal::ForAnotherFile, "\"path\" is missing or not a string");
    if (*signedPath != manifestPath)
        return Refused(ManifestRefusal::ForAnotherFile,
                       "signed for " + *signedPath + ", not for " + std::string(manifestPath));
    auto members = ReadSignedManifestMembers(body);
    if (!members)
        return Refused(ManifestRefusal::Malformed, "\"sha256\", \"size\" or \"version\" is missing or malformed");
    // With an accepted version of 7, version 6 is refused while 7 and 8 go on. This comes before
    // the expiry check, so a manifest that is both older and expired is reported as
    // OlderThanInstalled.
    if (members->version < acceptedVersion)
        return Refused(ManifestRefusal::OlderThanInstalled,
                       "version " + std::to_string(members->version) + " is older than the accepted version " +
                           std::to_string(acceptedVersion));
    if (members->expires && *members->expires <= now) {
        SignedManifestCheck check = Refused(ManifestRefusal::Expired, "expired at " + members->expiresText);
        // Moved only after the detail text above has been built from expiresText. The caller can
        // pass these members on to ManifestRefusalResult, which needs them for the day.
        check.members = std::move(members);
        return check;
    }
    return SignedManifestCheck{ManifestRefusal::None, std::move(members), {}};
}

StepResult ManifestRefusalResult(bool launcherManifest, ManifestRefusal refusal,
                                 const std::optional<SignedManifestMembers>& members)
{
    for (const RefusalCodes& codes : kRefusalCodes) {
        if (codes.refusal != refusal)
            continue;
        std::uint32_t day = 0;
        // The division drops the time of day: 1700000000 seconds give day 19675. Without members
        // or an expiry the day stays 0.
        if (refusal == ManifestRefusal::Expired && members && members->expires)
            day = std::uint32_t(*members->expires / 86400);
        return {launcherManifest ? codes.launcher : codes.stub, day};
    }
    // Reached for None, which has no row in the table: the result is a value-initialized
    // StepResult.
    return {};
}
