// Command lines the launcher hands to other programs: its own arguments
// re-quoted for forwarding, the hidden updater command and the game's.
#pragma once

#include <optional>
#include <string>
#include <vector>

// One argument quoted so that CommandLineToArgvW gives it back unchanged;
// an empty argument gives an empty string (it is lost on the way).
std::wstring QuoteArgument(const std::wstring& argument);

// The arguments (without the program name), each quoted, joined by one blank.
std::wstring JoinForwardedArguments(const std::vector<std::wstring>& arguments);

// Text that the command interpreter passes on unchanged, outside quotes: a
// caret before each character it treats specially (" & | < > ( ) % ! ^), and
// one more after each percent sign, so that whatever follows a percent sign
// names no variable (the interpreter expands variables before it removes the
// carets). Text holding a line break cannot be carried this way.
std::wstring EscapeForCmd(const std::wstring& text);

// The interpreter (by full path, so no search can pick up another one) runs,
// hidden, without the user's AutoRun command and with delayed expansion off
// whatever the user's setting: wait two seconds, copy the new launcher over
// the old, delete the download and start the launcher again with the
// forwarded arguments. Nothing when the interpreter could not carry the
// parts intact: a line break anywhere, or a percent sign or double quote in
// a path (inside quotes the interpreter still expands variables).
std::optional<std::wstring> BuildUpdaterCommandLine(const std::wstring& interpreterPath,
                                                    const std::wstring& tempFilePath,
                                                    const std::wstring& launcherPath,
                                                    const std::wstring& forwardedArguments);

// The game path in double quotes, the forwarded arguments, and
// "--korvane-launcher" always last.
std::wstring BuildGameCommandLine(const std::wstring& gamePath, const std::wstring& forwardedArguments);
