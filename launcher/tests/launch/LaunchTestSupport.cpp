// Helpers of the launch tests; see LaunchTestSupport.h.
#include "LaunchTestSupport.h"

#include "common/win32/UniqueHandle.h"
#include "core/Sha1.h"
#include "core/Sha1Hex.h"
#include "support/EnvironmentVariables.h"
#include "support/TestServers.h"
#include "TestSigner.h"
#include "win32/FileDigests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace {

// Children inherit the test's environment and folder: set both for one run
// and put them back afterwards.
class ScopedProcessState {
public:
    // Each variable's old value is read just before it is overwritten. Both the environment and
    // the current folder belong to the whole process, so while an instance lives no other thread
    // may rely on either.
    ScopedProcessState(const Environment& environment, const std::wstring& workingDirectory)
    {
        wchar_t folder[MAX_PATH];
        folder_.assign(folder, ::GetCurrentDirectoryW(MAX_PATH, folder));
        for (const auto& [name, value] : environment) {
            saved_.emplace_back(name, FindEnvironmentVariable(name));
            ::SetEnvironmentVariableW(name.c_str(), value.c_str());
        }
        ::SetCurrentDirectoryW(workingDirectory.c_str());
    }
    ~ScopedProcessState()
    {
        ::SetCurrentDirectoryW(folder_.c_str());
        // Backwards, because a name listed twice was saved twice: the second save holds the first
        // override, and only the first save holds the value from before. A variable that did not
        // exist is removed again rather than left empty.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            ::SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
    }
    ScopedProcessState(const ScopedProcessState&) = delete;
    ScopedProcessState& operator=(const ScopedProcessState&) = delete;

private:
    std::wstring folder_;
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

}  // namespace

std::wstring BuiltFile(const std::wstring& name)
{
    wchar_t self[MAX_PATH];
    const std::wstring path(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH));
    // With "C:\out\tests.exe" this keeps "C:\out\" and appends name. Without a backslash, npos + 1
    // wraps to 0 and name alone remains.
    return path.substr(0, path.find_last_of(L'\\') + 1) + name;
}

std::wstring FreshFolderForThisTest()
{
    // GoogleTest has a current test only while one runs, so call this from a test body or a
    // fixture's SetUp, not from suite-wide setup, where the pointer is null.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    return FreshTestFolder(std::wstring(name.begin(), name.end()));
}

void CopyInto(const std::wstring& from, const std::wstring& to)
{
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(to).parent_path(), ignored);
    // ASSERT_TRUE leaves only this function: the test is marked failed, but its caller carries on.
    // FALSE lets the copy replace an existing file, which tests use to put the probe back after a
    // hand-over.
    ASSERT_TRUE(::CopyFileW(from.c_str(), to.c_str(), FALSE)) << "copy to " << std::filesystem::path(to).string();
}

void WriteText(const std::wstring& path, const std::string& bytes)
{
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    ASSERT_TRUE(WriteFileBytes(path, bytes)) << std::filesystem::path(path).string();
}

std::string ReadBytes(const std::wstring& path)
{
    std::string bytes;
    // EXPECT rather than ASSERT, since a function that returns a value cannot use the latter.
    // After a failed read the caller still goes on with the returned string.
    EXPECT_TRUE(ReadFileBytes(path, bytes)) << std::filesystem::path(path).string();
    return bytes;
}

ProbeRun RunProbe(const std::wstring& launcherPath, const std::wstring& arguments, const Environment& environment,
                  const std::wstring& workingDirectory)
{
    // Deleted before the run, since a launcher that ends itself writes no report, and an earlier
    // run's would then pass for this one's.
    const std::wstring reportPath = launcherPath + L".report";
    ::DeleteFileW(reportPath.c_str());
    Environment withReport = environment;
    // Added last, so it wins over an entry of the same name from the caller.
    withReport.emplace_back(L"KORVANE_PROBE_REPORT", reportPath);

    ProbeRun run;
    {
        ScopedProcessState state(withReport, workingDirectory);
        // Only the program path is quoted here. The argument text goes in as it stands, so tests
        // can check odd quoting, and callers must quote what needs it.
        const std::wstring commandLine = L"\"" + launcherPath + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
        EXPECT_TRUE(RunAndWait(commandLine, run.exitCode)) << "probe did not run or did not end";
    }
    // The result is ignored on purpose: a missing report leaves run.report empty.
    ReadRecord(reportPath, run.report);
    return run;
}

bool WaitUntilNotRunning(const std::wstring& program, unsigned timeoutMs)
{
    for (unsigned waited = 0; waited <= timeoutMs; waited += 50) {
        // Windows refuses write access to a program file while it runs. Sharing nothing also makes
        // this fail while another handle with read or write access is open, and a missing file
        // counts as not ready until the timeout.
        UniqueFileHandle file(::CreateFileW(program.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file)
            return true;
        ::Sleep(50);
    }
    return false;
}

std::vector<std::wstring> FilesMatching(const std::wstring& folder, const std::wstring& pattern)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    UniqueFindHandle search(::FindFirstFileW((folder + L"\\" + pattern).c_str(), &entry));
    if (!search)
        return names;
    // Directories that match are listed too, and the names come without the folder.
    do {
        names.emplace_back(entry.cFileName);
    } while (::FindNextFileW(search.get(), &entry));
    return names;
}

std::string Ascii(const std::wstring& text)
{
    std::string bytes;
    for (const wchar_t c : text)
        bytes += static_cast<char>(c);
    return bytes;
}

std::string Sha1HexOfBytes(const std::string& bytes)
{
    Sha1 sha1;
    sha1.update(bytes.data(), bytes.size());
    return Ascii(Sha1ToHex(sha1.finish()));
}

std::string SignedMembersJson(const std::string& bytes, long long version, const std::string& expires)
{
    // Neither braces nor a leading comma, so the caller joins it to other members. Five bytes at
    // version 3 end in "size": 5, "version": 3.
    std::string json = "\"sha256\": \"" + testSha256Hex(bytes) + "\", \"size\": " + std::to_string(bytes.size()) +
                       ", \"version\": " + std::to_string(version);
    if (!expires.empty())
        json += ", \"expires\": \"" + expires + "\"";
    return json;
}

std::string ManifestJson(const std::string& path, const std::string& bytes, const std::string& url,
                         long long version)
{
    std::string json = "{";
    if (!path.empty())
        json += "\"path\": \"" + path + "\", ";
    // Path and url are pasted in unescaped, so they must hold no quotes or backslashes.
    json += "\"sha1\": \"" + Sha1HexOfBytes(bytes) + "\", \"url\": \"" + url + "\"";
    if (version > 0)
        json += ", " + SignedMembersJson(bytes, version);
    // The brace stays the last character: tests cut it off to append further members such as
    // "expires".
    return json + "}";
}

std::string StubManifestPathOf(const std::wstring& clientHost)
{
    return "/stub/" + Ascii(Sha1ToHex(Sha1OfCodeSection(clientHost))) + "/manifest.json";
}

void ForgetAcceptedManifestVersions()
{
    // Failures are ignored, as a key that was never written is normal. Deleting under
    // HKEY_LOCAL_MACHINE needs the rights for it; without them those versions stay.
    for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        ::RegDeleteTreeW(root, L"SOFTWARE\\Korvane\\ManifestVersions");
}

int LoggedRequests(const std::string& text)
{
    std::string log;
    // -1 keeps an unreadable log apart from a log without matches.
    if (!ReadFileBytes(TestServersFolder() + L"\\server.log", log))
        return -1;
    int count = 0;
    // Counts occurrences that do not overlap, not lines: "/a/a" counts twice for "/a". The text
    // must not be empty, or the search would never advance.
    for (std::size_t at = 0; (at = log.find(text, at)) != std::string::npos; at += text.size())
        ++count;
    return count;
}
