#include "PatchIndex.h"

#include "PublishIo.h"
#include "core/PatchIndex.h"
#include "core/Sha256File.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace publish {
namespace {

constexpr std::string_view kIndexName = "patchindex.txt";
constexpr std::string_view kSignatureName = "patchindex.txt.minisig";
constexpr std::string_view kStateName = "patchindex.state";

std::optional<std::string> readSmallFile(const fs::path& file, std::size_t limit)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > limit)
            return std::nullopt;
    }
    return text;
}

// A folder of its own under the system's temporary folder, removed with
// everything in it when this goes.
class PrivateFolder {
public:
    PrivateFolder()
    {
        std::random_device random;
        for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
            const fs::path candidate = fs::temp_directory_path() / ("make-patchlists-" + std::to_string(random()));
            std::error_code error;
            if (fs::create_directory(candidate, error))
                path_ = candidate;
        }
        if (path_.empty())
            throw PublishError("cannot create a temporary folder in " + displayPath(fs::temp_directory_path()));
    }
    ~PrivateFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Runs a program found on PATH with the tool's own standard streams, so that
// it talks to the operator directly; its exit code, or -1 when it did not
// run.
int runProgram(const std::vector<std::string>& arguments)
{
#ifdef _WIN32
    // The C runtime joins the arguments with blanks: one that holds a blank
    // is quoted (no argument here holds a quote).
    std::vector<std::string> quoted;
    for (const std::string& argument : arguments)
        quoted.push_back(argument.find(' ') == std::string::npos ? argument : "\"" + argument + "\"");
    std::vector<const char*> argv;
    for (const std::string& argument : quoted)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const intptr_t result = _spawnvp(_P_WAIT, argv[0], argv.data());
    return result < 0 ? -1 : int(result);
#else
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

PatchIndexList describeList(const std::string& text)
{
    Sha256Stream digest;
    digest.update(text.data(), text.size());
    return PatchIndexList{std::int64_t(text.size()), digest.finishHex()};
}

// The public key of a minisign .pub file (its base64 line), or of a file
// holding only that line.
std::optional<MinisignPublicKey> readPublicKeyFile(const fs::path& file)
{
    const auto text = readSmallFile(file, 4096);
    if (!text)
        return std::nullopt;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (auto key = parseMinisignPublicKey(line))
            return key;
    }
    return std::nullopt;
}

// The index served in outDir as far as the operator's key vouches for it.
struct ServedIndex {
    enum class Trust { Absent, Verified, Unverified } trust = Trust::Absent;
    std::optional<PatchIndex> index; // Verified only
    std::string problem;             // Unverified only: why, with the version it states if any
};

ServedIndex readServedIndex(const fs::path& outDir, const MinisignPublicKey& publicKey)
{
    ServedIndex served;
    std::error_code error;
    const fs::path indexFile = outDir / std::string(kIndexName);
    const fs::path signatureFile = outDir / std::string(kSignatureName);
    if (!fs::exists(indexFile, error))
        return served;
    served.trust = ServedIndex::Trust::Unverified;
    const auto text = readSmallFile(indexFile, maxPatchIndexSize);
    if (!text) {
        served.problem = "cannot be read, or is larger than an index can be";
        return served;
    }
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
    if (!reading.index) {
        served.problem = "is signed but cannot be read: " + reading.error;
        return served;
    }
    served.trust = ServedIndex::Trust::Verified;
    served.index = reading.index;
    return served;
}

// The version to sign, or the served one when it verifies and already
// describes these lists (and no renewal was asked for); nothing, with the
// reason in problems, when the served index cannot be trusted and no version
// was stated, or the version would not go up or would leap.
struct VersionDecision {
    std::int64_t number = 0;
    bool unchanged = false;
};

std::optional<VersionDecision> decideVersion(const SigningOptions& options, const ServedIndex& served,
                                             const std::array<PatchIndexList, 3>& lists, const fs::path& indexFile,
                                             std::vector<std::string>& problems)
{
    const bool verified = served.trust == ServedIndex::Trust::Verified;
    const std::int64_t base = verified ? served.index->version : 0;
    VersionDecision decision;
    if (options.version) {
        if (verified && *options.version <= base) {
            problems.push_back("--version " + std::to_string(*options.version) + " is not above version " +
                               std::to_string(base) + " of " + displayPath(indexFile) +
                               ", which verifies: players who have that version would refuse a lower one, and an "
                               "equal one with other lists could be swapped for it");
            return std::nullopt;
        }
        decision.number = *options.version;
    } else {
        if (served.trust == ServedIndex::Trust::Unverified) {
            problems.push_back(displayPath(indexFile) + ": " + served.problem +
                               ", so the next version is unknown: a version taken from it could have been set by "
                               "anyone who can write to the server, and players would keep it for good. State "
                               "the next version with --version N, one above the last you published (also after "
                               "a change of keys)");
            return std::nullopt;
        }
        if (verified && served.index->lists == lists && !options.renew)
            return VersionDecision{base, true};
        if (base == INT64_MAX) {
            problems.push_back(displayPath(indexFile) + ": the published version is the last one there is");
            return std::nullopt;
        }
        decision.number = base + 1;
    }
    if (decision.number - base > maxVersionStep && !options.allowVersionJump) {
        problems.push_back("version " + std::to_string(decision.number) + " is more than " +
                           std::to_string(maxVersionStep) + " above " +
                           (verified ? "the served index's verified version " + std::to_string(base)
                                     : std::string("0 (no served index verifies)")) +
                           ": players keep the highest version they saw, so no lower one could be published "
                           "after it. If it is meant, add --allow-version-jump");
        return std::nullopt;
    }
    return decision;
}

} // namespace

bool isPatchIndexFileName(std::string_view relativePath)
{
    return relativePath == kIndexName || relativePath == kSignatureName || relativePath == kStateName;
}

bool parseSigningArgument(int argc, char** argv, int& i, SigningOptions& options, std::string& error)
{
    const std::string_view argument = argv[i];
    const bool takesValue = argument == "--sign-key" || argument == "--public-key" || argument == "--expires-in" ||
                            argument == "--version";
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
        error = std::string(argument) + " needs a value";
        return true;
    }
    const std::string value = argv[++i];
    if (argument == "--sign-key") {
        options.secretKeyFile = value;
    } else if (argument == "--public-key") {
        options.publicKeyFile = value;
    } else if (argument == "--version") {
        const auto version = parsePatchIndexNumber(value);
        if (!version || *version < 1)
            error = "--version takes a whole number from 1 to 9223372036854775807";
        else
            options.version = *version;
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
    if (!options.publicKeyFile.empty() || options.expiresInDays || options.renew || options.version ||
        options.allowVersionJump)
        return "--public-key, --expires-in, --renew, --version and --allow-version-jump go with --sign-key";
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
    const auto version = decideVersion(options, readServedIndex(outDir, *publicKey), index.lists,
                                       outDir / std::string(kIndexName), problems);
    if (!version)
        return std::nullopt;
    if (version->unchanged) {
        SignedIndex unchanged;
        unchanged.version = version->number;
        return unchanged;
    }
    index.version = version->number;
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
    PrivateFolder folder;
    const fs::path indexCopy = folder.path() / std::string(kIndexName);
    const fs::path signatureCopy = folder.path() / std::string(kSignatureName);
    {
        std::ofstream out(indexCopy, std::ios::binary);
        out << result.indexText;
        out.close();
        if (!out) {
            problems.push_back("cannot write " + displayPath(indexCopy));
            return std::nullopt;
        }
    }
    // minisign asks for the key's password on the terminal itself.
    const int exitCode = runProgram({"minisign", "-S", "-H", "-s", options.secretKeyFile.string(), "-m",
                                     indexCopy.string(), "-x", signatureCopy.string()});
    if (exitCode != 0) {
        problems.push_back(exitCode < 0 ? std::string("minisign could not be run (Debian package minisign)")
                                        : "minisign could not sign with " + displayPath(options.secretKeyFile) +
                                              " (exit code " + std::to_string(exitCode) + ")");
        return std::nullopt;
    }
    const auto signature = readSmallFile(signatureCopy, maxMinisignSignatureFileSize);
    const MinisignVerdict verdict =
        signature ? verifyMinisignSignature(result.indexText, *signature, {*publicKey}) : MinisignVerdict{};
    if (!signature || !verdict.valid()) {
        problems.push_back("the signature made with " + displayPath(options.secretKeyFile) +
                           " does not verify with " + displayPath(options.publicKeyFile) + " (key " +
                           minisignKeyIdText(publicKey->keyId) + "): " +
                           (signature ? verdict.detail : std::string("minisign wrote no signature")));
        return std::nullopt;
    }
    result.signatureText = *signature;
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
