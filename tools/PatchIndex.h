// make-patchlists' signed index: patchindex.txt describing the three lists,
// signed by running minisign with the operator's secret key (the key and its
// password never pass through this code: minisign reads the password from
// the operator's terminal), checked with the patcher's own verifier against
// the public key, and published after the lists: the signature, then the
// index last. The next version comes from the served index only when the
// public key verifies it: players keep the highest version they saw, so a
// version that whoever can write to the server planted would, once signed,
// hold every later publish below it.
#pragma once

#include "VersionCounter.h"
#include "common/Minisign.h"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace publish {

struct SigningOptions {
    std::filesystem::path secretKeyFile;
    std::filesystem::path publicKeyFile;
    // Days from now until the index expires; none: the index never does.
    std::optional<int> expiresInDays;
    // Sign again with a new version and expiry even when no list changed.
    bool renew = false;
    // The version to sign, stated by the operator: for a served index that
    // does not verify (lost, changed, or signed with an earlier key).
    std::optional<std::int64_t> version;
    // Allows a version more than maxVersionStep above the verified one.
    bool allowVersionJump = false;
};

// The names the signed index and the patcher's state use at the top of the
// installation folder; a build may not hold files with them.
bool isPatchIndexFileName(std::string_view relativePath);

// The index and its signature, ready to publish.
struct SignedIndex {
    // False when the published index already describes these lists and no
    // renewal was asked for: nothing is signed or rewritten then.
    bool changed = false;
    std::int64_t version = 0;
    std::string indexText;
    std::string signatureText;
};

// Decides the index for the three list texts against the one published in
// outDir and, when it changes, signs and checks it. Everything happens
// outside outDir. The next version is one above the published index's when
// its signature verifies with the public key, 1 when none is published, or
// options.version. Nothing, with the reasons in problems, when the public
// key cannot be read; a published index that cannot be read or does not
// verify and no --version; a --version not above the verified one, or more
// than maxVersionStep above it (or above 0) without allowVersionJump; when
// minisign fails or its signature does not verify with the public key.
std::optional<SignedIndex> prepareSignedIndex(const SigningOptions& options, const std::filesystem::path& outDir,
                                              const std::string& patchList, const std::string& folders,
                                              const std::string& exceptions, std::vector<std::string>& problems);

// Writes the signature, then the index, each replaced whole; unchanged ones
// are not touched.
void publishSignedIndex(const SignedIndex& index, const std::filesystem::path& outDir);

// Takes the signing argument at argv[i] into options (advancing i past its
// value): true when it was one of --sign-key FILE, --public-key FILE,
// --expires-in DAYS (1 to 36500), --renew, --version N (1 to 2^63-1) and
// --allow-version-jump. A missing or malformed value sets error.
bool parseSigningArgument(int argc, char** argv, int& i, SigningOptions& options, std::string& error);

// Whether signing was asked for (a secret key given).
inline bool signingRequested(const SigningOptions& options)
{
    return !options.secretKeyFile.empty();
}

// Why the signing arguments do not go together, or empty: a secret key
// needs its public key, and the others make sense only with it.
std::string signingOptionsProblem(const SigningOptions& options);

// A warning for a publish without a key into a folder that serves a signed
// index (which would no longer match the new lists), or empty.
std::string unsignedPublishWarning(const std::filesystem::path& outDir);

// The summary's words on the index.
std::string describeSignedIndex(const SignedIndex& index);

} // namespace publish
