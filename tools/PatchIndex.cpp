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
