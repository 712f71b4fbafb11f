// Command lines the launcher hands to other programs: its own arguments
// re-quoted for forwarding, the hidden updater command and the game's.
#pragma once

#include <string>
#include <vector>

// One argument quoted so that CommandLineToArgvW gives it back unchanged;
// an empty argument gives an empty string (it is lost on the way).
std::wstring QuoteArgument(const std::wstring& argument);

// The arguments (without the program name), each quoted, joined by one blank.
std::wstring JoinForwardedArguments(const std::vector<std::wstring>& arguments);

// A caret before each character the command interpreter treats specially
// outside quotes: " & | < > ( ) % ! ^
std::wstring EscapeForCmd(const std::wstring& text);

// The interpreter (by full path, so no search can pick up another one) runs,
// hidden: wait two seconds, copy the new launcher over the old, delete the
// download and start the launcher again with the forwarded arguments.
std::wstring BuildUpdaterCommandLine(const std::wstring& interpreterPath, const std::wstring& tempFilePath,
                                     const std::wstring& launcherPath, const std::wstring& forwardedArguments);

// The game path in double quotes, the forwarded arguments, and
// "--korvane-launcher" always last.
std::wstring BuildGameCommandLine(const std::wstring& gamePath, const std::wstring& forwardedArguments);
