// "timeout /t N /nobreak": Wine 8's cmd.exe has no timeout command, so the
// tests put this into the prefix's system32. Waits N seconds, ignores keys.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (::lstrcmpiA(argv[i], "/t") == 0) {
            const int seconds = std::atoi(argv[i + 1]);
            if (seconds > 0 && seconds <= 3600)
                ::Sleep(static_cast<DWORD>(seconds) * 1000);
            return 0;
        }
    }
    return 1;
}
