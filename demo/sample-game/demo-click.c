/* The demo's hand when nobody sits at the screen: under Wine, in the demo's
   prefix, it waits for a window by its title and presses one of its buttons
   by caption (or only waits, without a caption).
   Usage: demo-click TITLE [BUTTON] [SECONDS]; exit 0 done, 1 not found in time. */
#include <windows.h>
#include <stdlib.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int show)
{
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    const wchar_t* button = count > 2 && argv[2][0] ? argv[2] : NULL;
    int seconds = count > 3 ? _wtoi(argv[3]) : 60;
    int tries;
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    if (count < 2)
        return 2;
    if (seconds <= 0 || seconds > 600)
        seconds = 60;
    for (tries = 0; tries < seconds * 5; ++tries) {
        HWND window = FindWindowW(NULL, argv[1]);
        if (window && IsWindowVisible(window)) {
            HWND target;
            if (!button)
                return 0;
            target = FindWindowExW(window, NULL, L"Button", button);
            if (target && IsWindowEnabled(target)) {
                SendMessageW(target, BM_CLICK, 0, 0);
                return 0;
            }
        }
        Sleep(200);
    }
    return 1;
}
