#include "Manifests.h"

#include "ClientHost.h"
#include "PublishIo.h"
#include "StreamFileSource.h"
#include "core/PeImage.h"
#include "core/Sha1Hex.h"

#include <nlohmann/json.hpp>

#include <ostream>

namespace fs = std::filesystem;

namespace publish {
namespace {

// The digests are 40 ASCII digits; narrowing them is exact.
std::string hexOf(const Sha1Digest& digest)
{
    const auto wide = Sha1ToHex(digest);
    return std::string(wide.begin(), wide.end());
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

int writeManifest(const fs::path& target, const Sha1Digest& digest, const std::string& url, std::ostream& out,
                  std::ostream& err)
{
    const nlohmann::json manifest = {{"sha1", hexOf(digest)}, {"url", url}};
    try {
        const auto outcome = writeFileIfChanged(target, manifest.dump(2) + "\n");
        out << "make-manifests: " << (outcome == WriteOutcome::Written ? "wrote " : "unchanged ")
            << displayPath(target) << "\n";
        return 0;
    } catch (const PublishError& e) {
        err << "make-manifests: failed: " << e.what() << "\n";
        return 1;
    }
}

// Digest of the whole file, or a refusal when it cannot be read.
bool fileSha1(const fs::path& file, Sha1Digest& digest, std::string& problem)
{
    problem = executableProblem(file);
    if (!problem.empty())
        return false;
    StreamFileSource source(file);
    digest = Sha1OfStream(source);
    if (digest.isZero())
        problem = "cannot be read";
    return problem.empty();
}

} // namespace

int makeLauncherManifest(const fs::path& launcherExe, const std::string& url, const fs::path& outDir,
                         std::ostream& out, std::ostream& err)
{
    if (const auto problem = downloadUrlProblem(url); !problem.empty())
        return refuse(err, "URL " + url + ": " + problem, outDir);
    Sha1Digest digest;
    std::string problem;
    if (!fileSha1(launcherExe, digest, problem))
        return refuse(err, displayPath(launcherExe) + " " + problem, outDir);
    return writeManifest(outDir / "launcher" / "manifest.json", digest, url, out, err);
}

int makeStubManifest(const fs::path& gameOrFolder, const fs::path& clientLibrary, const std::string& url,
                     const fs::path& outDir, std::ostream& out, std::ostream& err)
{
    if (const auto problem = downloadUrlProblem(url); !problem.empty())
        return refuse(err, "URL " + url + ": " + problem, outDir);
    std::error_code error;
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
    const auto codeDigest = Sha1OfCodeSectionIn(source);
    if (codeDigest.isZero())
        return refuse(err, displayPath(*host) + " has no readable code section", outDir);
    out << "make-manifests: client host " << displayPath(*host) << ", code digest " << hexOf(codeDigest) << "\n";
    return writeManifest(outDir / "stub" / hexOf(codeDigest) / "manifest.json", libraryDigest, url, out, err);
}

} // namespace publish
