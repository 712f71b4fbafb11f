// Signing for the publishing tools: minisign itself signs (the operator's
// secret key and its password never pass through this code: minisign reads
// the password from the operator's terminal), in a private folder outside
// the published one, and the signature is checked with the programs' own
// verifier before anything is published.
#pragma once

#include "common/Minisign.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace publish {

// A file's bytes, or nothing when it cannot be read or holds over limit.
std::optional<std::string> readSmallFile(const std::filesystem::path& file, std::size_t limit);

// The public key of a minisign .pub file (its base64 line), or of a file
// holding only that line.
std::optional<MinisignPublicKey> readPublicKeyFile(const std::filesystem::path& file);

// A folder of its own under the system's temporary folder, removed with
// everything in it when this goes.
class PrivateFolder {
public:
    // prefix names the folder ("make-manifests-..."); throws PublishError
    // when none can be made.
    explicit PrivateFolder(const std::string& prefix);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Runs a program found on PATH with the tool's own standard streams, so that
// it talks to the operator directly; its exit code, or -1 when it did not
// run.
int runProgram(const std::vector<std::string>& arguments);

// Signs bytes, saved as fileName in a private folder, with `minisign -S -H`
// and the secret key, and checks the signature against publicKey: the
// signature file's text, or nothing with the reason in problems.
std::optional<std::string> signAndVerify(const std::string& bytes, const std::string& fileName,
                                         const std::filesystem::path& secretKeyFile,
                                         const std::filesystem::path& publicKeyFile,
                                         const MinisignPublicKey& publicKey, std::vector<std::string>& problems);

} // namespace publish
