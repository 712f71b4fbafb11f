// Another program of the same user, for the self-update tests. Started as
//   launch_intruder.exe --intrude SIZE SKIP STOP LOG FOLDER...
// it looks at the folders (and writes LOG.ready), then overwrites every file
// that was not there then, is not SKIP (the launcher) and holds SIZE bytes
// (the new launcher, whole) with its own bytes: first by writing into it,
// and when that is refused by replacing it with a copy of itself. It keeps
// trying until the file STOP exists, then writes to LOG which files it tried
// ("tried") and which it changed ("overwrote"). Started any other way (it is
// also planted as cmd.exe and timeout.exe) it writes "<own path>.intruder"
// and ends: then it ran where it must not have.
#include "RecordFile.h"
#include "support/TestServers.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <set>
#include <string>
#include <vector>

namespace {

std::wstring OwnPath()
{
    wchar_t self[MAX_PATH];
    return std::wstring(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH));
}

std::wstring Lower(std::wstring text)
{
    for (auto& c : text)
        c = static_cast<wchar_t>(::towlower(c));
    return text;
}

// Every regular file in folder with its size.
std::vector<std::pair<std::wstring, ULONGLONG>> Files(const std::wstring& folder)
{
    std::vector<std::pair<std::wstring, ULONGLONG>> files;
    WIN32_FIND_DATAW entry;
    HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return files;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            files.emplace_back(folder + L"\\" + entry.cFileName,
                               (ULONGLONG{entry.nFileSizeHigh} << 32) | entry.nFileSizeLow);
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    return files;
}

bool Overwrite(const std::wstring& path, const std::string& payload, const std::wstring& spare)
{
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        const bool ok = ::WriteFile(file, payload.data(), static_cast<DWORD>(payload.size()), &written, nullptr)
            && written == payload.size() && ::SetEndOfFile(file);
        ::CloseHandle(file);
        if (ok)
            return true;
    }
    // Only ever in place of the file that is there: a name that has just
    // been freed is not filled.
    return WriteFileBytes(spare, payload)
        && ::ReplaceFileW(path.c_str(), spare.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
}

int Intrude(const std::vector<std::wstring>& arguments)
{
    const ULONGLONG size = std::wcstoull(arguments[0].c_str(), nullptr, 10);
    const std::wstring skip = Lower(arguments[1]);
    const std::wstring& stop = arguments[2];
    const std::wstring& log = arguments[3];
    const std::vector<std::wstring> folders(arguments.begin() + 4, arguments.end());
    std::string payload;
    if (!ReadFileBytes(OwnPath(), payload))
        return 2;
    const std::wstring spare = log + L".spare";

    std::set<std::wstring> before, tried, overwritten;
    for (const auto& folder : folders) {
        for (const auto& file : Files(folder))
            before.insert(Lower(file.first));
    }
    if (!WriteFileBytes(log + L".ready", ""))
        return 2;
    const ULONGLONG giveUp = ::GetTickCount64() + 120000;
    while (!FileExists(stop) && ::GetTickCount64() < giveUp) {
        for (const auto& folder : folders) {
            for (const auto& [path, bytes] : Files(folder)) {
                const std::wstring key = Lower(path);
                if (bytes != size || key == skip || before.count(key) || overwritten.count(key))
                    continue;
                tried.insert(path);
                if (Overwrite(path, payload, spare))
                    overwritten.insert(key);
            }
        }
        ::Sleep(1);
    }
    RecordWriter record;
    for (const auto& path : tried)
        record.add("tried", path);
    for (const auto& path : overwritten)
        record.add("overwrote", path);
    return record.writeTo(log) ? 0 : 2;
}

}  // namespace

int main()
{
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::wstring> rest;
    for (int i = 2; arguments && i < count; ++i)
        rest.emplace_back(arguments[i]);
    const bool intrude = arguments && count >= 7 && std::wstring(arguments[1]) == L"--intrude";
    if (arguments)
        ::LocalFree(arguments);
    if (intrude)
        return Intrude(rest);
    return WriteFileBytes(OwnPath() + L".intruder", "ran") ? 0 : 2;
}
