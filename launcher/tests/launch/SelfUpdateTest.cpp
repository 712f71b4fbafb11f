// The self-update under Wine: a launcher stand-in fetches the launcher
// manifest from the loopback HTTPS test server; on a new digest it downloads
// its successor (the recording stand-in) beside itself, moves itself aside,
// puts the successor in its place and starts it.
#include "LaunchTestSupport.h"

#include "common/win32/UniqueHandle.h"
#include "core/Sha1Hex.h"
#include "support/EnvironmentVariables.h"
#include "support/TestServers.h"
#include "TestSigner.h"
#include "win32/FileDigests.h"
#include "win32/ManifestVersionStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class SelfUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = FreshFolderForThisTest();
        app_ = folder_ + L"\\app";
        launcher_ = app_ + L"\\torvessa_KV.exe";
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
    void PublishManifest(const std::string& url) const
    {
        WriteText(ManifestPath(), "{\"sha1\": \"" + successorHex_ + "\", \"url\": \"" + url + "\"}");
    }

    // The user's temporary folder is one of the test's: a download that
    // landed there would show.
    ProbeRun Run(const std::wstring& arguments, Environment environment = {})
    {
        environment.insert(environment.end(), {{L"KORVANE_PROBE_STEP", L"launcher"},
                                               {L"KORVANE_PROBE_ORIGIN", TestHttpsOrigin()},
                                               {L"TMP", temp_},
                                               {L"TEMP", temp_}});
        return RunProbe(launcher_, arguments, environment, workingDirectory_);
    }

    void ExpectNoDownloadLeft() const
    {
        EXPECT_TRUE(FilesMatching(app_, L"KVL*.tmp").empty()) << "a download beside the launcher";
        EXPECT_TRUE(FilesMatching(temp_, L"*.tmp").empty()) << "a file in the temporary folder";
    }

    std::wstring folder_, app_, launcher_, temp_, workingDirectory_, successor_;
    std::string successorHex_, successorUrl_;
};

}  // namespace

// The restarted launcher gets exactly the arguments the first one had (line
// breaks and the interpreter's operators included: no interpreter runs) and
// the same working folder. Programs planted where a search would look first
// (the working folder, the launcher's folder, the first folder of PATH) under
// the names of the command interpreter and its wait command never run. The
// launcher that was moved aside is removed by the next start.
TEST_F(SelfUpdate, HandOverReplacesAndRestartsTheLauncher)
{
    struct Case {
        const char* name;
        std::wstring arguments;
        std::vector<std::wstring> expected;
    };
    const std::vector<Case> cases = {
        {"no arguments", L"", {}},
        {"arguments an interpreter would act on",
         LR"(-windowed "C:\My Game\\" "a&echo injected>injected.txt" 100% %KORVANE_DEFINED% (x)|y !v!^ "say \"hi\"" !KORVANE_DEFINED!)",
         {L"-windowed", LR"(C:\My Game\)", L"a&echo injected>injected.txt", L"100%", L"%KORVANE_DEFINED%", L"(x)|y",
          L"!v!^", L"say \"hi\"", L"!KORVANE_DEFINED!"}},
        {"argument with a line break", L"-windowed \"a\nstart calc\"", {L"-windowed", L"a\nstart calc"}},
        {"empty arguments", L"\"\" -windowed \"\"", {L"", L"-windowed", L""}},
    };
    PublishManifest(successorUrl_);
    const std::string successorBytes = ReadBytes(successor_);
    const std::wstring pathFirst = folder_ + L"\\path-first";
    std::vector<std::wstring> markers;
    for (const auto& folder : {app_, workingDirectory_, pathFirst}) {
        for (const wchar_t* program : {L"\\cmd.exe", L"\\timeout.exe"}) {
            CopyInto(BuiltFile(L"launch_intruder.exe"), folder + program);
            markers.push_back(folder + program + L".intruder");
        }
        for (const wchar_t* script : {L"\\timeout.bat", L"\\timeout.cmd"}) {
            WriteText(folder + script, "@echo ran>\"%~f0.ran\"\r\n");
            markers.push_back(folder + script + L".ran");
        }
    }
    const Environment environment = {{L"KORVANE_DEFINED", L"expanded"},
                                     {L"PATH", pathFirst + L";" + EnvironmentVariable(L"PATH")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CopyInto(BuiltFile(L"launch_probe.exe"), launcher_);
        ::DeleteFileW((launcher_ + L".record").c_str());

        ASSERT_EQ(Run(c.arguments, environment).exitCode, 0u) << "the launcher ends itself after the hand-over";
        Record restarted;
        ASSERT_TRUE(WaitForRecord(launcher_ + L".record", restarted, 30000)) << "no restarted launcher";
        EXPECT_EQ(restarted.values("arg"), c.expected);
        EXPECT_EQ(restarted.value("cwd"), workingDirectory_);
        EXPECT_TRUE(ReadBytes(launcher_) == successorBytes) << "the installed launcher is not the verified one";
        ExpectNoDownloadLeft();
        EXPECT_FALSE(FileExists(workingDirectory_ + L"\\injected.txt"));
        for (const auto& marker : markers)
            EXPECT_FALSE(FileExists(marker)) << "a planted program ran";
        // The next case puts the probe back in its place.
        ASSERT_TRUE(WaitUntilNotRunning(launcher_, 10000));
    }

    // Each hand-over leaves the launcher it replaced aside; the next start
    // (here: the next case's) removes it, and only names of that form.
    EXPECT_EQ(FilesMatching(app_, L"torvessa_KV.exe.*.old").size(), 1u);
    WriteText(app_ + L"\\torvessa_KV.exe.notours.old", "");
    CopyInto(BuiltFile(L"launch_probe.exe"), launcher_);
    WriteText(ManifestPath(), "{\"sha1\": \"" + Ascii(Sha1ToHex(Sha1OfFile(launcher_))) + "\"}");
    EXPECT_EQ(Run(L"").exitCode, 100u);
    EXPECT_EQ(FilesMatching(app_, L"torvessa_KV.exe.*.old"), std::vector<std::wstring>{L"torvessa_KV.exe.notours.old"});
}

// Another program of the same user overwrites every new file in the user's
// temporary folder and beside the launcher as soon as it holds the new
// launcher whole (the file host pauses before the end of the body, so it
// has time to). The launcher installed and started is the verified one.
TEST_F(SelfUpdate, OtherProgramsCannotChooseTheInstalledLauncher)
{
    PublishManifest(Ascii(TestHttpsOrigin()) + "/pauseend/700/launcher/successor.exe");
    const std::string successorBytes = ReadBytes(successor_);
    const std::wstring stop = folder_ + L"\\stop";
    const std::wstring log = folder_ + L"\\intruder.log";
    std::wstring commandLine = L"\"" + BuiltFile(L"launch_intruder.exe") + L"\" --intrude " +
                               std::to_wstring(successorBytes.size()) + L" \"" + launcher_ + L"\" \"" + stop +
                               L"\" \"" + log + L"\" \"" + temp_ + L"\" \"" + app_ + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    UniqueProcessInformation intruder;
    ASSERT_TRUE(::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                 intruder.put()));
    Record ready;
    ASSERT_TRUE(WaitForRecord(log + L".ready", ready, 10000)) << "the other program did not start watching";

    const DWORD exitCode = Run(L"").exitCode;
    Record restarted;
    const bool handedOver = exitCode == 0 && WaitForRecord(launcher_ + L".record", restarted, 30000);
    WriteText(stop, "");
    EXPECT_EQ(::WaitForSingleObject(intruder.get().hProcess, 20000), WAIT_OBJECT_0);

    EXPECT_EQ(exitCode, 0u);
    EXPECT_TRUE(handedOver) << "no restarted launcher";
    EXPECT_TRUE(ReadBytes(launcher_) == successorBytes) << "the installed launcher is not the verified one";
    EXPECT_FALSE(FileExists(launcher_ + L".intruder")) << "the other program's file ran as the launcher";
    ExpectNoDownloadLeft();
    Record meddled;
    ASSERT_TRUE(ReadRecord(log, meddled));
    const auto tried = meddled.values("tried");
    EXPECT_FALSE(tried.empty()) << "the other program never saw the new launcher whole";
    EXPECT_EQ(meddled.values("overwrote"), std::vector<std::wstring>{});
}

// Every outcome that returns leaves the launcher as it was and no download
// behind, whether the download never began, failed or was refused.
TEST_F(SelfUpdate, OutcomesThatReturn)
{
    const std::string probeHex = Ascii(Sha1ToHex(Sha1OfFile(launcher_)));
    ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    const auto manifestWithUrl = [&](const std::string& url) {
        return "{\"sha1\": \"" + successorHex_ + "\", \"url\": \"" + url + "\"}";
    };
    UniqueFileHandle heldOpen;
    struct Case {
        const char* name;
        std::string manifest;  // empty: none on the server
        DWORD exitCode;
        bool holdLauncherOpen = false;
    };
    const std::vector<Case> cases = {
        {"current launcher, no url needed", "{\"sha1\": \"" + probeHex + "\"}", 100},
        {"manifest 404", "", 101},
        {"manifest not an object", "[\"" + successorHex_ + "\"]", 102},
        {"manifest over 1 MiB", manifestWithUrl(successorUrl_) + std::string(1 << 20, ' '), 102},
        {"url missing", "{\"sha1\": \"" + successorHex_ + "\"}", 103},
        {"download 404", manifestWithUrl(Ascii(TestHttpsOrigin()) + "/launcher/gone.exe"), 106},
        {"file host unreachable",
         manifestWithUrl("http://127.0.0.1:" + std::to_string(closed.port()) + "/successor.exe"), 106},
        {"url that cannot be split", manifestWithUrl("not a url"), 106},
        {"download with another digest",
         "{\"sha1\": \"" + std::string(39, '0') + "1\", \"url\": \"" + successorUrl_ + "\"}", 107},
        // Another program holds the launcher's file without letting it be
        // renamed: it cannot make way for its successor.
        {"launcher held open by another program", manifestWithUrl(successorUrl_), 108, true},
    };
    const std::string launcherBytes = ReadBytes(launcher_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::DeleteFileW(ManifestPath().c_str());
        if (!c.manifest.empty())
            WriteText(ManifestPath(), c.manifest);
        if (c.holdLauncherOpen) {
            heldOpen.reset(::CreateFileW(launcher_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(heldOpen);
        }
        EXPECT_EQ(Run(L"").exitCode, c.exitCode);
        heldOpen.reset();
        EXPECT_TRUE(ReadBytes(launcher_) == launcherBytes) << "the launcher changed";
        ExpectNoDownloadLeft();
        EXPECT_TRUE(FilesMatching(app_, L"torvessa_KV.exe.*.old").empty()) << "the launcher stays under its name";
    }
}

namespace {

const TestSigner kUpdateKey{21};
constexpr char kLauncherManifestPath[] = "/launcher/manifest.json";

std::wstring KeyedEnvironmentValue()
{
    const std::string line = kUpdateKey.publicKeyLine();
    return std::wstring(line.begin(), line.end());
}

}  // namespace

// A keyed launcher hands over to a successor that its key signed, and
// records the manifest's version.
TEST_F(SelfUpdate, KeyedLauncherHandsOverToASignedSuccessor)
{
    ForgetAcceptedManifestVersions();
    const std::string manifest = ManifestJson(kLauncherManifestPath, ReadBytes(successor_), successorUrl_, 3);
    WriteText(ManifestPath(), manifest);
    WriteText(ManifestPath() + L".minisig", kUpdateKey.sign(manifest));

    ASSERT_EQ(Run(L"", {{L"KORVANE_PROBE_KEYS", KeyedEnvironmentValue()}}).exitCode, 0u);
    Record restarted;
    ASSERT_TRUE(WaitForRecord(launcher_ + L".record", restarted, 30000)) << "no restarted launcher";
    EXPECT_EQ(ReadBytes(launcher_), ReadBytes(successor_));
    EXPECT_EQ(AcceptedManifestVersion(TestHttpsOrigin(), L"/launcher/manifest.json"), 3);
    ASSERT_TRUE(WaitUntilNotRunning(launcher_, 10000));
}

// Refusals leave the launcher as it was and no KVL*.tmp behind.
TEST_F(SelfUpdate, KeyedLauncherRefusesWhatTheKeyDidNotSign)
{
    const std::string successorBytes = ReadBytes(successor_);
    const std::string manifest = ManifestJson(kLauncherManifestPath, successorBytes, successorUrl_, 3);
    const std::string otherDigest = "{\"path\": \"" + std::string(kLauncherManifestPath) + "\", \"sha1\": \"" +
                                    successorHex_ + "\", \"url\": \"" + successorUrl_ + "\", \"sha256\": \"" +
                                    testSha256Hex("another build") + "\", \"size\": " +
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
        const ProbeRun run = Run(L"", {{L"KORVANE_PROBE_KEYS", KeyedEnvironmentValue()}});
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(ReadBytes(launcher_), launcherBytes);
        ExpectNoDownloadLeft();
    }
    ::DeleteFileW((ManifestPath() + L".minisig").c_str());
}

// What the key signed for another manifest, and a successor that is no
// program for this computer, are refused with their own codes (33, 35; the
// latter keyed or not): the launcher stays as it was and no download is
// left. A manifest signed for another file leaves every floor where it was;
// a genuine manifest whose download is refused has been accepted.
TEST_F(SelfUpdate, RefusesWhatIsNotMeantForThisLauncher)
{
    const std::string successorBytes = ReadBytes(successor_);
    const std::string library = ReadBytes(BuiltFile(L"fixtures\\client64.dll"));
    const std::string buildPath = StubManifestPathOf(BuiltFile(L"fixtures\\sole64.exe"));
    const std::wstring candidate = TestServerRoot() + L"\\launcher\\candidate.bin";
    const std::string candidateUrl = Ascii(TestHttpsOrigin()) + "/launcher/candidate.bin";
    // The floor is 2 before each.
    const std::vector<MisdirectedManifest> cases = {
        {"a build's stub manifest", buildPath, library, true, 133, 2},
        {"signed without a path", "", successorBytes, true, 133, 2},
        {"a library, not a program", kLauncherManifestPath, library, true, 135, 3},
        {"a program for x86", kLauncherManifestPath, ReadBytes(BuiltFile(L"fixtures\\sole32.exe")), true, 135, 3},
        {"not a Windows program", kLauncherManifestPath, "MZ" + PatternBytes(5000), true, 135, 3},
        {"not a Windows program, unkeyed launcher", kLauncherManifestPath, "@echo off\r\n", false, 135, 2},
    };
    const std::string launcherBytes = ReadBytes(launcher_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetAcceptedManifestVersions();
        RecordAcceptedManifestVersion(TestHttpsOrigin(), L"/launcher/manifest.json", 2);
        WriteText(candidate, c.download);
        const std::string manifest = ManifestJson(c.path, c.download, candidateUrl, 3);
        WriteText(ManifestPath(), manifest);
        WriteText(ManifestPath() + L".minisig", kUpdateKey.sign(manifest));
        Environment environment;
        if (c.keyed)
            environment.emplace_back(L"KORVANE_PROBE_KEYS", KeyedEnvironmentValue());

        EXPECT_EQ(Run(L"", environment).exitCode, c.exitCode);
        EXPECT_TRUE(ReadBytes(launcher_) == launcherBytes) << "the launcher changed";
        ExpectNoDownloadLeft();
        EXPECT_EQ(AcceptedManifestVersion(TestHttpsOrigin(), L"/launcher/manifest.json"), c.floorAfter);
        EXPECT_EQ(AcceptedManifestVersion(TestHttpsOrigin(), std::wstring(buildPath.begin(), buildPath.end())), 0);
    }
    ::DeleteFileW((ManifestPath() + L".minisig").c_str());
}
