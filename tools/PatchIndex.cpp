#include "PatchIndex.h"

#include "MinisignSigning.h"
#include "PublishIo.h"
#include "core/PatchIndex.h"
#include "core/Sha256File.h"

#include <chrono>

namespace fs = std::filesystem;

namespace publish {
namespace {

constexpr std::string_view kIndexName = "patchindex.txt";
constexpr std::string_view kSignatureName = "patchindex.txt.minisig";
constexpr std::string_view kStateName = "patchindex.state";

PatchIndexList describeList(const std::string& text)
{
    Sha256Stream digest;
    digest.update(text.data(), text.size());
    return PatchIndexList{std::int64_t(text.size()), digest.finishHex()};
}

} // namespace

bool isPatchIndexFileName(std::string_view relativePath)
{
    return relativePath == kIndexName || relativePath == kSignatureName || relativePath == kStateName;
}

bool parseSigningArgument(int argc, char** argv, int& i, SigningOptions& options, std::string& error)
{
    const std::string_view argument = argv[i];
    const bool takesValue = argument == "--sign-key" || argument == "--public-key" || argument == "--expires-in";
    if (!takesValue && argument != "--renew")
        return false;
    if (argument == "--renew") {
        options.renew = true;
        return true;
    }
    if (i + 1 >= argc) {
        error = std::string(argument) + " needs a value";
        return true;
    }
    const std::string value = argv[++i];
    if (argument == "--sign-key") {
        options.secretKeyFile = value;
    } else if (argument == "--public-key") {
        options.publicKeyFile = value;
    } else {
        const auto days = parsePatchIndexNumber(value);
        if (!days || *days < 1 || *days > 36500)
            error = "--expires-in takes a number of days from 1 to 36500";
        else
            options.expiresInDays = int(*days);
    }
    return true;
}

std::string signingOptionsProblem(const SigningOptions& options)
{
    if (signingRequested(options))
        return options.publicKeyFile.empty() ? "--sign-key needs --public-key, against which the signature is checked"
                                             : std::string();
    if (!options.publicKeyFile.empty() || options.expiresInDays || options.renew)
        return "--public-key, --expires-in and --renew go with --sign-key";
    return {};
}

std::optional<SignedIndex> prepareSignedIndex(const SigningOptions& options, const fs::path& outDir,
                                              const std::string& patchList, const std::string& folders,
                                              const std::string& exceptions, std::vector<std::string>& problems)
{
    const auto publicKey = readPublicKeyFile(options.publicKeyFile);
    if (!publicKey) {
        problems.push_back(displayPath(options.publicKeyFile) + ": not a minisign public key file");
        return std::nullopt;
    }

    PatchIndex index;
    index.lists = {describeList(patchList), describeList(folders), describeList(exceptions)};
    std::optional<PatchIndex> published;
    std::error_code error;
    const fs::path indexFile = outDir / std::string(kIndexName);
    if (fs::exists(indexFile, error)) {
        const auto text = readSmallFile(indexFile, maxPatchIndexSize);
        PatchIndexReading reading = text ? readPatchIndex(*text) : PatchIndexReading{};
        if (!reading.index) {
            problems.push_back(displayPath(indexFile) +
                               ": the published index cannot be read, so its version is unknown; remove it (and "
                               "its signature) to start again at version 1");
            return std::nullopt;
        }
        published = std::move(reading.index);
    }
    const bool listsUnchanged = published && published->lists == index.lists;
    if (listsUnchanged && !options.renew && fs::exists(outDir / std::string(kSignatureName), error)) {
        SignedIndex unchanged;
        unchanged.version = published->version;
        return unchanged;
    }
    if (published && published->version == INT64_MAX) {
        problems.push_back(displayPath(indexFile) + ": the published version is the last one there is");
        return std::nullopt;
    }
    index.version = published ? published->version + 1 : 1;
    if (options.expiresInDays) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        index.expires = std::int64_t(now) + std::int64_t(*options.expiresInDays) * 86400;
    }

    SignedIndex result;
    result.changed = true;
    result.version = index.version;
    result.indexText = formatPatchIndex(index);
    auto signature = signAndVerify(result.indexText, std::string(kIndexName), options.secretKeyFile,
                                   options.publicKeyFile, *publicKey, problems);
    if (!signature)
        return std::nullopt;
    result.signatureText = std::move(*signature);
    return result;
}

void publishSignedIndex(const SignedIndex& index, const fs::path& outDir)
{
    if (!index.changed)
        return;
    // While only the signature is new, clients refuse the pair and keep what
    // they have; once the index follows, both match again.
    writeFileIfChanged(outDir / std::string(kSignatureName), index.signatureText);
    writeFileIfChanged(outDir / std::string(kIndexName), index.indexText);
}

std::string unsignedPublishWarning(const fs::path& outDir)
{
    std::error_code error;
    if (!fs::exists(outDir / std::string(kIndexName), error))
        return {};
    return displayPath(outDir / std::string(kIndexName)) +
           " is published: patchers built with keys refuse lists that it does not describe; publish with "
           "--sign-key to sign the new ones";
}

std::string describeSignedIndex(const SignedIndex& index)
{
    return index.changed ? "index version " + std::to_string(index.version) + " signed"
                         : "index version " + std::to_string(index.version) + " unchanged";
}

} // namespace publish
