/*
 * Fetches a variable in two steps, asking for its size and then copying it, and hands it out
 * either as an optional or with an unset variable turned into an empty string.
 */
#include "support/EnvironmentVariables.h"

#include <windows.h>

std::optional<std::wstring> FindEnvironmentVariable(const std::wstring& name)
{
    // A variable set between the two calls may have grown: ask again.
    for (;;) {
        const DWORD size = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
        if (size == 0)
            return std::nullopt;
        std::wstring value(size, L'\0');
        const DWORD length = ::GetEnvironmentVariableW(name.c_str(), value.data(), size);
        // A copy that fits returns the length without the terminator: "abc" asks for 4 and returns
        // 3. A value too long for the buffer returns the size it needs and goes round again.
        if (length < size) {
            value.resize(length);
            return value;
        }
    }
}

std::wstring EnvironmentVariable(const std::wstring& name)
{
    return FindEnvironmentVariable(name).value_or(std::wstring());
}
