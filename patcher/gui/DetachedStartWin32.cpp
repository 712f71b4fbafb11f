// CreateProcessW with the application name given: no search.
#include "gui/DetachedStart.h"

#include "common/win32/UniqueHandle.h"

bool startDetachedByFullPath(const std::wstring& applicationPath, std::wstring commandLine,
                             const std::wstring& workingFolder, unsigned long* error)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    UniqueProcessInformation process;
    // As QProcess::startDetached did: no console window of its own for a
    // program started from a program without one; nothing inherited.
    const DWORD flags = (GetConsoleWindow() ? 0 : CREATE_NO_WINDOW) | CREATE_UNICODE_ENVIRONMENT;
    if (!::CreateProcessW(applicationPath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                          workingFolder.c_str(), &startup, process.put())) {
        *error = ::GetLastError();
        return false;
    }
    return true;
}
