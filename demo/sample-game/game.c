/* The demo's sample game executable. Built without the C runtime so that its
   only imported library is VUVozero.dll, which makes it its own anti-cheat
   client host. */
__declspec(dllimport) void KvShowArguments(void);

void GameStart(void)
{
    KvShowArguments();
}
