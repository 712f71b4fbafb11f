// Quoting and escaping for the command lines the launcher builds.
#include "core/CommandLines.h"

#include <string_view>

std::wstring QuoteArgument(const std::wstring& argument)
{
    if (argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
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

std::wstring EscapeForCmd(const std::wstring& text)
{
    std::wstring escaped;
    escaped.reserve(text.size() * 2);
    bool afterPercent = false;
    for (const wchar_t c : text) {
        // Variables are expanded before carets are removed, so a caret before
        // a percent sign alone does not stop "%NAME:a=b%" from expanding; a
        // caret right after it makes every name the interpreter could look up
        // begin with "^", which names nothing.
        if (afterPercent || std::wstring_view(L"\"&|<>()%!^").find(c) != std::wstring_view::npos)
            escaped += L'^';
        escaped += c;
        afterPercent = c == L'%';
    }
    return escaped;
}

std::optional<std::wstring> BuildUpdaterCommandLine(const std::wstring& interpreterPath,
                                                    const std::wstring& tempFilePath,
                                                    const std::wstring& launcherPath,
                                                    const std::wstring& forwardedArguments)
{
    // A line break ends the command wherever it stands; inside quotes no
    // escape works, so a path must not hold a percent sign or a quote.
    for (const std::wstring* path : {&interpreterPath, &tempFilePath, &launcherPath}) {
        if (path->find_first_of(L"%\"\r\n") != std::wstring::npos)
            return std::nullopt;
    }
    if (forwardedArguments.find_first_of(L"\r\n") != std::wstring::npos)
        return std::nullopt;

    // /d: the user's AutoRun command does not run in this (often elevated)
    // interpreter; /v:off: "!" is plain text even where the user turned
    // delayed expansion on. The interpreter strips the outer pair of quotes
    // after /C and runs the rest; the paths come from the system and stay
    // inside their own quotes, while the forwarded arguments, which come from
    // outside, are escaped.
    std::wstring command = L"\"" + interpreterPath + L"\" /d /v:off /C \"";
    command += L"timeout /t 2 /nobreak >nul && copy /y \"" + tempFilePath + L"\" \"" + launcherPath +
               L"\" >nul && del \"" + tempFilePath + L"\" && start \"\" \"" + launcherPath + L"\"";
    if (!forwardedArguments.empty())
        command += L" " + EscapeForCmd(forwardedArguments);
    command += L"\"";
    return command;
}

std::wstring BuildGameCommandLine(const std::wstring& gamePath, const std::wstring& forwardedArguments)
{
    std::wstring tail = forwardedArguments;
    if (!tail.empty())
        tail += L' ';
    tail += L"--korvane-launcher";
    return L"\"" + gamePath + L"\" " + tail;
}
