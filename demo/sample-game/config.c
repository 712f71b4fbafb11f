/* The demo's sample configuration program, started by the patcher's
   configuration button. */
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show)
{
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    MessageBoxW(NULL, L"Torvessa sample configuration program", L"Torvessa configuration",
                MB_OK | MB_ICONINFORMATION);
    return 0;
}
