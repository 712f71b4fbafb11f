// The game step end to end under Wine: a launcher stand-in named
// torvessa_KV.exe, a recording stand-in for the game, the client host found
// in bin\, and the stub manifest served by the loopback HTTPS test server.
// Only the refusals Wine cannot stage (740/5, an unelevated process, the
// elevation prompt) come from the probe's stand-ins.
#include "LaunchTestSupport.h"

#include "common/win32/UniqueHandle.h"
#include "core/Sha1Hex.h"
#include "support/TestServers.h"
#include "TestSigner.h"
#include "win32/FileDigests.h"
#include "win32/ManifestVersionStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string FixtureBytes(const wchar_t* name)
{
    std::string bytes;
    ReadFileBytes(BuiltFile(name), bytes);
    return bytes;
}

// A library for the x64 client host (bin\stub.exe), with a build's text after
// its image; the installed one before it need not be one.
const std::string kLibrary = FixtureBytes(L"fixtures\\client64.dll") + "VUVozero.dll, build 2: " + PatternBytes(70000);
const std::string kOtherLibrary = "VUVozero.dll, build 1";

class GameStep : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = FreshFolderForThisTest();
        launcher_ = folder_ + L"\\game\\torvessa_KV.exe";
        game_ = folder_ + L"\\game\\torvessa.exe";
        library_ = folder_ + L"\\game\\VUVozero.dll";
        workingDirectory_ = folder_ + L"\\cwd";
        CopyInto(BuiltFile(L"launch_probe.exe"), launcher_);
        CopyInto(BuiltFile(L"launch_recorder.exe"), game_);
        CopyInto(BuiltFile(L"fixtures\\sole64.exe"), folder_ + L"\\game\\bin\\stub.exe");
        WriteText(workingDirectory_ + L"\\.keep", "");

        const std::wstring codeDigest = Sha1ToHex(Sha1OfCodeSection(folder_ + L"\\game\\bin\\stub.exe"));
        stubFolder_ = TestServerRoot() + L"\\stub\\" + codeDigest;
        stubUrl_ = TestHttpsOrigin() + L"/stub/" + codeDigest;
        libraryHex_ = Sha1HexOfBytes(kLibrary);
        ::DeleteFileW((stubFolder_ + L"\\manifest.json").c_str());
    }

    void PublishManifest(const std::string& json) { WriteText(stubFolder_ + L"\\manifest.json", json); }
    void PublishLibrary(const std::string& bytes) { WriteText(stubFolder_ + L"\\VUVozero.dll", bytes); }
    std::string ManifestWithUrl() const
    {
        return "{\"sha1\": \"" + libraryHex_ + "\", \"url\": \"" + Ascii(stubUrl_) + "/VUVozero.dll\"}";
    }

    // A manifest for kLibrary with the signed members, signed by signer
    // (none: published without a signature file).
    std::string SignedManifest(long long version, const std::string& expires = "") const
    {
        return "{\"path\": \"" + Ascii(ManifestPath()) + "\", \"sha1\": \"" + libraryHex_ + "\", \"url\": \"" +
               Ascii(stubUrl_) + "/VUVozero.dll\", " + SignedMembersJson(kLibrary, version, expires) + "}";
    }
    void PublishSigned(const std::string& json, const TestSigner* signer)
    {
        PublishManifest(json);
        const std::wstring signature = stubFolder_ + L"\\manifest.json.minisig";
        ::DeleteFileW(signature.c_str());
        if (signer)
            WriteText(signature, signer->sign(json));
    }
    // The launcher built with the update key kKey.
    ProbeRun RunKeyed() { return Run(L"", {{L"KORVANE_PROBE_KEYS", Wide(kKey.publicKeyLine())}}); }
    static std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
    std::wstring ManifestPath() const { return stubUrl_.substr(TestHttpsOrigin().size()) + L"/manifest.json"; }

    static inline const TestSigner kKey{11};
    static inline const TestSigner kUnknownKey{12};

    ProbeRun Run(const std::wstring& arguments, Environment environment = {})
    {
        environment.emplace_back(L"KORVANE_PROBE_STEP", L"game");
        environment.emplace_back(L"KORVANE_PROBE_ORIGIN", TestHttpsOrigin());
        return RunProbe(launcher_, arguments, environment, workingDirectory_);
    }

    // The game writes its record after the launcher has moved on.
    Record GameRecord(const std::wstring& game)
    {
        Record record;
        EXPECT_TRUE(WaitForRecord(game + L".record", record, 20000)) << "the game did not start";
        return record;
    }
    bool GameStarted(const std::wstring& game) const { return FileExists(game + L".record"); }

    std::wstring folder_, launcher_, game_, library_, workingDirectory_, stubFolder_, stubUrl_;
    std::string libraryHex_;
};

}  // namespace

TEST_F(GameStep, CurrentLibraryStartsTheGameWithForwardedArguments)
{
    WriteText(library_, kLibrary);
    PublishManifest("{\"sha1\": \"" + libraryHex_ + "\"}");  // no "url": not needed

    const ProbeRun run = Run(LR"(-windowed "C:\My Game\\" "say \"hi\"" plain\path\ "a b" "")");
    ASSERT_EQ(run.exitCode, 100u);
    EXPECT_GE(std::stoul(run.report.value("elapsedMs")), 300u) << "the pause before the start";

    const Record game = GameRecord(game_);
    EXPECT_EQ(game.value("commandLine").rfind(L"\"" + game_ + L"\" ", 0), 0u) << "game path first, in quotes";
    const std::vector<std::wstring> expected = {L"-windowed", LR"(C:\My Game\)", L"say \"hi\"", LR"(plain\path\)",
                                                L"a b", L"", L"--korvane-launcher"};
    EXPECT_EQ(game.values("arg"), expected);
    EXPECT_EQ(game.value("cwd"), workingDirectory_) << "the launcher's folder, not the game's";
    EXPECT_EQ(ReadBytes(library_), kLibrary);
}

// The download goes beside the library and replaces it in one step; no
// temporary file stays behind.
TEST_F(GameStep, MissingOrOldLibraryIsDownloadedAndVerified)
{
    PublishManifest(ManifestWithUrl());
    PublishLibrary(kLibrary);
    for (const bool oldPresent : {false, true}) {
        SCOPED_TRACE(oldPresent ? "older build present" : "library missing");
        ::DeleteFileW((game_ + L".record").c_str());
        ::DeleteFileW(library_.c_str());
        if (oldPresent)
            WriteText(library_, kOtherLibrary);

        const ProbeRun run = Run(L"");
        ASSERT_EQ(run.exitCode, 100u);
        EXPECT_EQ(ReadBytes(library_), kLibrary);
        EXPECT_TRUE(FilesMatching(folder_ + L"\\game", L"*.tmp").empty());
        EXPECT_EQ(GameRecord(game_).value("commandLine"), L"\"" + game_ + L"\" --korvane-launcher");
    }
}

// Whatever goes wrong, the library the game loads is byte for byte the one
// it had, and no temporary file is left beside it.
TEST_F(GameStep, FailedUpdatesEndBeforeTheGameStartsAndKeepTheLibrary)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        DWORD exitCode;
    };
    UniqueFileHandle heldOpen;
    ClosedPort closed;
    ASSERT_NE(closed.port(), 0);
    const std::string unreachableUrl = "http://127.0.0.1:" + std::to_string(closed.port()) + "/VUVozero.dll";
    const std::vector<Case> cases = {
        {"download with another digest",
         [&] {
             PublishManifest(ManifestWithUrl());
             PublishLibrary("not the announced build");
         },
         116},
        {"file host unreachable",
         [&] { PublishManifest("{\"sha1\": \"" + libraryHex_ + "\", \"url\": \"" + unreachableUrl + "\"}"); }, 115},
        {"download 404",
         [&] { PublishManifest("{\"sha1\": \"" + libraryHex_ + "\", \"url\": \"" + Ascii(stubUrl_) + "/gone.dll\"}"); },
         115},
        {"download cut short",
         [&] {
             PublishManifest("{\"sha1\": \"" + libraryHex_ + "\", \"url\": \"" + Ascii(TestHttpsOrigin()) +
                             "/drop/5000\"}");
         },
         115},
        {"manifest 404 leaves the library alone", [] {}, 112},
        {"manifest without url", [&] { PublishManifest("{\"sha1\": \"" + libraryHex_ + "\"}"); }, 114},
        {"manifest that is not JSON", [&] { PublishManifest("sha1=" + libraryHex_); }, 113},
        {"manifest over 1 MiB",
         [&] { PublishManifest(ManifestWithUrl() + std::string(1 << 20, ' ')); }, 113},
        {"library held open by the running game",
         [&] {
             PublishManifest(ManifestWithUrl());
             PublishLibrary(kLibrary);
             heldOpen.reset(::CreateFileW(library_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
             ASSERT_TRUE(heldOpen);
         },
         115},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::DeleteFileW((stubFolder_ + L"\\manifest.json").c_str());
        WriteText(library_, kOtherLibrary);
        c.prepare();
        EXPECT_EQ(Run(L"").exitCode, c.exitCode);
        heldOpen.reset();
        EXPECT_EQ(ReadBytes(library_), kOtherLibrary);
        EXPECT_TRUE(FilesMatching(folder_ + L"\\game", L"*.tmp").empty());
        EXPECT_FALSE(GameStarted(game_));
    }
}

// A manifest server that goes quiet after its headers, or sends a byte now
// and then, holds neither update step (nor the splash and the mutex) beyond
// the manifest's whole limit: the step ends with its fetch code and the
// process exits. Short limits stand in for the launcher's 30 s and 60 s.
TEST_F(GameStep, SlowManifestServersEndBothUpdateStepsInTime)
{
    constexpr unsigned kReceiveMs = 1500;
    constexpr unsigned kTotalMs = 4000;
    const struct {
        const char* name;
        const wchar_t* step;
        const wchar_t* route;
        DWORD exitCode;
    } cases[] = {
        {"launcher manifest stalls after its headers", L"launcher", L"/stallbody/60", 101},
        {"launcher manifest trickles", L"launcher", L"/trickle/300/100000", 101},
        {"stub manifest stalls after its headers", L"game", L"/stallbody/60", 112},
        {"stub manifest trickles", L"game", L"/trickle/300/100000", 112},
    };
    WriteText(library_, kOtherLibrary);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ULONGLONG start = ::GetTickCount64();
        const ProbeRun run = RunProbe(launcher_, L"",
                                      {{L"KORVANE_PROBE_STEP", c.step},
                                       {L"KORVANE_PROBE_ORIGIN", TestHttpsOrigin() + c.route},
                                       {L"KORVANE_PROBE_RECEIVE_MS", std::to_wstring(kReceiveMs)},
                                       {L"KORVANE_PROBE_TEXT_TOTAL_MS", std::to_wstring(kTotalMs)}},
                                      workingDirectory_);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_LT(std::stoul(run.report.value("elapsedMs")), kTotalMs + kReceiveMs + 1000);
        EXPECT_LT(::GetTickCount64() - start, kTotalMs + kReceiveMs + 5000) << "the process ends too";
        EXPECT_EQ(ReadBytes(library_), kOtherLibrary);
        EXPECT_FALSE(GameStarted(game_));
    }
}

namespace {

// A file of the given size that occupies next to nothing (sparse).
void MakeFileOfSize(const std::wstring& path, std::uint64_t size)
{
    UniqueFileHandle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    ASSERT_TRUE(::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file.get()));
}

}  // namespace

// A file host (plain HTTP here) that sends without end, sends more than a
// download of its kind may hold (16 MiB for the launcher, 64 MiB for the
// client library) or trickles a byte now and then, neither fills the disk
// nor holds the launcher: each download ends with its step's code, as soon
// as the body passes the maximum or at the download's whole limit (4 s here
// for the launcher's 15 minutes), with no download left and the earlier
// file as it was.
TEST_F(GameStep, EndlessOversizedAndTricklingDownloadsFailInTime)
{
    constexpr unsigned kReceiveMs = 1500;
    constexpr unsigned kFileTotalMs = 4000;
    constexpr std::uint64_t kMebibyte = std::uint64_t{1} << 20;
    MakeFileOfSize(TestServerRoot() + L"\\over-launcher.bin", 16 * kMebibyte + 1);
    MakeFileOfSize(TestServerRoot() + L"\\over-library.bin", 64 * kMebibyte + 1);
    const struct {
        const char* name;
        const wchar_t* step;
        const char* route;
        DWORD exitCode;
        bool shortWholeLimit;
    } cases[] = {
        {"launcher without end", L"launcher", "/endless", 106, false},
        {"launcher over its maximum", L"launcher", "/over-launcher.bin", 106, false},
        {"launcher trickling", L"launcher", "/trickle/300/100000", 106, true},
        {"library without end", L"game", "/endless", 115, false},
        {"library over its maximum", L"game", "/over-library.bin", 115, false},
        {"library trickling", L"game", "/trickle/300/100000", 115, true},
    };
    const std::string launcherBytes = ReadBytes(launcher_);
    WriteText(library_, kOtherLibrary);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The library's digest is the launcher's "new" one too: either step
        // downloads.
        const std::string manifest =
            "{\"sha1\": \"" + libraryHex_ + "\", \"url\": \"" + Ascii(TestHttpOrigin()) + c.route + "\"}";
        WriteText(TestServerRoot() + L"\\launcher\\manifest.json", manifest);
        PublishManifest(manifest);
        Environment environment = {{L"KORVANE_PROBE_STEP", c.step},
                                   {L"KORVANE_PROBE_ORIGIN", TestHttpsOrigin()},
                                   {L"KORVANE_PROBE_RECEIVE_MS", std::to_wstring(kReceiveMs)}};
        if (c.shortWholeLimit)
            environment.emplace_back(L"KORVANE_PROBE_FILE_TOTAL_MS", std::to_wstring(kFileTotalMs));

        const ProbeRun run = RunProbe(launcher_, L"", environment, workingDirectory_);
        EXPECT_EQ(run.exitCode, c.exitCode);
        const unsigned long elapsed = std::stoul(run.report.value("elapsedMs"));
        if (c.shortWholeLimit) {
            EXPECT_GE(elapsed + 100, kFileTotalMs);
            EXPECT_LT(elapsed, kFileTotalMs + kReceiveMs + 1000);
        } else {
            EXPECT_LT(elapsed, 60000u) << "ended by its size, long before its whole limit";
        }
        EXPECT_TRUE(ReadBytes(launcher_) == launcherBytes) << "the launcher changed";
        EXPECT_EQ(ReadBytes(library_), kOtherLibrary);
        EXPECT_TRUE(FilesMatching(folder_ + L"\\game", L"*.tmp").empty()) << "a download left behind";
        EXPECT_FALSE(GameStarted(game_));
    }
}

TEST_F(GameStep, GameThatIsNotAProgramGivesTheSystemError)
{
    ::DeleteFileW(game_.c_str());
    const std::wstring bin = folder_ + L"\\game\\torvessa.bin";
    WriteText(bin, "this is not an executable image");
    WriteText(library_, kLibrary);
    PublishManifest("{\"sha1\": \"" + libraryHex_ + "\"}");

    const ProbeRun run = Run(L"--abc");
    EXPECT_EQ(run.exitCode, 120u);
    EXPECT_EQ(run.report.value("systemError"), std::to_wstring(ERROR_BAD_EXE_FORMAT));
}

// Windows refuses the start for lack of rights; Wine has no prompt and runs
// the "runas" request at once, so the restarted launcher runs for real and
// starts the game with the same arguments.
TEST_F(GameStep, RefusedStartRestartsTheLauncherElevated)
{
    WriteText(library_, kLibrary);
    PublishManifest("{\"sha1\": \"" + libraryHex_ + "\"}");
    const std::wstring log = folder_ + L"\\elevation.log";

    const ProbeRun first = Run(LR"("a b" c&d)", {{L"KORVANE_PROBE_START_ERROR", L"740"},
                                                 {L"KORVANE_PROBE_UNELEVATED", L"1"},
                                                 {L"KORVANE_PROBE_ELEVATION_LOG", log}});
    ASSERT_EQ(first.exitCode, 0u) << "the launcher ends itself after the hand-over";

    Record request;
    ASSERT_TRUE(ReadRecord(log, request));
    EXPECT_EQ(request.value("verb"), L"runas");
    EXPECT_EQ(request.value("file"), launcher_);
    EXPECT_EQ(request.value("parameters"), LR"("a b" c&d)");
    EXPECT_EQ(request.value("show"), L"1");
    EXPECT_EQ(request.value("mask"), L"0");
    EXPECT_EQ(request.value("mutexHeld"), L"0") << "released before the elevated launcher starts";

    Record restarted;
    ASSERT_TRUE(WaitForRecord(launcher_ + L".report", restarted, 20000));
    EXPECT_EQ(restarted.value("acquired"), L"1");
    EXPECT_EQ(restarted.value("code"), L"0");
    const std::vector<std::wstring> expected = {L"a b", L"c&d", L"--korvane-launcher"};
    EXPECT_EQ(GameRecord(game_).values("arg"), expected);
}

TEST_F(GameStep, ElevationOutcomesThatReturn)
{
    WriteText(library_, kLibrary);
    PublishManifest("{\"sha1\": \"" + libraryHex_ + "\"}");
    struct Case {
        const char* name;
        Environment environment;
        DWORD exitCode;
        std::wstring systemError;
        bool asked;
    };
    const std::vector<Case> cases = {
        {"user declines the prompt",
         {{L"KORVANE_PROBE_START_ERROR", L"740"}, {L"KORVANE_PROBE_UNELEVATED", L"1"},
          {L"KORVANE_PROBE_ELEVATION_ERROR", L"1223"}},
         118, L"0", true},
        {"elevation request fails otherwise",
         {{L"KORVANE_PROBE_START_ERROR", L"5"}, {L"KORVANE_PROBE_UNELEVATED", L"1"},
          {L"KORVANE_PROBE_ELEVATION_ERROR", L"1155"}},
         119, L"1155", true},
        {"already elevated, access denied", {{L"KORVANE_PROBE_START_ERROR", L"5"}}, 120, L"5", false},
        {"already elevated, elevation required", {{L"KORVANE_PROBE_START_ERROR", L"740"}}, 120, L"740", false},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring log = folder_ + L"\\elevation.log";
        ::DeleteFileW(log.c_str());
        c.environment.emplace_back(L"KORVANE_PROBE_ELEVATION_LOG", log);

        const ProbeRun run = Run(L"", c.environment);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.report.value("systemError"), c.systemError);
        Record request;
        EXPECT_EQ(ReadRecord(log, request), c.asked);
        if (c.asked) {
            EXPECT_EQ(request.value("parameters"), L"(null)") << "no arguments: no parameters";
            EXPECT_EQ(run.report.value("mutexHeld"), L"0") << "the mutex stays released";
        }
        EXPECT_FALSE(GameStarted(game_));
    }
}

// A launcher built with an update key takes a manifest that key signed,
// installs the library it names and remembers the manifest's version; an
// equal version is taken again.
TEST_F(GameStep, KeyedLauncherInstallsWhatTheKeySigned)
{
    ForgetAcceptedManifestVersions();
    PublishSigned(SignedManifest(5, "2099-01-01T00:00:00Z"), &kKey);
    PublishLibrary(kLibrary);
    WriteText(library_, kOtherLibrary);

    EXPECT_EQ(RunKeyed().exitCode, 100u);
    EXPECT_EQ(ReadBytes(library_), kLibrary);
    GameRecord(game_);
    EXPECT_EQ(AcceptedManifestVersion(TestHttpsOrigin(), ManifestPath()), 5);

    ::DeleteFileW((game_ + L".record").c_str());
    EXPECT_EQ(RunKeyed().exitCode, 100u) << "an equal version is accepted";
    GameRecord(game_);
}

// Every refusal of a keyed launcher ends the step with its own code before
// anything is put in place: the library stays byte for byte, no temporary
// file stays and the game is not started. A refused manifest records no
// version; a refused download does record its genuine manifest's.
TEST_F(GameStep, KeyedLauncherRefusesWhatTheKeyDidNotSign)
{
    PublishLibrary(kLibrary);
    const std::string good = SignedManifest(5);
    const std::string withMembers = "{\"path\": \"" + Ascii(ManifestPath()) + "\", \"sha1\": \"" + libraryHex_ +
                                    "\", \"url\": \"" + Ascii(stubUrl_) + "/VUVozero.dll\", ";
    struct Case {
        const char* name;
        std::function<void()> prepare;
        DWORD exitCode;
        std::int64_t versionAfter = -1;  // -1: as before
    };
    const std::vector<Case> cases = {
        {"unsigned manifest", [&] { PublishSigned(good, nullptr); }, 127},
        {"signature file over 16 KiB",
         [&] {
             PublishSigned(good, nullptr);
             WriteText(stubFolder_ + L"\\manifest.json.minisig", kKey.sign(good) + std::string(16 * 1024, 'x'));
         },
         127},
        {"signed by an unknown key", [&] { PublishSigned(good, &kUnknownKey); }, 128},
        {"manifest changed after signing",
         [&] {
             PublishSigned(good, &kKey);
             PublishManifest(SignedManifest(6));
         },
         128},
        {"signed without the strong digest",
         [&] { PublishSigned(withMembers + "\"version\": 5}", &kKey); }, 129},
        {"replayed older manifest",
         [&] {
             PublishSigned(good, &kKey);
             RecordAcceptedManifestVersion(TestHttpsOrigin(), ManifestPath(), 6);
         },
         130},
        {"expired", [&] { PublishSigned(SignedManifest(5, "2020-01-01T00:00:00Z"), &kKey); }, 131},
        {"download with another SHA-256",
         [&] {
             PublishSigned(withMembers + "\"sha256\": \"" + testSha256Hex(kLibrary + "!") + "\", \"size\": " +
                               std::to_string(kLibrary.size()) + ", \"version\": 5}",
                           &kKey);
         },
         132, 5},
        {"download longer than its size",
         [&] {
             const std::string shorter = kLibrary.substr(0, kLibrary.size() - 1);
             PublishSigned(withMembers + SignedMembersJson(shorter, 5) + "}", &kKey);
         },
         132, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetAcceptedManifestVersions();
        WriteText(library_, kOtherLibrary);
        c.prepare();
        const std::int64_t versionBefore = AcceptedManifestVersion(TestHttpsOrigin(), ManifestPath());
        EXPECT_EQ(RunKeyed().exitCode, c.exitCode);
        EXPECT_EQ(ReadBytes(library_), kOtherLibrary);
        EXPECT_TRUE(FilesMatching(folder_ + L"\\game", L"*.tmp").empty());
        EXPECT_FALSE(GameStarted(game_));
        EXPECT_EQ(AcceptedManifestVersion(TestHttpsOrigin(), ManifestPath()),
                  c.versionAfter < 0 ? versionBefore : c.versionAfter);
    }
}

// A manifest once accepted cannot be replaced by an older one that the same
// key signed: the library the newer one installed stays.
TEST_F(GameStep, KeyedLauncherRefusesAReplayOfAnOlderSignedManifest)
{
    ForgetAcceptedManifestVersions();
    const std::string older = ManifestJson(Ascii(ManifestPath()), kOtherLibrary, Ascii(stubUrl_) + "/old.dll", 6);
    const std::string olderSignature = kKey.sign(older);
    WriteText(stubFolder_ + L"\\old.dll", kOtherLibrary);
    PublishSigned(SignedManifest(7), &kKey);
    PublishLibrary(kLibrary);
    ASSERT_EQ(RunKeyed().exitCode, 100u);
    ASSERT_EQ(ReadBytes(library_), kLibrary);
    GameRecord(game_);

    ::DeleteFileW((game_ + L".record").c_str());
    PublishManifest(older);
    WriteText(stubFolder_ + L"\\manifest.json.minisig", olderSignature);
    EXPECT_EQ(RunKeyed().exitCode, 130u);
    EXPECT_EQ(ReadBytes(library_), kLibrary);
    EXPECT_FALSE(GameStarted(game_));
}

// A launcher without keys reads a signed manifest as a plain one and never
// asks for its signature.
TEST_F(GameStep, UnkeyedLauncherNeverAsksForASignature)
{
    PublishSigned(SignedManifest(5), &kKey);
    PublishLibrary(kLibrary);
    WriteText(library_, kOtherLibrary);
    const std::string manifestPath = Ascii(ManifestPath());
    const int signatureRequests = LoggedRequests(manifestPath + ".minisig");
    const int manifestRequests = LoggedRequests(manifestPath);
    ASSERT_GE(signatureRequests, 0);

    EXPECT_EQ(Run(L"").exitCode, 100u);
    EXPECT_EQ(ReadBytes(library_), kLibrary);
    EXPECT_EQ(LoggedRequests(manifestPath + ".minisig"), signatureRequests);
    EXPECT_GT(LoggedRequests(manifestPath), manifestRequests) << "the server's log shows the manifest's requests";
}

// What the key signed for another manifest, and a download that is no
// library for the client host, are refused with their own codes (34, 36;
// the latter keyed or not): the library stays, no download is left and the
// game does not start. A manifest signed for another file leaves every floor
// where it was; a genuine manifest whose download is refused has been
// accepted.
TEST_F(GameStep, RefusesWhatIsNotMeantForThisGame)
{
    const std::string otherBuild = StubManifestPathOf(BuiltFile(L"fixtures\\sole32.exe"));
    const std::string ownPath = Ascii(ManifestPath());
    const std::string candidateUrl = Ascii(stubUrl_) + "/candidate.bin";
    // The floor is 4 before each.
    const std::vector<MisdirectedManifest> cases = {
        {"the launcher manifest", "/launcher/manifest.json", FixtureBytes(L"launch_recorder.exe"), true, 134, 4},
        {"another build's stub manifest", otherBuild, FixtureBytes(L"fixtures\\client32.dll"), true, 134, 4},
        {"signed without a path", "", kLibrary, true, 134, 4},
        {"a program, not a library", ownPath, FixtureBytes(L"fixtures\\sole64.exe"), true, 136, 5},
        {"a library for x86", ownPath, FixtureBytes(L"fixtures\\client32.dll"), true, 136, 5},
        {"not a Windows library", ownPath, "VUVozero.dll, build 3", true, 136, 5},
        {"not a Windows library, unkeyed launcher", ownPath, "MZ" + PatternBytes(300), false, 136, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ForgetAcceptedManifestVersions();
        RecordAcceptedManifestVersion(TestHttpsOrigin(), ManifestPath(), 4);
        WriteText(library_, kOtherLibrary);
        WriteText(stubFolder_ + L"\\candidate.bin", c.download);
        PublishSigned(ManifestJson(c.path, c.download, candidateUrl, 5), &kKey);

        EXPECT_EQ((c.keyed ? RunKeyed() : Run(L"")).exitCode, c.exitCode);
        EXPECT_TRUE(ReadBytes(library_) == kOtherLibrary) << "the library changed";
        EXPECT_TRUE(FilesMatching(folder_ + L"\\game", L"*.tmp").empty());
        EXPECT_FALSE(GameStarted(game_));
        EXPECT_EQ(AcceptedManifestVersion(TestHttpsOrigin(), ManifestPath()), c.floorAfter);
        EXPECT_EQ(AcceptedManifestVersion(TestHttpsOrigin(), std::wstring(otherBuild.begin(), otherBuild.end())), 0);
    }
}

// The library is for the processor of the program that loads it: a 32-bit
// client host gets a 32-bit library, a 64-bit one a 64-bit library.
TEST_F(GameStep, LibraryMustSuitItsHostsProcessor)
{
    struct Case {
        const wchar_t* host;
        const wchar_t* library;
        DWORD exitCode;
    };
    const Case cases[] = {
        {L"sole64.exe", L"client64.dll", 100},
        {L"sole64.exe", L"client32.dll", 136},
        {L"sole32.exe", L"client32.dll", 100},
        {L"sole32.exe", L"client64.dll", 136},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Ascii(std::wstring(c.host) + L" with " + c.library));
        ::DeleteFileW((game_ + L".record").c_str());
        const std::wstring host = folder_ + L"\\game\\bin\\stub.exe";
        CopyInto(BuiltFile(std::wstring(L"fixtures\\") + c.host), host);
        const std::wstring stub = L"/stub/" + Sha1ToHex(Sha1OfCodeSection(host));
        const std::string library = FixtureBytes((std::wstring(L"fixtures\\") + c.library).c_str());
        WriteText(TestServerRoot() + stub + L"\\VUVozero.dll", library);
        WriteText(TestServerRoot() + stub + L"\\manifest.json",
                  ManifestJson("", library, Ascii(TestHttpsOrigin() + stub) + "/VUVozero.dll"));
        WriteText(library_, kOtherLibrary);

        EXPECT_EQ(Run(L"").exitCode, c.exitCode);
        EXPECT_TRUE(ReadBytes(library_) == (c.exitCode == 100 ? library : kOtherLibrary)) << "the library";
        if (c.exitCode == 100)
            GameRecord(game_);
        else
            EXPECT_FALSE(GameStarted(game_));
    }
}
