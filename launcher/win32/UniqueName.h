// Unique names for the files the launcher makes beside others: a stem, up to
// four hexadecimal digits and a suffix ("...\KVL1A2B.tmp"), tried from a
// start that differs from call to call until one is free.
#pragma once

#include <functional>
#include <string>

// Calls take(path) with stem + number + suffix for one number after another
// until it returns true (the name is taken: true, path in taken). When it
// returns false with ERROR_FILE_EXISTS or ERROR_ALREADY_EXISTS as the last
// error, the next number is tried; any other failure, or every number in
// use, gives false.
bool TakeUniqueName(const std::wstring& stem, const std::wstring& suffix,
                    const std::function<bool(const std::wstring& path)>& take, std::wstring& taken);

// Whether name is stem + one to four upper-case hexadecimal digits + suffix,
// as TakeUniqueName makes them (stem and suffix in any letter case).
bool IsUniqueName(const std::wstring& name, const std::wstring& stem, const std::wstring& suffix);
