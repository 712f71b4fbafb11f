/* Stand-in for the anti-cheat client library of the demo's sample game. The
   game's only import: it records and shows the command line the game got,
   together with the library's own version, so the demo can tell that the
   launcher updated it and passed the arguments on. */
#include <windows.h>

#ifndef CLIENT_LIBRARY_VERSION
#define CLIENT_LIBRARY_VERSION 1
#endif
#define WIDEN2(x) L## #x
#define WIDEN(x) WIDEN2(x)

static void writeUtf8(HANDLE file, const wchar_t* text)
{
    char buffer[8192];
    DWORD written = 0;
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    if (length > 1)
        WriteFile(file, buffer, (DWORD)(length - 1), &written, NULL);
}

__declspec(dllexport) void KvShowArguments(void)
{
    const wchar_t* line = GetCommandLineW();
    const wchar_t* version = L"client library " WIDEN(CLIENT_LIBRARY_VERSION);
    wchar_t message[4096];
    HANDLE file;

    /* In the working directory, which the launcher does not change. */
    file = CreateFileW(L"game-started.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        writeUtf8(file, version);
        writeUtf8(file, L"\n");
        writeUtf8(file, line);
        writeUtf8(file, L"\n");
        CloseHandle(file);
    }
    wsprintfW(message, L"Torvessa sample game, %s\n\nStarted with:\n%.3900s", version, line);
    MessageBoxW(NULL, message, L"Torvessa", MB_OK | MB_ICONINFORMATION);
    ExitProcess(0);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
