// make-manifests run as a process on real Windows executables (the demo's
// sample game), its manifests read back by the launcher's own UpdateManifest.
#include "core/ByteSource.h"
#include "core/PeImage.h"
#include "core/Sha1Hex.h"
#include "core/SignedManifest.h"
#include "core/UpdateManifest.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kSample = SAMPLE_GAME_DIR;
const std::string kUrl = "https://cdn.korvane.example/files/VUVozero-2.dll";

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string quoted(const std::string& text)
{
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// SHA-1 by OpenSSL, independent of the launcher's own implementation.
Sha1Digest referenceSha1(const fs::path& file)
{
    const auto bytes = readFile(file);
    Sha1Digest digest;
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.bytes.data());
    return digest;
}

std::string codeDigestHex(const fs::path& file)
{
    const auto bytes = readFile(file);
    MemoryByteSource source(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const auto wide = Sha1ToHex(Sha1OfCodeSectionIn(source));
    return std::string(wide.begin(), wide.end());
}

class MakeManifests : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("make-manifests-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "game");
        out_ = dir_ / "out";
    }
    void TearDown() override { fs::remove_all(dir_); }

    int run(const std::vector<std::string>& arguments)
    {
        std::string command = quoted(MAKE_MANIFESTS);
        for (const auto& argument : arguments)
            command += " " + quoted(argument);
        command += " >" + quoted((dir_ / "stdout").string()) + " 2>" + quoted((dir_ / "stderr").string());
        const int status = std::system(command.c_str());
        stdout_ = readFile(dir_ / "stdout");
        stderr_ = readFile(dir_ / "stderr");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int runStub(const fs::path& gameOrFolder, const fs::path& library = kSample / "client-2" / "VUVozero.dll")
    {
        return run({"stub", gameOrFolder.string(), library.string(), kUrl, out_.string()});
    }

    void install(const fs::path& from, const fs::path& relative)
    {
        fs::create_directories((dir_ / "game" / relative).parent_path());
        fs::copy_file(from, dir_ / "game" / relative);
    }

    // The manifest as the launcher reads it: digest and URL, and the path
    // it is published at under out_, which it names.
    void expectManifest(const fs::path& file, const Sha1Digest& digest, const std::string& url)
    {
        EXPECT_EQ(ReadManifestPath(readFile(file)), "/" + file.lexically_relative(out_).generic_string());
        UpdateManifest manifest;
        ASSERT_EQ(UpdateManifest::Read(readFile(file), manifest), UpdateManifest::Status::Ok) << file;
        EXPECT_EQ(manifest.ExpectedSha1(), digest);
        std::wstring downloadUrl;
        ASSERT_EQ(manifest.DownloadUrl(downloadUrl), UpdateManifest::Status::Ok);
        EXPECT_EQ(downloadUrl, std::wstring(url.begin(), url.end()));
    }

    fs::path dir_, out_;
    std::string stdout_, stderr_;
};

TEST_F(MakeManifests, LauncherManifestCarriesTheFileDigestAndUrl)
{
    const auto launcher = kSample / "config.exe";
    const std::string url = "https://update.korvane.example/files/Wexmoor.exe";
    ASSERT_EQ(run({"launcher", launcher.string(), url, out_.string()}), 0) << stderr_;
    const auto manifest = out_ / "launcher" / "manifest.json";
    expectManifest(manifest, referenceSha1(launcher), url);

    // Published again unchanged: the file is not rewritten.
    const auto stamp = fs::last_write_time(manifest);
    ASSERT_EQ(run({"launcher", launcher.string(), url, out_.string()}), 0) << stderr_;
    EXPECT_NE(stdout_.find("unchanged"), std::string::npos) << stdout_;
    EXPECT_EQ(fs::last_write_time(manifest), stamp);
}

TEST_F(MakeManifests, GameThatImportsOnlyTheClientIsItsOwnHost)
{
    install(kSample / "torvessa.exe", "torvessa.exe");
    install(kSample / "config.exe", "config.exe");
    ASSERT_EQ(runStub(dir_ / "game" / "torvessa.exe"), 0) << stderr_;
    EXPECT_NE(stdout_.find("game/torvessa.exe"), std::string::npos) << stdout_;
    const auto hex = codeDigestHex(kSample / "torvessa.exe");
    expectManifest(out_ / "stub" / hex / "manifest.json", referenceSha1(kSample / "client-2" / "VUVozero.dll"), kUrl);
    // Only that one manifest.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(out_), fs::recursive_directory_iterator()), 3);
}

TEST_F(MakeManifests, OtherwiseTheFolderIsSearchedLikeTheLauncherDoes)
{
    // The game imports the C runtime, so the search finds the host below it,
    // by an extension in any letter case; the folder form finds the same.
    install(kSample / "config.exe", "torvessa.exe");
    install(kSample / "config.exe", "bin/helper.exe");
    install(kSample / "torvessa.exe", "bin/stub.BIN");
    const auto hex = codeDigestHex(kSample / "torvessa.exe");
    for (const auto& target : {dir_ / "game" / "torvessa.exe", dir_ / "game"}) {
        fs::remove_all(out_);
        ASSERT_EQ(runStub(target), 0) << stderr_;
        EXPECT_NE(stdout_.find("bin/stub.BIN"), std::string::npos) << stdout_;
        expectManifest(out_ / "stub" / hex / "manifest.json", referenceSha1(kSample / "client-2" / "VUVozero.dll"),
                       kUrl);
    }
}

TEST_F(MakeManifests, RefusalsWriteNothing)
{
    install(kSample / "config.exe", "torvessa.exe");
    const auto game = dir_ / "game" / "torvessa.exe";
    std::ofstream(dir_ / "notes.txt") << "not an executable";
    struct Case {
        std::vector<std::string> arguments;
        std::string named;
    };
    const auto library = (kSample / "client-2" / "VUVozero.dll").string();
    const auto out = out_.string();
    const Case cases[] = {
        {{"stub", game.string(), library, kUrl, out}, "no executable"},
        {{"stub", (dir_ / "missing.exe").string(), library, kUrl, out}, "missing.exe"},
        {{"stub", (kSample / "torvessa.exe").string(), (dir_ / "notes.txt").string(), kUrl, out}, "notes.txt"},
        {{"launcher", (dir_ / "notes.txt").string(), kUrl, out}, "notes.txt"},
        {{"launcher", library, "ftp://cdn.korvane.example/x.exe", out}, "http"},
        {{"launcher", library, "files/x.exe", out}, "http"},
        {{"launcher", library, "https://", out}, "host"},
        {{"launcher", library, "https://cdn.korvane.example/a b.exe", out}, "blanks"},
        {{"launcher", library, "https://cdn.korvane.example/\xc3\xa9.exe", out}, "ASCII"},
        {{"launcher", library, "https://user:secret@cdn.korvane.example/x.exe", out}, "password"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.arguments), 1) << c.arguments[2];
        EXPECT_NE(stderr_.find("refused: "), std::string::npos) << stderr_;
        EXPECT_NE(stderr_.find(c.named), std::string::npos) << stderr_;
        EXPECT_FALSE(fs::exists(out_)) << c.arguments[2];
    }
    EXPECT_EQ(run({"stub", game.string()}), 2);
    EXPECT_EQ(run({"manifest"}), 2);
}

// Signed publishing: minisign signs, the launcher's own check accepts the
// pair, the version counts on only from a manifest that verifies, and every
// refusal leaves the published pair as it was.
TEST_F(MakeManifests, SignedManifestsCountTheirVersionFromAVerifiedOne)
{
    const auto key = [&](const char* name) {
        const std::string command = "minisign -G -W -f -p " + quoted((dir_ / (std::string(name) + ".pub")).string()) +
                                    " -s " + quoted((dir_ / (std::string(name) + ".key")).string()) + " >/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << "minisign is needed (./dev ensure minisign)";
        std::vector<std::string> options = {"--sign-key", (dir_ / (std::string(name) + ".key")).string(),
                                            "--public-key", (dir_ / (std::string(name) + ".pub")).string()};
        return options;
    };
    const auto launcher = kSample / "config.exe";
    const std::string url = "https://update.korvane.example/files/Wexmoor.exe";
    const auto publish = [&](std::vector<std::string> options) {
        std::vector<std::string> arguments = {"launcher", launcher.string(), url, out_.string()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return run(arguments);
    };
    const auto manifest = out_ / "launcher" / "manifest.json";
    const auto signature = fs::path(manifest.string() + ".minisig");
    const auto first = key("first");
    const auto second = key("second");
    const auto publicKey = [&](const char* name) {
        std::ifstream in(dir_ / (std::string(name) + ".pub"));
        std::string line;
        std::getline(in, line);
        std::getline(in, line);
        return *parseMinisignPublicKey(line);
    };
    // The launcher's check, with the version it accepted before.
    const auto check = [&](const char* keyName, std::int64_t accepted) {
        return CheckSignedManifest(readFile(manifest), readFile(signature), {publicKey(keyName)},
                                   "/launcher/manifest.json", accepted, 0);
    };

    std::vector<std::string> expiring = first;
    expiring.insert(expiring.end(), {"--expires-in", "30"});
    ASSERT_EQ(publish(expiring), 0) << stderr_;
    SignedManifestCheck accepted = check("first", 0);
    ASSERT_EQ(accepted.refusal, ManifestRefusal::None) << accepted.detail;
    EXPECT_EQ(accepted.members->version, 1);
    EXPECT_EQ(accepted.members->size, fs::file_size(launcher));
    EXPECT_TRUE(accepted.members->expires);
    expectManifest(manifest, referenceSha1(launcher), url);
    const std::string verify = "minisign -V -H -q -p " + quoted((dir_ / "first.pub").string()) + " -m " +
                               quoted(manifest.string());
    EXPECT_EQ(std::system(verify.c_str()), 0) << "minisign accepts it too";

    ASSERT_EQ(publish(first), 0) << stderr_;
    EXPECT_EQ(check("first", 1).members->version, 2);
    EXPECT_FALSE(check("first", 1).members->expires);

    struct Refusal {
        const char* name;
        std::vector<std::string> options;
        const char* named;
    };
    std::vector<Refusal> refusals = {
        {"another key, no version", second, "--version"},
        {"a version not above the published one", first, "is not above version 2"},
        {"a jump too far", first, "more than 1000 above the published manifest's verified version 2"},
        {"a public key that is no key", {"--sign-key", first[1], "--public-key", launcher.string()}, "not a minisign"},
        {"the secret key of another public key", {"--sign-key", second[1], "--public-key", first[3]}, "does not verify"},
    };
    refusals[1].options.insert(refusals[1].options.end(), {"--version", "2"});
    refusals[2].options.insert(refusals[2].options.end(), {"--version", "1003"});
    const std::string pair = readFile(manifest) + readFile(signature);
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(publish(r.options), 1);
        EXPECT_NE(stderr_.find(r.named), std::string::npos) << stderr_;
        EXPECT_EQ(readFile(manifest) + readFile(signature), pair);
    }

    // A new key goes on from a version given by the operator.
    std::vector<std::string> rotated = second;
    rotated.insert(rotated.end(), {"--version", "3"});
    ASSERT_EQ(publish(rotated), 0) << stderr_;
    EXPECT_EQ(check("second", 2).members->version, 3);
    EXPECT_EQ(check("first", 2).refusal, ManifestRefusal::BadSignature);
    // A jump that the operator means.
    rotated = second;
    rotated.insert(rotated.end(), {"--version", "1004", "--allow-version-jump"});
    ASSERT_EQ(publish(rotated), 0) << stderr_;
    EXPECT_EQ(check("second", 3).members->version, 1004);
}

} // namespace
