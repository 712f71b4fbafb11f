/* The floors of the patcher's file work on Windows, with nothing but the
 * Win32 calls any download into the installation folder makes. Run under Wine
 * by ./dev bench patcher-window beside Tarnwick.exe, so that what Wine itself
 * costs is told apart from what the program adds.
 *   big NAME MIB CHUNK     create NAME beside its target, write MIB MiB in
 *                          writes of CHUNK bytes, close, rename over NAME
 *   small FOLDER COUNT KIB [LOOKUPS]
 *                          COUNT files of KIB KiB in FOLDER, each created
 *                          under a temporary name, written in one write,
 *                          closed and renamed over its final name; with
 *                          LOOKUPS, that many attribute queries of the folder
 *                          and of the file's name per file besides (what
 *                          looking for links on the way costs)
 *   lines COUNT            COUNT lines on the standard output, each written
 *                          and flushed on its own
 * Prints the seconds each took. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static double seconds(LARGE_INTEGER from, LARGE_INTEGER to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return (double)(to.QuadPart - from.QuadPart) / (double)frequency.QuadPart;
}

/* Creates temporary, writes size bytes of buffer in chunks, closes it and
 * renames it over target. */
static int writeAndReplace(const char* temporary, const char* target, const char* buffer, long long size,
                           DWORD chunk)
{
    HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    for (long long done = 0; done < size;) {
        DWORD part = size - done < chunk ? (DWORD)(size - done) : chunk;
        DWORD written = 0;
        if (!WriteFile(file, buffer, part, &written, NULL) || written != part) {
            CloseHandle(file);
            DeleteFileA(temporary);
            return 0;
        }
        done += part;
    }
    CloseHandle(file);
    return MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING) != 0;
}

int main(int argc, char** argv)
{
    LARGE_INTEGER start, end;
    if (argc == 5 && strcmp(argv[1], "big") == 0) {
        const long long size = atoll(argv[3]) * 1024 * 1024;
        const DWORD chunk = (DWORD)atol(argv[4]);
        char* buffer = chunk > 0 ? calloc(1, chunk) : NULL;
        char temporary[MAX_PATH];
        if (!buffer || snprintf(temporary, sizeof temporary, "%s.part", argv[2]) >= (int)sizeof temporary)
            return 2;
        QueryPerformanceCounter(&start);
        if (!writeAndReplace(temporary, argv[2], buffer, size, chunk))
            return 1;
        QueryPerformanceCounter(&end);
        printf("big: %.3f s\n", seconds(start, end));
        return 0;
    }
    if ((argc == 5 || argc == 6) && strcmp(argv[1], "small") == 0) {
        const long count = atol(argv[3]);
        const DWORD size = (DWORD)atol(argv[4]) * 1024;
        const long lookups = argc == 6 ? atol(argv[5]) : 0;
        char* buffer = size > 0 ? calloc(1, size) : NULL;
        if (!buffer)
            return 2;
        QueryPerformanceCounter(&start);
        for (long i = 0; i < count; ++i) {
            char target[MAX_PATH], temporary[MAX_PATH];
            snprintf(target, sizeof target, "%s\\f%04ld", argv[2], i);
            snprintf(temporary, sizeof temporary, "%s.part", target);
            for (long j = 0; j < lookups; ++j) {
                GetFileAttributesA(argv[2]);
                GetFileAttributesA(target);
            }
            if (!writeAndReplace(temporary, target, buffer, size, size))
                return 1;
        }
        QueryPerformanceCounter(&end);
        printf("small: %.3f s\n", seconds(start, end));
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "lines") == 0) {
        const long count = atol(argv[2]);
        QueryPerformanceCounter(&start);
        for (long i = 0; i < count; ++i) {
            fputs("Succeeded.\n", stdout);
            fflush(stdout);
        }
        QueryPerformanceCounter(&end);
        fprintf(stderr, "lines: %.3f s\n", seconds(start, end));
        return 0;
    }
    fprintf(stderr, "usage: %s big NAME MIB CHUNK | small FOLDER COUNT KIB [LOOKUPS] | lines COUNT\n", argv[0]);
    return 2;
}
