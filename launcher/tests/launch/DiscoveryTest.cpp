// Game target discovery over real files: client hosts made by the real
// linkers (x86-64 and i686), damaged copies, trees with links, and the
// launcher name rules, in process and through a copy run under such names.
#include "LaunchTestSupport.h"

#include "common/win32/UniqueHandle.h"
#include "support/TestServers.h"
#include "win32/GameDiscovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Builds the path without looking at the disk, so it also serves for a file that must not exist
// and for the folder reparse-tree.
std::wstring Fixture(const std::wstring& name)
{
    return BuiltFile(L"fixtures\\" + name);
}

// What one file of a test tree is: a fixture's copy, text, or a folder.
struct TreeFile {
    std::wstring path;     // relative to the tree's folder
    std::wstring fixture;  // L"" with text empty: a folder
    std::string text;
};

// The first field that is not empty decides: fixture, then text, then a folder. An entry with both
// empty is therefore a folder even when its name looks like a file's. create_directories returns
// false for a folder that already exists, so such an entry must not repeat an earlier path. A
// failed ASSERT leaves this function only; the calling test goes on.
void BuildTree(const std::wstring& folder, const std::vector<TreeFile>& files)
{
    for (const auto& file : files) {
        const std::wstring path = folder + L"\\" + file.path;
        if (!file.fixture.empty())
            CopyInto(Fixture(file.fixture), path);
        else if (!file.text.empty())
            WriteText(path, file.text);
        else
            ASSERT_TRUE(std::filesystem::create_directories(path));
    }
}

}  // namespace

// A file qualifies when the client library is its one import, with the name compared regardless of
// letter case and for both 32-bit and 64-bit images. A path that is missing or is a folder gives
// false like an ordinary program does.
TEST(HasSoleClientImport, ReadsExecutablesFromTheRealLinkers)
{
    struct Case {
        std::wstring path;
        bool qualifies;
    };
    const std::vector<Case> cases = {
        {Fixture(L"sole64.exe"), true},
        {Fixture(L"sole32.exe"), true},
        {Fixture(L"lowercase64.exe"), true},          // imports "vuvozero.DLL"
        {Fixture(L"mixed64.exe"), false},             // VUVozero.dll, then KERNEL32.dll
        {BuiltFile(L"launch_probe.exe"), false},      // an ordinary program
        {Fixture(L"missing.exe"), false},
        {BuiltFile(L"fixtures"), false},              // a folder
    };
    for (const auto& c : cases)
        EXPECT_EQ(HasSoleClientImport(c.path), c.qualifies) << std::string(c.path.begin(), c.path.end());
}

TEST(HasSoleClientImport, DamagedOrLockedCopiesDoNotQualify)
{
    const std::wstring folder = FreshTestFolder(L"discovery-damaged");
    const std::string whole = ReadBytes(Fixture(L"sole64.exe"));
    // Makes sure that the header field read next exists and that the cuts below really shorten the
    // file.
    ASSERT_GT(whole.size(), 4096u);
    // Byte 60 (0x3C) of the DOS header holds the offset of the PE signature. From there 4 bytes of
    // signature, 20 of file header and 240 of the 64-bit optional header lead to the section
    // table, so the third cut ends just before that table. The other cuts leave nothing, the DOS
    // header alone, and headers without the import table.
    const auto peOffset = *reinterpret_cast<const std::uint32_t*>(whole.data() + 60);
    // sole64's import table lies at 0xC00, past the first 2 KiB.
    const std::vector<std::size_t> lengths = {0, 64, peOffset + 4 + 20 + 240, 2048};
    for (const auto length : lengths) {
        const std::wstring path = folder + L"\\cut" + std::to_wstring(length) + L".exe";
        WriteText(path, whole.substr(0, length));
        EXPECT_FALSE(HasSoleClientImport(path)) << "cut to " << length << " bytes";
    }

    const std::wstring locked = folder + L"\\locked.exe";
    WriteText(locked, whole);
    // The copy must qualify before it is locked, otherwise the refusal below would say nothing
    // about the lock.
    ASSERT_TRUE(HasSoleClientImport(locked));
    // Share mode 0 makes other attempts to open the file fail for as long as this handle is open,
    // so it has to stay alive until the last check.
    UniqueFileHandle writer(
        ::CreateFileW(locked.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer);
    EXPECT_FALSE(HasSoleClientImport(locked));
}

TEST(FindClientHost, ExtensionsFoldersAndDamagedFiles)
{
    struct Case {
        const char* name;
        std::vector<TreeFile> files;
        std::wstring expected;  // relative; empty: nothing found
    };
    // The search takes .exe, .dll and .bin in any letter case, but only as the real end of the
    // name: stub.exe.bak and stub.exe1 hold a qualifying image and are still passed over. A
    // candidate that does not qualify must not end the search, as the last tree shows with its
    // host three folders down.
    const std::vector<Case> cases = {
        {"upper-case .DLL", {{L"stub.DLL", L"sole64.exe", ""}}, L"stub.DLL"},
        {"mixed-case .Bin in a subfolder", {{L"sub\\stub.Bin", L"sole32.exe", ""}}, L"sub\\stub.Bin"},
        {"only look-alike names",
         {{L"stub.exe.bak", L"sole64.exe", ""},
          {L"stub.exe1", L"sole64.exe", ""},
          {L"stubexe", L"sole64.exe", ""},
          {L"stub.exe", L"", ""},  // a folder with an executable's name, empty
          {L"notes.txt", L"", "MZ"}},
         L""},
        {"past non-qualifying and damaged executables",
         {{L"game.exe", L"mixed64.exe", ""},
          {L"broken.exe", L"", "MZ not really"},
          {L"empty.dll", L"", ""},
          {L"a\\b\\c\\host.dll", L"lowercase64.exe", ""}},
         L"a\\b\\c\\host.dll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring folder = FreshTestFolder(L"discovery-find");
        BuildTree(folder, c.files);
        // The marker shows that a search without a result leaves the output alone.
        std::wstring found = L"untouched";
        const bool result = FindClientHost(folder, found);
        EXPECT_EQ(result, !c.expected.empty());
        EXPECT_EQ(found, c.expected.empty() ? L"untouched" : folder + L"\\" + c.expected);
    }
}

TEST(FindClientHost, FolderEndingInBackslashAndMissingFolder)
{
    const std::wstring folder = FreshTestFolder(L"discovery-slash");
    CopyInto(Fixture(L"sole64.exe"), folder + L"\\host.exe");
    std::wstring found;
    // The folder's own backslash must not be doubled, since the path found is compared as text
    // with folder\host.exe.
    ASSERT_TRUE(FindClientHost(folder + L"\\", found));
    EXPECT_EQ(found, folder + L"\\host.exe");

    found = L"untouched";
    EXPECT_FALSE(FindClientHost(folder + L"\\no such folder", found));
    EXPECT_EQ(found, L"untouched");
}

// The tree holds only a link back to itself and a link out to a qualifying
// file: the search ends, and finds nothing behind either link.
TEST(FindClientHost, NeverEntersReparsePoints)
{
    const std::wstring tree = Fixture(L"reparse-tree");
    // If the link did not show as a reparse point, a search that finds nothing would prove
    // nothing. A missing entry would also pass, because INVALID_FILE_ATTRIBUTES has all bits set;
    // the next assertion rules that out.
    ASSERT_NE(::GetFileAttributesW((tree + L"\\outside").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u)
        << "Wine should show the symbolic link as a reparse point";
    // The file can be opened through the link and qualifies, so the search can miss it only by not
    // entering the link.
    ASSERT_TRUE(HasSoleClientImport(tree + L"\\outside\\host.dll"));
    std::wstring found = L"untouched";
    EXPECT_FALSE(FindClientHost(tree, found));
    EXPECT_EQ(found, L"untouched");
}

// The launcher's path is cut at "_KV.exe", and what is left gets .exe and then .bin to find the
// game: torvessa_KV.exe leads to torvessa.exe first. The suffix is matched with its exact letter
// case. The game is its own client host if it qualifies; otherwise a host is searched for.
TEST(DiscoverGameTarget, LauncherNameRulesAndTargets)
{
    struct Case {
        const char* name;
        std::vector<TreeFile> files;
        std::wstring launcher;  // relative to the case's folder
        LauncherError code;
        std::wstring game, folder, host;  // relative; checked on success
    };
    // In the row "first _KV.exe decides" the cut falls in the folder's name, so the game is x.bin
    // beside that folder and not the torvessa.exe next to the launcher. The launcher's folder is
    // still the one it lies in, x_KV.exe. In ".exe wins", torvessa.bin would qualify as a host,
    // yet it neither replaces the game nor becomes the host.
    const std::vector<Case> cases = {
        {"game is its own client host",
         {{L"torvessa.exe", L"sole64.exe", ""}, {L"other.exe", L"sole32.exe", ""}},
         L"torvessa_KV.exe", LauncherError::Success, L"torvessa.exe", L"", L"torvessa.exe"},
        {".bin when there is no .exe",
         {{L"torvessa.bin", L"sole32.exe", ""}},
         L"torvessa_KV.exe", LauncherError::Success, L"torvessa.bin", L"", L"torvessa.bin"},
        {".exe wins; host found by searching",
         {{L"torvessa.exe", L"mixed64.exe", ""}, {L"torvessa.bin", L"sole64.exe", ""},
          {L"bin\\stub.exe", L"lowercase64.exe", ""}},
         L"torvessa_KV.exe", LauncherError::Success, L"torvessa.exe", L"", L"bin\\stub.exe"},
        {"a folder named like the game does not count",
         {{L"torvessa.exe\\x.txt", L"", "x"}, {L"torvessa.bin", L"sole64.exe", ""}},
         L"torvessa_KV.exe", LauncherError::Success, L"torvessa.bin", L"", L"torvessa.bin"},
        {"first _KV.exe decides",
         {{L"x.bin", L"sole64.exe", ""}, {L"x_KV.exe\\torvessa.exe", L"sole64.exe", ""}},
         L"x_KV.exe\\torvessa_KV.exe", LauncherError::Success, L"x.bin", L"x_KV.exe", L"x.bin"},
        {"lower-case suffix", {{L"torvessa.exe", L"sole64.exe", ""}}, L"torvessa_kv.exe",
         LauncherError::InvalidExecutableName},
        {"no suffix", {{L"torvessa.exe", L"sole64.exe", ""}}, L"torvessa.exe", LauncherError::InvalidExecutableName},
        {"no game", {{L"torvessa.dat", L"sole64.exe", ""}}, L"torvessa_KV.exe", LauncherError::TargetNotFound},
        {"no client host anywhere",
         {{L"torvessa.exe", L"mixed64.exe", ""}, {L"stub.exe.bak", L"sole64.exe", ""}},
         L"torvessa_KV.exe", LauncherError::NoValidTarget},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring folder = FreshTestFolder(L"discovery-target");
        BuildTree(folder, c.files);
        GameTarget target;
        target.gamePath = L"untouched";
        ASSERT_EQ(DiscoverGameTargetFor(folder + L"\\" + c.launcher, target), c.code);
        if (c.code != LauncherError::Success) {
            EXPECT_EQ(target.gamePath, L"untouched");
            continue;
        }
        EXPECT_EQ(target.gamePath, folder + L"\\" + c.game);
        // An empty folder field stands for the case's folder itself; joining it would leave a
        // trailing backslash that the result does not have.
        EXPECT_EQ(target.launcherFolder, c.folder.empty() ? folder : folder + L"\\" + c.folder);
        EXPECT_EQ(target.clientHostPath, folder + L"\\" + c.host);
    }

    GameTarget target;
    // Six characters, one fewer than the suffix "_KV.exe", so the suffix search must cope with a
    // path shorter than what it looks for.
    EXPECT_EQ(DiscoverGameTargetFor(L"_KV.ex", target), LauncherError::InvalidExecutableName);
}

// The launcher's own path is what counts: a copy of the probe run under
// launcher names, one of them with "_KV.exe" twice in its path.
TEST(DiscoverGameTarget, UsesTheRunningLaunchersPath)
{
    const std::wstring folder = FreshTestFolder(L"discovery-running");
    // Both files qualify, so the result depends purely on where the path is cut: at the first
    // "_KV.exe" it gives x.exe, at the last it would give torvessa.exe.
    BuildTree(folder, {{L"x.exe", L"sole64.exe", ""}, {L"x_KV.exe\\torvessa.exe", L"sole64.exe", ""}});
    const std::wstring launcher = folder + L"\\x_KV.exe\\torvessa_KV.exe";
    CopyInto(BuiltFile(L"launch_probe.exe"), launcher);
    // Tells the probe through its environment which step to run, which leaves the command line
    // empty.
    const Environment step = {{L"KORVANE_PROBE_STEP", L"discover"}};

    const ProbeRun run = RunProbe(launcher, L"", step, folder);
    ASSERT_EQ(run.exitCode, 100u);
    EXPECT_EQ(run.report.value("gamePath"), folder + L"\\x.exe");
    EXPECT_EQ(run.report.value("launcherFolder"), folder + L"\\x_KV.exe");
    EXPECT_EQ(run.report.value("clientHostPath"), folder + L"\\x.exe");

    const std::wstring lowerCase = folder + L"\\torvessa_kv.exe";
    CopyInto(BuiltFile(L"launch_probe.exe"), lowerCase);
    // The copy differs from a valid launcher name in letter case alone, and discovery must refuse
    // it in a running process as well, seen here as exit code 109 in place of 100.
    EXPECT_EQ(RunProbe(lowerCase, L"", step, folder).exitCode, 109u);
}
