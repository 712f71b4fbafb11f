/* A stand-in for the launcher in the Windows end-to-end run: appends one line
 * "<working folder>|<argument count>|<arguments joined by blanks>|<its own path>"
 * to the file that TARNWICK_TEST_LAUNCH_RECORD names, as the arguments reached
 * the program after Windows' own splitting of its command line; its own path
 * tells which copy of it ran. */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>

static void writeUtf8(FILE* out, const wchar_t* text)
{
    char buffer[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    if (n > 1)
        fwrite(buffer, 1, (size_t)(n - 1), out);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show)
{
    (void)instance; (void)previous; (void)commandLine; (void)show;
    const wchar_t* recordPath = _wgetenv(L"TARNWICK_TEST_LAUNCH_RECORD");
    if (!recordPath)
        return 2;
    FILE* out = _wfopen(recordPath, L"ab");
    if (!out)
        return 3;
    wchar_t folder[MAX_PATH];
    if (!GetCurrentDirectoryW(MAX_PATH, folder))
        folder[0] = L'\0';
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    writeUtf8(out, folder);
    fprintf(out, "|%d|", count - 1);
    for (int i = 1; i < count; ++i) {
        if (i > 1)
            fputc(' ', out);
        writeUtf8(out, arguments[i]);
    }
    wchar_t self[MAX_PATH];
    if (!GetModuleFileNameW(NULL, self, MAX_PATH))
        self[0] = L'\0';
    fputc('|', out);
    writeUtf8(out, self);
    fputc('\n', out);
    fclose(out);
    LocalFree(arguments);
    return 0;
}
