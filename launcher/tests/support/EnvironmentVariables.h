// Environment variables as the launcher's tests and their helper programs read
// them (the helper programs are steered by variables, not by arguments).
#pragma once

#include <optional>
#include <string>

// The variable's value, of any length, or nothing when it is not set.
std::optional<std::wstring> FindEnvironmentVariable(const std::wstring& name);

// The variable's value, or an empty string when it is not set.
std::wstring EnvironmentVariable(const std::wstring& name);
