/*
 * Decides whether the signed index over the three patch lists must change, has it signed, and
 * writes it to the served folder. prepareSignedIndex digests the lists, judges the index already
 * served by its signature, settles the version and signs, all without touching that folder. Its
 * result is held in memory until publishSignedIndex writes it, which has to happen after the lists
 * themselves are in place. The options steering this are filled one argument at a time and then
 * checked as a set. Refusals are returned as text in problems or error.
 */
#include "PatchIndex.h"

#include "common/CanonicalDecimal.h"
#include "lists/PatcherOwnFiles.h"
#include "lists/PatchIndex.h"
#include "lists/PatchServerFiles.h"
#include "lists/Sha256File.h"
#include "MinisignSigning.h"
#include "PublishIo.h"
#include "VersionCounter.h"

#include <chrono>

namespace fs = std::filesystem;

namespace publish {
namespace {

// Size and digest cover the exact bytes of the text, so the list must be published byte for byte
// as given here; even a changed line end would no longer match the index.
PatchIndexList describeList(const std::string& text)
{
    Sha256Stream digest;
    digest.update(text.data(), text.size());
    return PatchIndexList{std::int64_t(text.size()), digest.finishHex()};
}

// The index served in outDir as far as the operator's key vouches for it.
struct ServedIndex {
    enum class Trust { Absent, Verified, Unverified } trust = Trust::Absent;
    std::optional<PatchIndex> index; // Verified only
    std::string problem;             // Unverified only: why, with the version it states if any
};

// A missing index stays Absent. From the moment one exists it counts as Unverified, and only
// passing every check below raises it to Verified, so an early return can never leave an index
// trusted by accident.
ServedIndex readServedIndex(const fs::path& outDir, const MinisignPublicKey& publicKey)
{
    ServedIndex served;
    std::error_code error;
    const fs::path indexFile = outDir / std::string(patchIndexFileName);
    const fs::path signatureFile = outDir / std::string(patchIndexSignatureFileName);
    if (!fs::exists(indexFile, error))
        return served;
    served.trust = ServedIndex::Trust::Unverified;
    const auto text = readSmallFile(indexFile, maxPatchIndexSize);
    if (!text) {
        served.problem = "cannot be read, or is larger than an index can be";
        return served;
    }
    // The index is parsed before its signature is checked so that a refusal can tell the operator
    // which version it states. That number goes into the message only; index stays empty until the
    // signature has verified.
    const PatchIndexReading reading = readPatchIndex(*text);
    const std::string states =
        reading.index ? "; it states version " + std::to_string(reading.index->version) : std::string();
    const auto signature = readSmallFile(signatureFile, maxMinisignSignatureFileSize);
    if (!signature) {
        served.problem = "has no readable signature beside it" + states;
        return served;
    }
    const MinisignVerdict verdict = verifyMinisignSignature(*text, *signature, {publicKey});
    if (!verdict.valid()) {
        served.problem = "its signature does not verify with key " + minisignKeyIdText(publicKey.keyId) + " (" +
                         verdict.detail + ")" + states;
        return served;
    }
    // A valid signature over text that does not parse still yields no version to count from, so it
    // remains Unverified.
    if (!reading.index) {
        served.problem = "is signed but cannot be read: " + reading.error;
        return served;
    }
    served.trust = ServedIndex::Trust::Verified;
    served.index = reading.index;
    return served;
}

// The version to sign, or the served one when it verifies and already
// describes these lists (and no renewal or version was asked for); nothing,
// with the reason in problems, when the counter refuses.
struct VersionDecision {
    std::int64_t number = 0;
    bool unchanged = false;
};

std::optional<VersionDecision> decideVersion(const SigningOptions& options, const ServedIndex& served,
                                             const std::array<PatchIndexList, 3>& lists, const fs::path& indexFile,
                                             std::vector<std::string>& problems)
{
    // Only a verified index may be dereferenced here, since index is empty in the other two
    // states.
    const bool verified = served.trust == ServedIndex::Trust::Verified;
    // An index verified at version 7 that describes the same lists gives {7, true}, and nothing is
    // signed. With --renew or --version the same index goes on to the counter below.
    if (verified && !options.version && !options.renew && served.index->lists == lists)
        return VersionDecision{served.index->version, true};
    // Left as constructed when no index is served. For an unverifiable one the version is passed
    // as 0 and the reason as text, so the number it claims never reaches the counter.
    PublishedVersion published;
    if (verified)
        published = {PublishedVersion::State::Verified, served.index->version, {}};
    else if (served.trust == ServedIndex::Trust::Unverified)
        published = {PublishedVersion::State::Unverifiable, 0, served.problem};
    std::string problem;
    const auto next = nextSignedVersion(published, {options.version, options.allowVersionJump},
                                        {displayPath(indexFile), "served index"}, problem);
    if (!next) {
        problems.push_back(problem);
        return std::nullopt;
    }
    return VersionDecision{*next, false};
}

// The index of the lists under the decided version, with the expiry asked
// for counted from now.
PatchIndex indexToSign(const SigningOptions& options, const std::array<PatchIndexList, 3>& lists,
                       std::int64_t version)
{
    PatchIndex index;
    index.lists = lists;
    index.version = version;
    // Without --expires-in the expiry keeps its default. With 30 days, 30 * 86400 = 2592000
    // seconds are added to the current Unix time. The days are widened before multiplying because
    // the permitted 36500 days make 3153600000 seconds, more than a 32-bit int holds.
    if (options.expiresInDays) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        index.expires = std::int64_t(now) + std::int64_t(*options.expiresInDays) * 86400;
    }
    return index;
}

// The index in its text form with minisign's signature, checked against the
// public key; nothing, with the reason in problems, when that fails.
std::optional<SignedIndex> signIndex(const PatchIndex& index, const SigningOptions& options,
                                     const MinisignPublicKey& publicKey, std::vector<std::string>& problems)
{
    SignedIndex result;
    result.changed = true;
    result.version = index.version;
    // The text is formatted once, and this same string is signed, verified and later published;
    // formatting it again for publishing would risk bytes the signature does not cover.
    result.indexText = formatPatchIndex(index);
    auto signature = signAndVerify(result.indexText, std::string(patchIndexFileName), options.secretKeyFile,
                                   options.publicKeyFile, publicKey, problems);
    if (!signature)
        return std::nullopt;
    result.signatureText = std::move(*signature);
    return result;
}

} // namespace

bool isPatchIndexFileName(std::string_view relativePath)
{
    // The whole relative path is compared, so the names are reserved only at the top folder; a
    // file of the same name in a subfolder is not matched.
    return relativePath == patchIndexFileName || relativePath == patchIndexSignatureFileName || relativePath == indexStateFileName;
}

bool parseSigningArgument(int argc, char** argv, int& i, SigningOptions& options, std::string& error)
{
    const std::string_view argument = argv[i];
    const bool takesValue = argument == "--sign-key" || argument == "--public-key" || argument == "--expires-in" ||
                            argument == "--version";
    // False leaves i, options and error untouched, so the caller can offer the argument to its
    // other parsers.
    if (!takesValue && argument != "--renew" && argument != "--allow-version-jump")
        return false;
    if (argument == "--renew") {
        options.renew = true;
        return true;
    }
    if (argument == "--allow-version-jump") {
        options.allowVersionJump = true;
        return true;
    }
    if (i + 1 >= argc) {
        // True means only that the argument was recognised; the caller must look at error as well
        // to learn whether it was usable.
        error = std::string(argument) + " needs a value";
        return true;
    }
    // Moving i onto the value makes the caller's loop continue after it. Whatever follows is taken
    // as the value, even text that starts with "--".
    const std::string value = argv[++i];
    if (argument == "--sign-key") {
        options.secretKeyFile = value;
    } else if (argument == "--public-key") {
        options.publicKeyFile = value;
    } else if (argument == "--version") {
        const auto version = parseCanonicalDecimal(value);
        if (!version || *version < 1)
            error = "--version takes a whole number from 1 to 9223372036854775807";
        else
            options.version = *version;
    } else {
        // Only --expires-in is left at this point. The upper bound also makes the narrowing to int
        // below lossless.
        const auto days = parseCanonicalDecimal(value);
        if (!days || *days < 1 || *days > 36500)
            error = "--expires-in takes a number of days from 1 to 36500";
        else
            options.expiresInDays = int(*days);
    }
    return true;
}

std::string signingOptionsProblem(const SigningOptions& options)
{
    // Having a secret key decides which rule applies: with one, only the public key is still
    // required; without one, any other signing option is refused, so "--version 5" alone is
    // reported instead of being silently ignored.
    if (signingRequested(options))
        return options.publicKeyFile.empty() ? "--sign-key needs --public-key, against which the signature is checked"
                                             : std::string();
    if (!options.publicKeyFile.empty() || options.expiresInDays || options.renew || options.version ||
        options.allowVersionJump)
        return "--public-key, --expires-in, --renew, --version and --allow-version-jump go with --sign-key";
    return {};
}

std::optional<SignedIndex> prepareSignedIndex(const SigningOptions& options, const fs::path& outDir,
                                              const std::string& patchList, const std::string& folders,
                                              const std::string& exceptions, std::vector<std::string>& problems)
{
    // The public key is needed first, because it decides both whether the served version counts
    // and whether the new signature is accepted.
    const auto publicKey = readPublicKeyFile(options.publicKeyFile);
    if (!publicKey) {
        problems.push_back(displayPath(options.publicKeyFile) + ": not a minisign public key file");
        return std::nullopt;
    }
    // The order is patch list, folders, exceptions. It must stay fixed, as decideVersion compares
    // the entries with the served index position by position.
    const std::array<PatchIndexList, 3> lists = {describeList(patchList), describeList(folders),
                                                 describeList(exceptions)};
    const auto version = decideVersion(options, readServedIndex(outDir, *publicKey), lists,
                                       outDir / std::string(patchIndexFileName), problems);
    if (!version)
        return std::nullopt;
    if (version->unchanged) {
        // changed stays false and both texts stay empty; the version is filled in for the summary.
        SignedIndex unchanged;
        unchanged.version = version->number;
        return unchanged;
    }
    return signIndex(indexToSign(options, lists, version->number), options, *publicKey, problems);
}

void publishSignedIndex(const SignedIndex& index, const fs::path& outDir)
{
    // An unchanged result carries empty texts, so writing it would replace the served index and
    // signature with empty files.
    if (!index.changed)
        return;
    // While only the signature is new, clients refuse the pair and keep what
    // they have; once the index follows, both match again.
    writeFileIfChanged(outDir / std::string(patchIndexSignatureFileName), index.signatureText);
    writeFileIfChanged(outDir / std::string(patchIndexFileName), index.indexText);
}

std::string unsignedPublishWarning(const fs::path& outDir)
{
    std::error_code error;
    // Only the presence of an index is tested, not its signature or whether it still matches the
    // lists.
    if (!fs::exists(outDir / std::string(patchIndexFileName), error))
        return {};
    return displayPath(outDir / std::string(patchIndexFileName)) +
           " is published: patchers built with keys refuse lists that it does not describe; publish with "
           "--sign-key to sign the new ones";
}

std::string describeSignedIndex(const SignedIndex& index)
{
    // For an unchanged index this is the version already served, so the summary names the version
    // in force in both cases.
    return index.changed ? "index version " + std::to_string(index.version) + " signed"
                         : "index version " + std::to_string(index.version) + " unchanged";
}

} // namespace publish
