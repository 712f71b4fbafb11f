// ./dev bench discovery, the Wine side: FindClientHost against a plain
// recursive FindFirstFileW/FindNextFileW listing of the same tree, both timed
// in this one process. Usage: discovery_bench TREE QUALIFYING NONQUALIFYING
// (Windows paths). The tree, made afresh: 10,000 files in 20 × 5 folders,
// 2,001 of them executables and libraries padded to 1 MiB with a hole, the
// rest data files; the last executable the search meets becomes the
// qualifying one, so the search examines the 2,000 others first.
#include "common/win32/UniqueHandle.h"
#include "win32/GameDiscovery.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kTopFolders = 20;
constexpr int kSubFolders = 5;
constexpr int kFilesPerFolder = 100;  // 20 × 5 × 100 = 10,000 files
constexpr int kTotalFiles = kTopFolders * kSubFolders * kFilesPerFolder;
constexpr int kExecutableEvery = 5;   // every fifth file, and the very last one
constexpr LONGLONG kExecutableSize = 1 << 20;
constexpr int kRounds = 5;

bool ReadWhole(const std::wstring& path, std::string& bytes)
{
    UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size;
    if (!file || !::GetFileSizeEx(file.get(), &size))
        return false;
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD read = 0;
    return ::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
           read == bytes.size();
}

// Writes bytes and, when padTo is larger, extends the file with a hole.
bool WriteFile(const std::wstring& path, const std::string& bytes, LONGLONG padTo = 0)
{
    UniqueFileHandle file(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file || !::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
        return false;
    if (padTo > static_cast<LONGLONG>(bytes.size())) {
        LARGE_INTEGER end;
        end.QuadPart = padTo;
        return ::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file.get());
    }
    return true;
}

// Depth-first in enumeration order, entering folders where they are met:
// the order FindClientHost visits files in.
void Walk(const std::wstring& folder, const std::function<void(const std::wstring&)>& onFile)
{
    WIN32_FIND_DATAW entry;
    UniqueFindHandle search(::FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (!search)
        return;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            Walk(folder + L"\\" + name, onFile);
        else
            onFile(folder + L"\\" + name);
    } while (::FindNextFileW(search.get(), &entry));
}

bool IsExecutableName(const std::wstring& path)
{
    const auto dot = path.find_last_of(L'.');
    const std::wstring extension = dot == std::wstring::npos ? L"" : path.substr(dot);
    return extension == L".exe" || extension == L".dll" || extension == L".bin";
}

bool MakeTree(const std::wstring& tree, const std::string& qualifying, const std::string& nonQualifying,
              std::wstring& expected)
{
    static const wchar_t* const kExecutableExtensions[] = {L".exe", L".dll"};
    static const wchar_t* const kDataExtensions[] = {L".pak", L".txt", L".dat", L".exe.bak"};
    ::CreateDirectoryW(tree.c_str(), nullptr);
    int made = 0;
    for (int top = 0; top < kTopFolders; ++top) {
        const std::wstring topFolder = tree + L"\\area" + std::to_wstring(top);
        ::CreateDirectoryW(topFolder.c_str(), nullptr);
        for (int sub = 0; sub < kSubFolders; ++sub) {
            const std::wstring folder = topFolder + L"\\part" + std::to_wstring(sub);
            ::CreateDirectoryW(folder.c_str(), nullptr);
            for (int i = 0; i < kFilesPerFolder; ++i, ++made) {
                const std::wstring stem = folder + L"\\file" + std::to_wstring(i);
                const bool executable = i % kExecutableEvery == 0 || made == kTotalFiles - 1;
                const bool ok = executable
                                    ? WriteFile(stem + kExecutableExtensions[made % 2], nonQualifying, kExecutableSize)
                                    : WriteFile(stem + kDataExtensions[made % 4], "data " + std::to_string(made));
                if (!ok)
                    return false;
            }
        }
    }
    // Enumeration order is the file system's; find the last executable met.
    Walk(tree, [&](const std::wstring& path) {
        if (IsExecutableName(path))
            expected = path;
    });
    return !expected.empty() && WriteFile(expected, qualifying, kExecutableSize);
}

// The least any header check must do per candidate: open it, read the
// 64-byte MS-DOS header, close it. Shows how much of the search is Wine's
// cost of opening a file.
std::size_t OpenEveryCandidate(const std::wstring& tree)
{
    std::size_t opened = 0;
    Walk(tree, [&](const std::wstring& path) {
        if (!IsExecutableName(path))
            return;
        UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                            nullptr));
        char header[64];
        DWORD read = 0;
        if (file && ::ReadFile(file.get(), header, sizeof header, &read, nullptr))
            ++opened;
    });
    return opened;
}

double Milliseconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to)
{
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: discovery_bench TREE QUALIFYING NONQUALIFYING\n");
        return 2;
    }
    const std::wstring tree = argv[1];
    std::string qualifying, nonQualifying;
    if (!ReadWhole(argv[2], qualifying) || !ReadWhole(argv[3], nonQualifying)) {
        std::fprintf(stderr, "cannot read the fixtures\n");
        return 2;
    }
    std::wstring expected;
    if (!MakeTree(tree, qualifying, nonQualifying, expected)) {
        std::fprintf(stderr, "cannot make the tree\n");
        return 2;
    }

    std::size_t listed = 0;
    std::wstring found;
    std::vector<double> listing, search, opening;
    for (int round = 0; round <= kRounds; ++round) {  // round 0 warms the caches
        LARGE_INTEGER start, middle, end, opened;
        ::QueryPerformanceCounter(&start);
        listed = 0;
        Walk(tree, [&](const std::wstring&) { ++listed; });
        ::QueryPerformanceCounter(&middle);
        found.clear();
        const bool ok = FindClientHost(tree, found);
        ::QueryPerformanceCounter(&end);
        if (!ok || found != expected) {
            std::fprintf(stderr, "FindClientHost did not find the client host it should have\n");
            return 1;
        }
        OpenEveryCandidate(tree);
        ::QueryPerformanceCounter(&opened);
        if (round > 0) {
            listing.push_back(Milliseconds(start, middle));
            search.push_back(Milliseconds(middle, end));
            opening.push_back(Milliseconds(end, opened));
        }
    }
    const double ratio = Median(search) / Median(listing);
    std::printf("tree: %zu files, %d non-qualifying executables of 1 MiB, the client host met last\n", listed,
                kTotalFiles / kExecutableEvery);
    std::printf("FindClientHost:                      %8.1f ms (median of %d)\n", Median(search), kRounds);
    std::printf("FindFirstFileW/FindNextFileW listing: %8.1f ms (median of %d)\n", Median(listing), kRounds);
    std::printf("(for scale: listing + open/read 64 bytes/close of each candidate: %8.1f ms)\n",
                Median(listing) + Median(opening));
    std::printf("ratio %.2f (target <= 3): %s\n", ratio, ratio <= 3.0 ? "met" : "MISSED");
    return 0;
}
