/* A stand-in for one of Windows' own DLLs, planted beside a program by the
   tests: it forwards every function to the system folder's copy (module
   definition made by windows-library.sh), so a program that loads it keeps
   working, and when it is loaded it leaves "<name>.dll.loaded" beside itself
   (the name in lower case), which says how it came to be loaded:
     program  the program imports it directly, found at the program's start;
     late     loaded while the program ran (LoadLibrary, a late import);
     system   found at the program's start as an import of one of Windows'
              own libraries, not of the program. Windows never does this:
              its known libraries and everything they import come from the
              system folder. Wine's own libraries do (its user32 imports
              version.dll), before any code of the program has run. */
#include <windows.h>

/* Whether the program's own import table names the DLL (ASCII name). */
static BOOL ImportedByProgram(const char* name)
{
    const BYTE* base = (const BYTE*)GetModuleHandleW(NULL);
    const IMAGE_NT_HEADERS* headers = (const IMAGE_NT_HEADERS*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY* imports = &headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports->VirtualAddress == 0)
        return FALSE;
    for (const IMAGE_IMPORT_DESCRIPTOR* entry = (const IMAGE_IMPORT_DESCRIPTOR*)(base + imports->VirtualAddress);
         entry->Name != 0; ++entry) {
        if (lstrcmpiA((const char*)(base + entry->Name), name) == 0)
            return TRUE;
    }
    return FALSE;
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t path[MAX_PATH + 16];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return TRUE;
    /* The loader spells the name as the importer did (WINHTTP.dll); the
       marker's name does not depend on it. */
    char name[MAX_PATH];
    DWORD start = length;
    while (start > 0 && path[start - 1] != L'\\' && path[start - 1] != L'/')
        --start;
    for (DWORD i = start; i <= length; ++i) {
        if (path[i] >= L'A' && path[i] <= L'Z')
            path[i] = (wchar_t)(path[i] - L'A' + L'a');
        name[i - start] = (char)path[i];
    }
    /* Windows passes a non-null reserved pointer for the DLLs it loads at a
       program's start, null for those loaded later. */
    const char* how = reserved == NULL ? "late" : ImportedByProgram(name) ? "program" : "system";
    lstrcpyW(path + length, L".loaded");
    const HANDLE marker = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (marker == INVALID_HANDLE_VALUE)
        return TRUE;
    DWORD written = 0;
    WriteFile(marker, how, (DWORD)lstrlenA(how), &written, NULL);
    CloseHandle(marker);
    return TRUE;
}
