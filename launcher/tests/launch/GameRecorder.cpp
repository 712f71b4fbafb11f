// Stands in for the game (and for the launcher's successor in the hand-over
// test): records its command line, its arguments as CommandLineToArgvW
// splits them, and its working directory in "<own path>.record".
#include "RecordFile.h"

#include <windows.h>
#include <shellapi.h>

int main()
{
    wchar_t self[MAX_PATH];
    const DWORD selfLength = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t folder[MAX_PATH];
    const DWORD folderLength = ::GetCurrentDirectoryW(MAX_PATH, folder);

    RecordWriter record;
    record.add("commandLine", ::GetCommandLineW());
    record.add("cwd", std::wstring(folder, folderLength));
    int count = 0;
    if (wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i)
            record.add("arg", arguments[i]);
        ::LocalFree(arguments);
    }
    return record.writeTo(std::wstring(self, selfLength) + L".record") ? 0 : 2;
}
