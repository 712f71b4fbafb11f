/*
 * Makes and recognises numbered file names. TakeUniqueName leaves it to the caller's callback to
 * claim a name and goes on to the next number only when the last error says the name exists;
 * IsUniqueName judges the text alone and never asks the disk.
 */
#include "win32/UniqueName.h"

#include <windows.h>

namespace {

constexpr unsigned kNumbers = 0xFFFF;
constexpr wchar_t kDigits[] = L"0123456789ABCDEF";

std::wstring Hex(unsigned number)
{
    std::wstring text;
    // Digits come out lowest first, so each goes in front: 0x1A2B yields B, 2, A, 1 and reads
    // "1A2B".
    do {
        text.insert(text.begin(), kDigits[number % 16]);
        number /= 16;
    } while (number != 0);
    return text;
}

}  // namespace

bool TakeUniqueName(const std::wstring& stem, const std::wstring& suffix,
                    const std::function<bool(const std::wstring& path)>& take, std::wstring& taken)
{
    const unsigned start = ::GetTickCount() ^ (::GetCurrentProcessId() << 8);
    for (unsigned i = 0; i < kNumbers; ++i) {
        // The remainder plus one stays within 1 to FFFF, so four digits are enough: 0x1FFFE gives
        // 0 + 1.
        const std::wstring path = stem + Hex((start + i) % kNumbers + 1) + suffix;
        if (take(path)) {
            taken = path;
            return true;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}

namespace {

// File names compare without regard to case, as the file system does.
bool SameName(const wchar_t* a, const std::wstring& b)
{
    return ::CompareStringOrdinal(a, static_cast<int>(b.size()), b.c_str(), static_cast<int>(b.size()), TRUE)
        == CSTR_EQUAL;
}

}  // namespace

bool IsUniqueName(const std::wstring& name, const std::wstring& stem, const std::wstring& suffix)
{
    // The length test must come first: SameName reads as many characters of name as the stem or
    // suffix has.
    if (name.size() <= stem.size() + suffix.size() || name.size() > stem.size() + 4 + suffix.size()
        || !SameName(name.c_str(), stem) || !SameName(name.c_str() + name.size() - suffix.size(), suffix))
        return false;
    const std::wstring digits = name.substr(stem.size(), name.size() - stem.size() - suffix.size());
    return digits.find_first_not_of(kDigits) == std::wstring::npos;
}
