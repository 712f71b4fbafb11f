// The process utilities against real processes: a second launcher-like
// process (process_probe.exe) started beside the test under Wine. The module
// path over 260 characters is checked by module_path_test.py.
#include "common/win32/UniqueHandle.h"
#include "support/TestServers.h"
#include "win32/ProcessUtils.h"

#include <shellapi.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

std::wstring Folder(const std::wstring& path)
{
    return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring ProbeInTestFolder()
{
    return Folder(GetModulePath()) + L"\\process_probe.exe";
}

std::wstring ReadUtf16(const std::wstring& path)
{
    std::string bytes;
    if (!ReadFileBytes(path, bytes))
        return L"<no answer>";
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

// Runs the probe at exePath in the given mode with the raw argument text after
// its quoted name. Returns its exit code (or -1 when it did not run).
int RunProbe(const wchar_t* mode, const std::wstring& exePath, const std::wstring& arguments,
             std::wstring* answer = nullptr)
{
    const std::wstring output = FreshTestFolder(L"probe") + L"\\answer.bin";
    ::SetEnvironmentVariableW(L"KORVANE_PROBE", mode);
    ::SetEnvironmentVariableW(L"KORVANE_PROBE_OUTPUT", output.c_str());
    std::wstring commandLine = L"\"" + exePath + L"\"";
    if (!arguments.empty())
        commandLine += L" " + arguments;
    DWORD exitCode = 0;
    if (!RunAndWait(commandLine, exitCode))
        return -1;
    if (answer)
        *answer = ReadUtf16(output);
    return static_cast<int>(exitCode);
}

constexpr int kAcquired = 0;
constexpr int kRefused = 3;

TEST(SingleInstance, SecondProcessIsRefusedUntilTheFirstReleases)
{
    ASSERT_EQ(RunProbe(L"mutex", ProbeInTestFolder(), L""), kAcquired);

    ASSERT_TRUE(AcquireSingleInstance());
    EXPECT_EQ(RunProbe(L"mutex", ProbeInTestFolder(), L""), kRefused);
    ReleaseSingleInstance();
    EXPECT_EQ(RunProbe(L"mutex", ProbeInTestFolder(), L""), kAcquired);

    // Releasing again does nothing, and the name can be taken afresh.
    ReleaseSingleInstance();
    EXPECT_EQ(RunProbe(L"mutex", ProbeInTestFolder(), L""), kAcquired);
    ASSERT_TRUE(AcquireSingleInstance());
    EXPECT_EQ(RunProbe(L"mutex", ProbeInTestFolder(), L""), kRefused);
    ReleaseSingleInstance();
}

// Answers of CreateMutexW that Wine cannot give: an unelevated start meets
// the mutex of an elevated launcher (access denied), or the name is taken by
// another kind of object (invalid handle).
HANDLE WINAPI AccessDeniedMutex(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR)
{
    ::SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

HANDLE WINAPI NameOfAnotherKindMutex(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR)
{
    ::SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

TEST(SingleInstance, AccessDeniedMeansAnotherInstanceOtherFailuresRunWithoutOne)
{
    const struct {
        const char* name;
        decltype(&::CreateMutexW) createMutex;
        bool acquired;
    } cases[] = {
        {"elevated launcher's mutex", &AccessDeniedMutex, false},
        {"name of another kind of object", &NameOfAnotherKindMutex, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AcquireSingleInstance(c.createMutex), c.acquired);
        // Either way this process holds nothing that a later launcher meets.
        EXPECT_EQ(RunProbe(L"mutex", ProbeInTestFolder(), L""), kAcquired);
        ReleaseSingleInstance();
    }
}

std::vector<std::wstring> Split(const std::wstring& commandLine)
{
    int count = 0;
    UniqueLocalMemory memory(::CommandLineToArgvW(commandLine.c_str(), &count));
    auto* const arguments = static_cast<LPWSTR*>(memory.get());
    return arguments ? std::vector<std::wstring>(arguments, arguments + count) : std::vector<std::wstring>();
}

TEST(ForwardedArguments, RebuildsWhatTheProcessWasGiven)
{
    const struct {
        const wchar_t* given;      // the command line after the program name
        const wchar_t* forwarded;  // what BuildForwardedArguments must give
    } cases[] = {
        {L"", L""},
        {L"-windowed \"C:\\Games\\My Game\\\\\" \"a\\\\\\\"b\" \"\" x\\y",
         L"-windowed \"C:\\Games\\My Game\\\\\" \"a\\\\\\\"b\" \"\" x\\y"},
        {L"\"C:\\Dir With Space\\\\\"", L"\"C:\\Dir With Space\\\\\""},
        {L"plain\\path\\", L"plain\\path\\"},
        {L"\"\\\\\\\\\\\"\"", L"\"\\\\\\\\\\\"\""},  // two backslashes and a quote
        {L"say\\\"hi", L"\"say\\\"hi\""},
        {L"\"tab\there\" \"line\nfeed\" \"v\vtab\"", L"\"tab\there\" \"line\nfeed\" \"v\vtab\""},
        {L"\"a b\" c\"d\"e", L"\"a b\" cde"},
        {L"a \"\"", L"a \"\""},
        {L"\"\"", L"\"\""},
        {L"--0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", L"--0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"},
        {L"\x00dcn\x00efc\x00f8" L"d\x00e9 \"\x65e5\x672c \x8a9e\"", L"\x00dcn\x00efc\x00f8" L"d\x00e9 \"\x65e5\x672c \x8a9e\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        std::wstring forwarded;
        ASSERT_EQ(RunProbe(L"args", ProbeInTestFolder(), c.given, &forwarded), 0);
        EXPECT_EQ(forwarded, c.forwarded);

        // Splitting the result again gives the arguments back, empty ones too.
        EXPECT_EQ(Split(L"x " + forwarded), Split(std::wstring(L"x ") + c.given));
    }
}

} // namespace
