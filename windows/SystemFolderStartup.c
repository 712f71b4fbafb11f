/* The programs' entry point, ahead of the C runtime's: before any code of the
   program, its runtime or Qt runs, the process's library search is narrowed
   to Windows' system folder. The installation folder, which players can often
   write to, is then never searched for a library: Windows' libraries that are
   not known libraries are imported late (WindowsLibraries.cmake) and so are
   loaded only after this, and so is anything loaded by name at run time. */
#include <windows.h>

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

/* The C runtime's entry point of a Windows GUI program (MinGW-w64). */
int WinMainCRTStartup(void);

typedef BOOL(WINAPI* SetDefaultDllDirectoriesFunction)(DWORD);

int KorvaneSystemFolderStartup(void)
{
    /* Windows 8 and later, and Windows 7 with update KB2533623. Without it
       the search cannot be narrowed, and the program refuses to run rather
       than take libraries from its folder. */
    const SetDefaultDllDirectoriesFunction setDefaultDllDirectories =
        (SetDefaultDllDirectoriesFunction)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                                                  "SetDefaultDllDirectories");
    if (!setDefaultDllDirectories || !setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        MessageBoxW(NULL, L"This program needs Windows 8 or later, or Windows 7 with update KB2533623.",
                    L"Windows update needed", MB_OK | MB_ICONERROR);
        ExitProcess(1);
    }
    /* Also takes the current folder out of the search of any call that
       still uses the standard order. */
    SetDllDirectoryW(L"");
    return WinMainCRTStartup();
}
