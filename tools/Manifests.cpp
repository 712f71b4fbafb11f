/*
 * Writes the JSON manifests that give a launcher the URL and digest of a file to install. Both
 * entry points check the URL and their input files, then hand over to writeManifest, which writes
 * plain JSON or, when signing is requested, a versioned manifest with a signature file beside it.
 * For a signed one, the version follows from the manifest already published, and the text is
 * complete and signed in memory before the first write. Helpers hand problems back as text; refuse
 * prints it and gives the result 1, where success is 0.
 */
#include "Manifests.h"

#include "ClientHost.h"
#include "common/Hex.h"
#include "common/UtcTimestamp.h"
#include "core/PeImage.h"
#include "core/Sha1.h"
#include "core/SignedManifest.h"
#include "core/UpdateManifest.h"
#include "FileDigest.h"
#include "lists/PatchIndex.h"
#include "MinisignSigning.h"
#include "PublishIo.h"
#include "StreamFileSource.h"
#include "VersionCounter.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <ostream>

namespace fs = std::filesystem;

namespace publish {
namespace {

// 40 lower-case digits, as the launcher asks for the stub manifest.
std::string hexOf(const Sha1Digest& digest)
{
    return hexText(digest.bytes.data(), digest.bytes.size(), HexCase::Lower);
}

// Both manifests describe a Windows executable or library that the launcher
// installs as it is: anything else published here would be installed too.
std::string executableProblem(const fs::path& file)
{
    StreamFileSource source(file);
    if (!source.isOpen())
        return "cannot be read";
    char magic[2] = {};
    std::uint32_t got = 0;
    // The count is checked as well as the result, so a file shorter than two bytes is refused
    // whichever way the read reports it.
    if (!source.read(magic, 2, got) || got != 2 || magic[0] != 'M' || magic[1] != 'Z')
        return "is not a Windows executable or library";
    return {};
}

// Refusals happen before anything is written.
int refuse(std::ostream& err, const std::string& problem, const fs::path& outDir)
{
    err << "make-manifests: refused: " << problem << "\n"
        << "make-manifests: nothing was written to " << displayPath(outDir) << "\n";
    return 1;
}

// What the manifest published at target says about the version counter: it
// counts only when its signature verifies with the public key.
PublishedVersion publishedVersion(const fs::path& target, const MinisignPublicKey& publicKey)
{
    std::error_code error;
    // A first publication is no error: the version choice then starts from a default
    // PublishedVersion.
    if (!fs::exists(target, error))
        return {};
    // The read is bounded at 1 << 20, or 1,048,576 bytes. If either file is missing, the verdict
    // stays a default one, which must not count as valid.
    const auto body = readSmallFile(target, std::size_t{1} << 20);
    const auto signature = readSmallFile(target.string() + ".minisig", maxMinisignSignatureFileSize);
    const MinisignVerdict verdict =
        body && signature ? verifyMinisignSignature(*body, *signature, {publicKey}) : MinisignVerdict{};
    // Members are read only from a body whose signature verified, so an altered version number
    // cannot move the counter.
    const auto members = verdict.valid() ? ReadSignedManifestMembers(*body) : std::nullopt;
    // The reasons are tested in the order of the steps above. A missing file has to come first,
    // because the default verdict would otherwise be reported as a signature that failed.
    if (!members)
        return {PublishedVersion::State::Unverifiable, 0,
                !body || !signature ? "has no readable signature beside it"
                : !verdict.valid()  ? "its signature does not verify with key " +
                                         minisignKeyIdText(publicKey.keyId) + " (" + verdict.detail + ")"
                                    : "is signed but has no version"};
    return {PublishedVersion::State::Verified, members->version, {}};
}

// The manifest at outDir + serverPath. "path" names it, so that a signature
// made for it cannot stand in for another manifest; launchers without keys
// ignore the member, so the manifest serves them too.
int writeManifest(const fs::path& outDir, const std::string& serverPath, const fs::path& file,
                  const Sha1Digest& digest, const std::string& url, const SigningOptions& signing, std::ostream& out,
                  std::ostream& err)
{
    // The leading slash has to go: joined to outDir, an absolute path would replace it.
    // "/launcher/manifest.json" thus lands in launcher/manifest.json below outDir.
    const fs::path target = outDir / fs::path(serverPath.substr(1)).make_preferred();
    nlohmann::json manifest = {{"path", serverPath}, {"sha1", hexOf(digest)}, {"url", url}};
    try {
        if (!signingRequested(signing)) {
            // The old signature only causes a warning; the unsigned manifest is still written.
            if (std::error_code error; fs::exists(target.string() + ".minisig", error))
                err << "make-manifests: warning: " << displayPath(target)
                    << ".minisig is published: launchers built with update keys refuse the new manifest; publish "
                       "with --sign-key to sign it\n";
            // The JSON object keeps its keys sorted, so the same path, digest and URL give the
            // same bytes, and a repeated run reports "unchanged".
            const auto outcome = writeFileIfChanged(target, manifest.dump(2) + "\n");
            out << "make-manifests: " << (outcome == WriteOutcome::Written ? "wrote " : "unchanged ")
                << displayPath(target) << "\n";
            return 0;
        }
        const auto publicKey = readPublicKeyFile(signing.publicKeyFile);
        if (!publicKey)
            return refuse(err, displayPath(signing.publicKeyFile) + ": not a minisign public key file",
                          target.parent_path());
        std::string problem;
        // An empty result means refusal, with the reason in problem. This is settled before the
        // file is hashed and the secret key is used.
        const auto version = nextSignedVersion(publishedVersion(target, *publicKey),
                                               {signing.version, signing.allowVersionJump},
                                               {displayPath(target), "published manifest"}, problem);
        if (!version)
            return refuse(err, problem, target.parent_path());
        // These members exist only in signed manifests, and all must be set before the dump below,
        // since the signature covers the exact text. file_size throws when it fails, which the
        // last handler catches.
        manifest["sha256"] = sha256HexOf(file);
        manifest["size"] = std::uint64_t(fs::file_size(file));
        manifest["version"] = *version;
        if (signing.expiresInDays) {
            const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
            // A day is 86400 seconds, so 30 days add 2,592,000 to the current time. The LL suffix
            // makes the product 64 bits wide.
            manifest["expires"] = formatUtcTimestamp(std::int64_t(now) + *signing.expiresInDays * 86400LL);
        }
        // The same string is signed and written. Dumping again after a change to the manifest
        // would leave the signature matching other bytes.
        const std::string text = manifest.dump(2) + "\n";
        std::vector<std::string> problems;
        // Signing comes before both writes, so a failure here leaves the published pair as it was.
        // An empty result must come with at least one problem, because front() is read without a
        // check.
        const auto signature = signAndVerify(text, "manifest.json", signing.secretKeyFile,
                                             signing.publicKeyFile, *publicKey, problems);
        if (!signature)
            return refuse(err, problems.front(), target.parent_path());
        // While only the signature is new, launchers refuse the pair and keep
        // what they have; once the manifest follows, both match again.
        writeFileIfChanged(target.string() + ".minisig", *signature);
        writeFileIfChanged(target, text);
        out << "make-manifests: wrote " << displayPath(target) << ", version " << *version << ", signed with key "
            << minisignKeyIdText(publicKey->keyId)
            << (signing.expiresInDays ? ", expires " + manifest["expires"].get<std::string>() : std::string())
            << "\n";
        return 0;
    } catch (const PublishError& e) {
        // This says "failed", not "refused": the exception may come between the two writes, so the
        // message cannot promise that nothing was written.
        err << "make-manifests: failed: " << e.what() << "\n";
        return 1;
    } catch (const fs::filesystem_error& e) {
        err << "make-manifests: failed: " << e.what() << "\n";
        return 1;
    }
}

// Digest of the whole file, or a refusal when it cannot be read.
bool fileSha1(const fs::path& file, Sha1Digest& digest, std::string& problem)
{
    // The problem text leaves out the file, as in "cannot be read"; callers put the path in front
    // of it.
    problem = executableProblem(file);
    if (!problem.empty())
        return false;
    // A fresh source starts at the first byte; the check above read from its own.
    StreamFileSource source(file);
    const std::optional<Sha1Digest> read = Sha1OfReadableStream(source);
    if (!read) {
        problem = "cannot be read";
        return false;
    }
    digest = *read;
    return true;
}

} // namespace

bool parseManifestSigningArgument(int argc, char** argv, int& i, SigningOptions& signing, std::string& error)
{
    // Answered here, before parseSigningArgument sees it, so that the user learns why the option
    // has no use for manifests.
    if (std::string_view(argv[i]) == "--renew") {
        error = "--renew is make-patchlists' option; each signed manifest gets a new version anyway";
        return true;
    }
    return parseSigningArgument(argc, argv, i, signing, error);
}

int makeLauncherManifest(const fs::path& launcherExe, const std::string& url, const fs::path& outDir,
                         const SigningOptions& signing, std::ostream& out, std::ostream& err)
{
    if (const auto problem = downloadUrlProblem(url); !problem.empty())
        return refuse(err, "URL " + url + ": " + problem, outDir);
    Sha1Digest digest;
    std::string problem;
    if (!fileSha1(launcherExe, digest, problem))
        return refuse(err, displayPath(launcherExe) + " " + problem, outDir);
    return writeManifest(outDir, "/launcher/manifest.json", launcherExe, digest, url, signing, out, err);
}

int makeStubManifest(const fs::path& gameOrFolder, const fs::path& clientLibrary, const std::string& url,
                     const fs::path& outDir, const SigningOptions& signing, std::ostream& out, std::ostream& err)
{
    if (const auto problem = downloadUrlProblem(url); !problem.empty())
        return refuse(err, "URL " + url + ": " + problem, outDir);
    std::error_code error;
    // Checked separately so that a mistyped path is reported as such; the search would only find
    // no host and blame the imports.
    if (!fs::exists(gameOrFolder, error))
        return refuse(err, displayPath(gameOrFolder) + " does not exist", outDir);
    Sha1Digest libraryDigest;
    std::string problem;
    if (!fileSha1(clientLibrary, libraryDigest, problem))
        return refuse(err, displayPath(clientLibrary) + " " + problem, outDir);

    const auto host = findClientHostFor(gameOrFolder);
    if (!host)
        return refuse(err, "no executable at or under " + displayPath(gameOrFolder) +
                               " imports VUVozero.dll as its only library, so the launcher would find no client host",
                      outDir);
    StreamFileSource source(*host);
    // Only the host's code section is hashed here, while the library above was hashed whole. The
    // two digests are not interchangeable.
    const std::optional<Sha1Digest> codeDigest = Sha1OfUsableCodeSectionIn(source);
    if (!codeDigest)
        return refuse(err, displayPath(*host) + " has no readable code section", outDir);
    out << "make-manifests: client host " << displayPath(*host) << ", code digest " << hexOf(*codeDigest) << "\n";
    // The host only names the manifest; sha1, sha256 and size describe clientLibrary. With 40
    // digits between "/stub/" and "/manifest.json", the server path is 60 characters long.
    return writeManifest(outDir, "/stub/" + hexOf(*codeDigest) + "/manifest.json", clientLibrary, libraryDigest, url,
                         signing, out, err);
}

} // namespace publish
