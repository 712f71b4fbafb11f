#include "core/CommandLines.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// Splits the arguments part of a command line (no program name) by the rules
// of CommandLineToArgvW, to prove the quoting its inverse.
std::vector<std::wstring> SplitLikeCommandLineToArgv(const std::wstring& line)
{
    std::vector<std::wstring> arguments;
    std::size_t i = 0;
    while (true) {
        while (i < line.size() && (line[i] == L' ' || line[i] == L'\t'))
            ++i;
        if (i == line.size())
            return arguments;
        std::wstring argument;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == L'\\')
                ++backslashes, ++i;
            if (i < line.size() && line[i] == L'"') {
                argument.append(backslashes / 2, L'\\');
                if (backslashes % 2 == 1) {
                    argument += L'"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
                    argument += L'"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                argument.append(backslashes, L'\\');
                if (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t')))
                    argument += line[i++];
            }
        }
        arguments.push_back(argument);
    }
}

TEST(QuoteArgument, QuotesOnlyWhatNeedsIt)
{
    struct Case {
        const wchar_t* argument;
        const wchar_t* quoted;
    };
    const Case cases[] = {
        {L"", L""},
        {L"-windowed", L"-windowed"},
        {L"x\\y", L"x\\y"},
        {L"plain\\path\\", L"plain\\path\\"},
        {L"C:\\Dir With Space\\", L"\"C:\\Dir With Space\\\\\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"\\\\\"", L"\"\\\\\\\\\\\"\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"tab\there", L"\"tab\there\""},
        {L"line\nfeed", L"\"line\nfeed\""},
        {L"vertical\vtab", L"\"vertical\vtab\""},
        {L" ", L"\" \""},
        {L"a\\\\b c", L"\"a\\\\b c\""},
        {L"\u00e9t\u00e9 \u4e2d", L"\"\u00e9t\u00e9 \u4e2d\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuoteArgument(c.argument), c.quoted) << c.argument;
}

TEST(JoinForwardedArguments, JoinsByOneBlankAndDropsNothingButEmptyText)
{
    EXPECT_EQ(JoinForwardedArguments({}), L"");
    EXPECT_EQ(JoinForwardedArguments({L"-windowed", L"C:\\Games\\My Game\\", L"a\\\"b", L"", L"x\\y"}),
              L"-windowed \"C:\\Games\\My Game\\\\\" \"a\\\\\\\"b\"  x\\y");
    EXPECT_EQ(JoinForwardedArguments({L"last", L""}), L"last ");
}

TEST(JoinForwardedArguments, SplittingTheResultGivesTheArgumentsBack)
{
    const wchar_t alphabet[] = {L'a', L'\\', L'"', L' ', L'\t', L'\n', L'\v', L'x', L'\u00e9'};
    std::mt19937 random(11);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::wstring> arguments(1 + random() % 4);
        for (auto& argument : arguments) {
            argument.resize(1 + random() % 8);
            for (auto& c : argument)
                c = alphabet[random() % std::size(alphabet)];
        }
        const auto line = JoinForwardedArguments(arguments);
        ASSERT_EQ(SplitLikeCommandLineToArgv(line), arguments) << line;
    }
}

TEST(EscapeForCmd, PutsACaretBeforeEachSpecialCharacterAndAfterEachPercentSign)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* escaped;
    };
    const Case cases[] = {
        {L"", L""},
        {L"-windowed C:\\x\\y --token", L"-windowed C:\\x\\y --token"},
        {L"\"&|<>()%!^", L"^\"^&^|^<^>^(^)^%^!^^"},
        {L"a && calc", L"a ^&^& calc"},
        {L"%PATH%", L"^%^PATH^%"},
        {L"%PATH:~0,1%", L"^%^PATH:~0,1^%"},
        {L"%PATH:a=b%", L"^%^PATH:a=b^%"},
        {L"100%", L"100^%"},
        {L"%%x", L"^%^%^x"},
        {L"\"C:\\My Game\\\\\"", L"^\"C:\\My Game\\\\^\""},
        {L"^^", L"^^^^"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeForCmd(c.text), c.escaped) << c.text;
}

// What Windows' command interpreter does to a /C line outside quotes, the
// two phases that matter here: variables first, then carets. An undefined
// name is kept and the scan goes on at the percent sign that ended it (the
// reading that gives an attacker the most chances). Returns nothing when a
// defined variable was expanded.
std::optional<std::wstring> AsTheInterpreterPassesItOn(const std::wstring& line,
                                                       const std::vector<std::wstring>& defined)
{
    std::wstring expanded;
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t close = line[i] == L'%' ? line.find(L'%', i + 1) : std::wstring::npos;
        if (close == std::wstring::npos) {
            expanded += line[i++];
            continue;
        }
        const std::wstring reference = line.substr(i + 1, close - i - 1);
        const std::wstring name = reference.substr(0, reference.find(L':'));
        for (const auto& variable : defined) {
            if (name == variable)
                return std::nullopt;
        }
        expanded += L'%' + reference;
        i = close;
    }
    std::wstring passed;
    for (std::size_t i = 0; i < expanded.size(); ++i) {
        if (expanded[i] == L'^' && i + 1 < expanded.size())
            ++i;
        passed += expanded[i];
    }
    return passed;
}

TEST(EscapeForCmd, NoVariableFormIsExpandedAndTheTextComesThroughUnchanged)
{
    const std::vector<std::wstring> defined = {L"NAME", L"PATH", L"=C", L"CD"};
    const wchar_t* const pieces[] = {L"%", L"NAME", L"PATH", L":~0,1", L":a=b", L":", L"=C", L"!", L"^", L"\"",
                                     L"&", L" ", L"x", L"CD"};
    std::mt19937 random(12);
    for (int round = 0; round < 5000; ++round) {
        std::wstring text;
        for (int n = 1 + random() % 8; n > 0; --n)
            text += pieces[random() % std::size(pieces)];
        const auto passed = AsTheInterpreterPassesItOn(EscapeForCmd(text), defined);
        ASSERT_TRUE(passed.has_value()) << "a variable was expanded in: " << EscapeForCmd(text);
        ASSERT_EQ(*passed, text);
    }
}

const wchar_t kInterpreter[] = L"C:\\Windows\\system32\\cmd.exe";
const wchar_t kTemp[] = L"C:\\Users\\p\\AppData\\Local\\Temp\\KVL1A2B.tmp";
const wchar_t kLauncher[] = L"C:\\Games\\torvessa_KV.exe";

TEST(BuildUpdaterCommandLine, WaitsCopiesDeletesAndRestartsTheLauncher)
{
    EXPECT_EQ(BuildUpdaterCommandLine(kInterpreter, kTemp, kLauncher, L""),
              L"\"C:\\Windows\\system32\\cmd.exe\" /d /v:off /C \"timeout /t 2 /nobreak >nul && "
              L"copy /y \"C:\\Users\\p\\AppData\\Local\\Temp\\KVL1A2B.tmp\" \"C:\\Games\\torvessa_KV.exe\" >nul && "
              L"del \"C:\\Users\\p\\AppData\\Local\\Temp\\KVL1A2B.tmp\" && "
              L"start \"\" \"C:\\Games\\torvessa_KV.exe\"\"");

    const std::wstring forwarded = JoinForwardedArguments({L"-windowed", L"C:\\My Game\\", L"%NAME:a=b%"});
    const std::wstring line = BuildUpdaterCommandLine(kInterpreter, kTemp, kLauncher, forwarded).value_or(L"");
    const std::wstring start = L"start \"\" \"C:\\Games\\torvessa_KV.exe\" ";
    ASSERT_NE(line.find(start), std::wstring::npos);
    EXPECT_EQ(line.substr(line.find(start) + start.size()), L"-windowed ^\"C:\\My Game\\\\^\" ^%^NAME:a=b^%\"");
}

// A line break would end the command where it stands, and inside the paths'
// quotes no escape works: such a command is not built at all.
TEST(BuildUpdaterCommandLine, RefusesWhatTheInterpreterCannotCarry)
{
    const struct {
        const char* name;
        std::wstring temp, launcher, forwarded;
    } cases[] = {
        {"line feed in an argument", kTemp, kLauncher, JoinForwardedArguments({L"a\ndel x"})},
        {"carriage return in an argument", kTemp, kLauncher, L"a\rb"},
        {"percent sign in the launcher path", kTemp, L"C:\\100%\\torvessa_KV.exe", L""},
        {"percent sign in the temporary path", L"C:\\Users\\%x%\\KVL1.tmp", kLauncher, L""},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(BuildUpdaterCommandLine(kInterpreter, c.temp, c.launcher, c.forwarded).has_value()) << c.name;
    EXPECT_TRUE(BuildUpdaterCommandLine(kInterpreter, kTemp, kLauncher, L"tab\there 100% !x! ^").has_value());
}

TEST(BuildGameCommandLine, PutsTheLauncherSwitchLast)
{
    const wchar_t game[] = L"C:\\Games\\torvessa.exe";
    EXPECT_EQ(BuildGameCommandLine(game, L""), L"\"C:\\Games\\torvessa.exe\" --korvane-launcher");
    EXPECT_EQ(BuildGameCommandLine(game, L"--abc"), L"\"C:\\Games\\torvessa.exe\" --abc --korvane-launcher");
    const auto line = BuildGameCommandLine(game, JoinForwardedArguments({L"--EZ02", L"C:\\My Game\\"}));
    EXPECT_EQ(SplitLikeCommandLineToArgv(line.substr(line.find(L"\" ") + 2)),
              (std::vector<std::wstring>{L"--EZ02", L"C:\\My Game\\", L"--korvane-launcher"}));
}

}  // namespace
