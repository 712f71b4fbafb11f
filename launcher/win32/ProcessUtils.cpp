// The single-instance mutex is the one piece of state here: null while not held.
#include "win32/ProcessUtils.h"

#include "common/win32/UniqueHandle.h"
#include "core/CommandLines.h"

#include <shellapi.h>

#include <vector>

namespace {

UniqueKernelHandle g_instanceMutex;

} // namespace

bool AcquireSingleInstance(decltype(&::CreateMutexW) createMutex)
{
    HANDLE mutex = createMutex(nullptr, TRUE, L"KorvaneLauncherMutex");
    const DWORD error = ::GetLastError();
    g_instanceMutex.reset(mutex);
    // Access denied (with no handle): the name exists, held by a launcher
    // with more rights than this one (elevated), which must not run
    // alongside it.
    if (error == ERROR_ALREADY_EXISTS || (!mutex && error == ERROR_ACCESS_DENIED)) {
        g_instanceMutex.reset();
        return false;
    }
    return true;
}

void ReleaseSingleInstance()
{
    if (g_instanceMutex) {
        ::ReleaseMutex(g_instanceMutex.get());
        g_instanceMutex.reset();
    }
}

bool IsProcessElevated()
{
    UniqueKernelHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put()))
        return false;
    TOKEN_ELEVATION elevation = {};
    DWORD returned = 0;
    const BOOL queried =
        ::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &returned);
    return queried && elevation.TokenIsElevated != 0;
}

std::wstring GetModulePath()
{
    std::wstring path;
    for (DWORD capacity = MAX_PATH;; capacity *= 2) {
        path.resize(capacity);
        const DWORD length = ::GetModuleFileNameW(nullptr, &path[0], capacity);
        if (length == 0)
            return std::wstring();
        // A full buffer means the path was cut short.
        if (length < capacity) {
            path.resize(length);
            return path;
        }
    }
}

std::wstring BuildForwardedArguments()
{
    int count = 0;
    UniqueLocalMemory memory(::CommandLineToArgvW(::GetCommandLineW(), &count));
    auto* const arguments = static_cast<LPWSTR*>(memory.get());
    if (!arguments || count < 2)
        return std::wstring();
    return JoinForwardedArguments(std::vector<std::wstring>(arguments + 1, arguments + count));
}
