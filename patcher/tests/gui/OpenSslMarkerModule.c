/* A library that leaves a file beside itself, "<its path>.loaded", the
   moment any process loads it: planted as an OpenSSL provider, engine or
   configuration-named module, it shows whether a program loaded it. It
   exports the entry points that OpenSSL looks for in providers and engines,
   so that it would be taken as either. */
#include <windows.h>

static void leaveMarker(HINSTANCE self)
{
    WCHAR path[MAX_PATH + 16];
    DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    lstrcatW(path, L".loaded");
    HANDLE marker = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (marker != INVALID_HANDLE_VALUE)
        CloseHandle(marker);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        leaveMarker(self);
    return TRUE;
}

__declspec(dllexport) int OSSL_provider_init(void) { return 0; }
__declspec(dllexport) int bind_engine(void) { return 0; }
__declspec(dllexport) unsigned long v_check(unsigned long version) { return version; }
/* rundll32's entry, for the test's check that the library leaves its mark. */
__declspec(dllexport) void CALLBACK MarkerEntry(HWND window, HINSTANCE instance, LPSTR line, int show)
{
    (void)window; (void)instance; (void)line; (void)show;
}
