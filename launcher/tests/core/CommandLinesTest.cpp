/*
 * Checks how arguments are quoted, joined and placed behind a program name. Fixed strings pin the
 * exact output, and a round trip takes a joined line apart again with a splitter written here,
 * which must return the very list the line was made from. The splitter handles the arguments part
 * alone, so the test of the game command line cuts off the quoted program name before calling it.
 */
#include "core/CommandLines.h"

#include <gtest/gtest.h>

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
        // Blanks are skipped before the end is tested, so trailing blanks add no argument. A pair
        // of quotes does add an empty one, because the inner loop consumes both quotes and leaves
        // the text empty.
        while (i < line.size() && (line[i] == L' ' || line[i] == L'\t'))
            ++i;
        if (i == line.size())
            return arguments;
        std::wstring argument;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
            // Backslashes are counted first because their meaning depends on what follows. Before
            // a quote each pair gives one backslash and an odd one makes the quote literal: three
            // and a quote give one backslash and a quote.
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == L'\\')
                ++backslashes, ++i;
            if (i < line.size() && line[i] == L'"') {
                argument.append(backslashes / 2, L'\\');
                if (backslashes % 2 == 1) {
                    argument += L'"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
                    // Two quotes in a row inside a quoted part give one literal quote and leave
                    // the part open; the step here passes the first, the one below the second.
                    argument += L'"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                argument.append(backslashes, L'\\');
                // The backslashes may have ended at the end of the line or at a blank that closes
                // the argument, so both are tested again before a character is taken.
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
    // A final backslash is doubled only where a closing quote is added, since it would otherwise
    // escape that quote; without quotes it stays single.
    const Case cases[] = {
        {L"", L"\"\""},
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

TEST(JoinForwardedArguments, JoinsByOneBlankAndDropsNothing)
{
    EXPECT_EQ(JoinForwardedArguments({}), L"");
    EXPECT_EQ(JoinForwardedArguments({L"-windowed", L"C:\\Games\\My Game\\", L"a\\\"b", L"", L"x\\y"}),
              L"-windowed \"C:\\Games\\My Game\\\\\" \"a\\\\\\\"b\" \"\" x\\y");
    // Without its quotes an empty last argument would be just a trailing blank and vanish on
    // splitting.
    EXPECT_EQ(JoinForwardedArguments({L"last", L""}), L"last \"\"");
}

TEST(JoinForwardedArguments, SplittingTheResultGivesTheArgumentsBack)
{
    const wchar_t alphabet[] = {L'a', L'\\', L'"', L' ', L'\t', L'\n', L'\v', L'x', L'\u00e9'};
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(11);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::wstring> arguments(1 + random() % 4);
        for (auto& argument : arguments) {
            argument.resize(random() % 9);
            for (auto& c : argument)
                c = alphabet[random() % std::size(alphabet)];
        }
        const auto line = JoinForwardedArguments(arguments);
        ASSERT_EQ(SplitLikeCommandLineToArgv(line), arguments) << line;
    }
}

TEST(BuildCommandLine, QuotesTheProgramAndAddsArgumentsOnlyWhenThereAreAny)
{
    const wchar_t launcher[] = L"C:\\Program Files\\Torvessa\\torvessa_KV.exe";
    EXPECT_EQ(BuildCommandLine(launcher, L""), L"\"C:\\Program Files\\Torvessa\\torvessa_KV.exe\"");
    EXPECT_EQ(BuildCommandLine(launcher, L"-windowed \"a b\""),
              L"\"C:\\Program Files\\Torvessa\\torvessa_KV.exe\" -windowed \"a b\"");
}

TEST(BuildGameCommandLine, PutsTheLauncherSwitchLast)
{
    const wchar_t game[] = L"C:\\Games\\torvessa.exe";
    EXPECT_EQ(BuildGameCommandLine(game, L""), L"\"C:\\Games\\torvessa.exe\" --korvane-launcher");
    EXPECT_EQ(BuildGameCommandLine(game, L"--abc"), L"\"C:\\Games\\torvessa.exe\" --abc --korvane-launcher");
    // The first quote followed by a blank ends the program name, and 2 skips both characters.
    const auto line = BuildGameCommandLine(game, JoinForwardedArguments({L"--EZ02", L"C:\\My Game\\"}));
    EXPECT_EQ(SplitLikeCommandLineToArgv(line.substr(line.find(L"\" ") + 2)),
              (std::vector<std::wstring>{L"--EZ02", L"C:\\My Game\\", L"--korvane-launcher"}));
}

}  // namespace
