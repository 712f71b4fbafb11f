// Quoting and escaping for the command lines the launcher builds.
#include "core/CommandLines.h"

std::wstring QuoteArgument(const std::wstring& argument)
{
    // An empty argument is a pair of quotes: without them it would vanish.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;

    std::wstring quoted(1, L'"');
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a double quote: there they are
        // doubled and one more escapes the quote itself.
        if (c == L'"')
            quoted.append(2 * backslashes + 1, L'\\');
        else
            quoted.append(backslashes, L'\\');
        quoted += c;
        backslashes = 0;
    }
    // The closing quote follows them, so they are doubled too.
    quoted.append(2 * backslashes, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring JoinForwardedArguments(const std::vector<std::wstring>& arguments)
{
    std::wstring joined;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i != 0)
            joined += L' ';
        joined += QuoteArgument(arguments[i]);
    }
    return joined;
}

std::wstring BuildCommandLine(const std::wstring& programPath, const std::wstring& arguments)
{
    std::wstring line = L"\"" + programPath + L"\"";
    if (!arguments.empty())
        line += L" " + arguments;
    return line;
}

std::wstring BuildGameCommandLine(const std::wstring& gamePath, const std::wstring& forwardedArguments)
{
    std::wstring tail = forwardedArguments;
    if (!tail.empty())
        tail += L' ';
    tail += L"--korvane-launcher";
    return BuildCommandLine(gamePath, tail);
}
