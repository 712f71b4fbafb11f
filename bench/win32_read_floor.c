/* The floor of any check of the patch list's files on Windows: for every path
 * of patchlist.txt in the current folder, its attributes, then open, read to
 * the end in 4096-byte reads and close, with nothing digested. Run under Wine
 * by ./dev bench patch-check beside the Windows build of the check. Prints
 * the number of files read. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

int main(void)
{
    FILE* list = fopen("patchlist.txt", "rb");
    if (!list)
        return 1;
    static char line[8192];
    static char buffer[4096];
    long files = 0;
    while (fgets(line, sizeof line, list)) {
        char* end = strchr(line, ' ');
        if (!end)
            continue;
        *end = '\0';
        if (GetFileAttributesA(line) == INVALID_FILE_ATTRIBUTES)
            return 1;
        HANDLE file = CreateFileA(line, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, NULL);
        if (file == INVALID_HANDLE_VALUE)
            return 1;
        DWORD got = 0;
        while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0) {
        }
        CloseHandle(file);
        ++files;
    }
    fclose(list);
    printf("read: %ld\n", files);
    return 0;
}
