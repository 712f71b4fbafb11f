// A stand-in for a second launcher process in the process-utility tests.
// KORVANE_PROBE selects what it does; KORVANE_PROBE_OUTPUT names the file
// that receives its answer (UTF-16, no terminator). Its own arguments are
// left alone for the argument-forwarding test.
//   mutex  exit 0 when AcquireSingleInstance succeeds, 3 when it refuses
//   path   writes GetModulePath()
//   args   writes BuildForwardedArguments()
#include "common/win32/UniqueHandle.h"
#include "support/EnvironmentVariables.h"
#include "win32/ProcessUtils.h"

#include <string>

namespace {

int WriteAnswer(const std::wstring& answer)
{
    const std::wstring output = EnvironmentVariable(L"KORVANE_PROBE_OUTPUT");
    UniqueFileHandle file(
        ::CreateFileW(output.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return 2;
    const DWORD size = static_cast<DWORD>(answer.size() * sizeof(wchar_t));
    DWORD written = 0;
    return ::WriteFile(file.get(), answer.data(), size, &written, nullptr) && written == size ? 0 : 2;
}

} // namespace

int main()
{
    const std::wstring probe = EnvironmentVariable(L"KORVANE_PROBE");
    if (probe == L"mutex") {
        const bool acquired = AcquireSingleInstance();
        ReleaseSingleInstance();
        return acquired ? 0 : 3;
    }
    if (probe == L"path")
        return WriteAnswer(GetModulePath());
    if (probe == L"args")
        return WriteAnswer(BuildForwardedArguments());
    return 2;
}
