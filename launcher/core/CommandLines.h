// Command lines the launcher hands to other programs: its own arguments
// re-quoted for forwarding, its successor's and the game's.
#pragma once

#include <string>
#include <vector>

// One argument quoted so that CommandLineToArgvW gives it back unchanged;
// an empty argument gives "" (two double quotes).
std::wstring QuoteArgument(const std::wstring& argument);

// The arguments (without the program name), each quoted, joined by one blank.
std::wstring JoinForwardedArguments(const std::vector<std::wstring>& arguments);

// The program's path in double quotes (a path holds no quote), then the
// arguments after one blank when there are any.
std::wstring BuildCommandLine(const std::wstring& programPath, const std::wstring& arguments);

// The game path in double quotes, the forwarded arguments, and
// "--korvane-launcher" always last.
std::wstring BuildGameCommandLine(const std::wstring& gamePath, const std::wstring& forwardedArguments);
