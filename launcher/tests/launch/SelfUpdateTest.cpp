// The self-update under Wine: a launcher stand-in fetches the launcher
// manifest from the loopback HTTPS test server; on a new digest it downloads
// its successor (the recording stand-in) into its own temporary folder and
// hands over to the hidden cmd.exe, which replaces and restarts it.
#include "LaunchTestSupport.h"

#include "core/Sha1Hex.h"
#include "support/TestServers.h"
#include "TestSigner.h"
#include "win32/FileDigests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class SelfUpdate : public ::testing::Test {
protected:
    // Wine 8's cmd.exe has no timeout command; ours waits like the real one.
    // Never replaces one that is there already.
    static void SetUpTestSuite()
    {
        wchar_t system[MAX_PATH];
        const std::wstring target = std::wstring(system, ::GetSystemDirectoryW(system, MAX_PATH)) + L"\\timeout.exe";
        if (!FileExists(target))
            ::CopyFileW(BuiltFile(L"launch_timeout.exe").c_str(), target.c_str(), TRUE);
    }

    void SetUp() override
    {
        folder_ = FreshFolderForThisTest();
        launcher_ = folder_ + L"\\app\\torvessa_KV.exe";
        temp_ = folder_ + L"\\tmp";
        workingDirectory_ = folder_ + L"\\cwd";
        CopyInto(BuiltFile(L"launch_probe.exe"), launcher_);
        WriteText(temp_ + L"\\.keep", "");
        WriteText(workingDirectory_ + L"\\.keep", "");

        successor_ = BuiltFile(L"launch_recorder.exe");
        CopyInto(successor_, TestServerRoot() + L"\\launcher\\successor.exe");
        successorHex_ = Ascii(Sha1ToHex(Sha1OfFile(successor_)));
        successorUrl_ = Ascii(TestHttpsOrigin()) + "/launcher/successor.exe";
        ::DeleteFileW(ManifestPath().c_str());
    }

    static std::wstring ManifestPath() { return TestServerRoot() + L"\\launcher\\manifest.json"; }

    ProbeRun Run(const std::wstring& arguments, const std::wstring& temp, Environment environment = {})
    {
        environment.insert(environment.end(), {{L"KORVANE_PROBE_STEP", L"launcher"},
                                               {L"KORVANE_PROBE_ORIGIN", TestHttpsOrigin()},
                                               {L"TMP", temp},
                                               {L"TEMP", temp}});
        return RunProbe(launcher_, arguments, environment, workingDirectory_);
    }

    std::wstring folder_, launcher_, temp_, workingDirectory_, successor_;
    std::string successorHex_, successorUrl_;
};

}  // namespace

// The restarted launcher gets exactly the arguments the first one had; the
// interpreter's operators and variable references among them stay text.
// Wine's cmd.exe expands a defined variable even in the escaped form that
// Windows' leaves alone ("^%^NAME^%", proven by the core's tests), and it
// reads neither the user's delayed-expansion setting nor AutoRun; what it
// shows is "!NAME!" with NAME defined staying text under /v:off.
TEST_F(SelfUpdate, HandOverReplacesAndRestartsTheLauncher)
{
    struct Case {
        const char* name;
        std::wstring arguments;
        std::vector<std::wstring> expected;
    };
    const std::vector<Case> cases = {
        {"no arguments", L"", {}},
        {"arguments the interpreter would act on",
         LR"(-windowed "C:\My Game\\" "a&echo injected>injected.txt" 100% %KORVANE_UNSET% (x)|y !v!^ "say \"hi\"" !KORVANE_DEFINED! "x !KORVANE_DEFINED!")",
         {L"-windowed", LR"(C:\My Game\)", L"a&echo injected>injected.txt", L"100%", L"%KORVANE_UNSET%", L"(x)|y",
          L"!v!^", L"say \"hi\"", L"!KORVANE_DEFINED!", L"x !KORVANE_DEFINED!"}},
    };
    WriteText(ManifestPath(), "{\"sha1\": \"" + successorHex_ + "\", \"url\": \"" + successorUrl_ + "\"}");
    const std::string successorBytes = ReadBytes(successor_);
    // Planted where a bare "cmd.exe" would be found first; the system's must run.
    const std::vector<std::wstring> planted = {folder_ + L"\\app\\cmd.exe", workingDirectory_ + L"\\cmd.exe"};
    for (const auto& path : planted)
        CopyInto(successor_, path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CopyInto(BuiltFile(L"launch_probe.exe"), launcher_);
        ::DeleteFileW((launcher_ + L".record").c_str());

        ASSERT_EQ(Run(c.arguments, temp_, {{L"KORVANE_DEFINED", L"expanded"}}).exitCode, 0u)
            << "the launcher ends itself after the hand-over";
        Record restarted;
        ASSERT_TRUE(WaitForRecord(launcher_ + L".record", restarted, 30000)) << "no restarted launcher";
        EXPECT_EQ(restarted.values("arg"), c.expected);
        EXPECT_EQ(restarted.value("cwd"), workingDirectory_);
        EXPECT_EQ(ReadBytes(launcher_), successorBytes);
        EXPECT_TRUE(FilesMatching(temp_, L"KVL*.tmp").empty()) << "the download is deleted after the copy";
        EXPECT_FALSE(FileExists(workingDirectory_ + L"\\injected.txt"));
        for (const auto& path : planted)
            EXPECT_FALSE(FileExists(path + L".record")) << "a planted cmd.exe ran";
        // The next case puts the probe back in its place.
        ASSERT_TRUE(WaitUntilNotRunning(launcher_, 10000));
    }
}

// Every outcome that returns leaves the launcher as it was and no KVL*.tmp
// behind, whether the download never began, failed or was refused.
TEST_F(SelfUpdate, OutcomesThatReturn)
{
    const std::string probeHex = Ascii(Sha1ToHex(Sha1OfFile(launcher_)));
    ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    const auto manifestWithUrl = [&](const std::string& url) {
        return "{\"sha1\": \"" + successorHex_ + "\", \"url\": \"" + url + "\"}";
    };
    struct Case {
        const char* name;
        std::string manifest;  // empty: none on the server
        std::wstring temp;
        DWORD exitCode;
        std::wstring arguments;
    };
    const std::vector<Case> cases = {
        {"current launcher, no url needed", "{\"sha1\": \"" + probeHex + "\"}", temp_, 100},
        {"manifest 404", "", temp_, 101},
        {"manifest not an object", "[\"" + successorHex_ + "\"]", temp_, 102},
        {"manifest over 1 MiB", manifestWithUrl(successorUrl_) + std::string(1 << 20, ' '), temp_, 102},
        {"url missing", "{\"sha1\": \"" + successorHex_ + "\"}", temp_, 103},
        {"temporary folder path too long", manifestWithUrl(successorUrl_), L"C:\\" + std::wstring(300, L'a'), 104},
        {"temporary folder missing", manifestWithUrl(successorUrl_), temp_ + L"\\missing", 105},
        {"download 404", manifestWithUrl(Ascii(TestHttpsOrigin()) + "/launcher/gone.exe"), temp_, 106},
        {"file host unreachable",
         manifestWithUrl("http://127.0.0.1:" + std::to_string(closed.port()) + "/successor.exe"), temp_, 106},
        {"url that cannot be split", manifestWithUrl("not a url"), temp_, 106},
        {"download with another digest",
         "{\"sha1\": \"" + std::string(39, '0') + "1\", \"url\": \"" + successorUrl_ + "\"}", temp_, 107},
        // cmd.exe would end the command at the line break: no hand-over.
        {"argument with a line break", manifestWithUrl(successorUrl_), temp_, 108, L"-windowed \"a\nstart calc\""},
    };
    const std::string launcherBytes = ReadBytes(launcher_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::DeleteFileW(ManifestPath().c_str());
        if (!c.manifest.empty())
            WriteText(ManifestPath(), c.manifest);
        EXPECT_EQ(Run(c.arguments, c.temp).exitCode, c.exitCode);
        EXPECT_EQ(ReadBytes(launcher_), launcherBytes);
        EXPECT_TRUE(FilesMatching(temp_, L"KVL*.tmp").empty()) << "no temporary file left";
    }
}

namespace {

const TestSigner kUpdateKey{21};

std::wstring KeyedEnvironmentValue()
{
    const std::string line = kUpdateKey.publicKeyLine();
    return std::wstring(line.begin(), line.end());
}

}  // namespace

// A keyed launcher hands over to a successor that its key signed.
TEST_F(SelfUpdate, KeyedLauncherHandsOverToASignedSuccessor)
{
    ForgetAcceptedManifestVersions();
    const std::string manifest = "{\"sha1\": \"" + successorHex_ + "\", \"url\": \"" + successorUrl_ + "\", " +
                                 SignedMembersJson(ReadBytes(successor_), 3) + "}";
    WriteText(ManifestPath(), manifest);
    WriteText(ManifestPath() + L".minisig", kUpdateKey.sign(manifest));

    ASSERT_EQ(Run(L"", temp_, {{L"KORVANE_PROBE_KEYS", KeyedEnvironmentValue()}}).exitCode, 0u);
    Record restarted;
    ASSERT_TRUE(WaitForRecord(launcher_ + L".record", restarted, 30000)) << "no restarted launcher";
    EXPECT_EQ(ReadBytes(launcher_), ReadBytes(successor_));
    ASSERT_TRUE(WaitUntilNotRunning(launcher_, 10000));
}

// Refusals leave the launcher as it was and no KVL*.tmp behind.
TEST_F(SelfUpdate, KeyedLauncherRefusesWhatTheKeyDidNotSign)
{
    const std::string successorBytes = ReadBytes(successor_);
    const std::string manifest = "{\"sha1\": \"" + successorHex_ + "\", \"url\": \"" + successorUrl_ + "\", " +
                                 SignedMembersJson(successorBytes, 3) + "}";
    const std::string otherDigest = "{\"sha1\": \"" + successorHex_ + "\", \"url\": \"" + successorUrl_ +
                                    "\", \"sha256\": \"" + testSha256Hex("another build") + "\", \"size\": " +
                                    std::to_string(successorBytes.size()) + ", \"version\": 3}";
    const std::string expired =
        manifest.substr(0, manifest.size() - 1) + ", \"expires\": \"2021-06-01T00:00:00Z\"}";
    const TestSigner unknown(22);
    struct Case {
        const char* name;
        std::string manifest;
        std::string signature;  // empty: none on the server
        DWORD exitCode;
    };
    const std::vector<Case> cases = {
        {"unsigned manifest", manifest, "", 121},
        {"signed by an unknown key", manifest, unknown.sign(manifest), 122},
        {"expired", expired, kUpdateKey.sign(expired), 125},
        {"download with another SHA-256", otherDigest, kUpdateKey.sign(otherDigest), 126},
    };
    const std::string launcherBytes = ReadBytes(launcher_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetAcceptedManifestVersions();
        WriteText(ManifestPath(), c.manifest);
        ::DeleteFileW((ManifestPath() + L".minisig").c_str());
        if (!c.signature.empty())
            WriteText(ManifestPath() + L".minisig", c.signature);
        const ProbeRun run = Run(L"", temp_, {{L"KORVANE_PROBE_KEYS", KeyedEnvironmentValue()}});
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(ReadBytes(launcher_), launcherBytes);
        EXPECT_TRUE(FilesMatching(temp_, L"KVL*.tmp").empty()) << "no temporary file left";
    }
    ::DeleteFileW((ManifestPath() + L".minisig").c_str());
}
