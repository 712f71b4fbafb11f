/*
 * Pins the sentence shown for each launcher error number. A table pairs a code and a system error
 * with the exact text, and a second test walks the code range looking for a number that falls
 * through to the text for unknown errors. Numbers outside the range must still give a sentence.
 */
#include "core/LauncherError.h"

#include <gtest/gtest.h>

namespace {

struct MessageCase {
    // A plain number rather than the enumeration, so that values it does not name can be tried
    // too.
    std::uint32_t code;
    // Codes 19 and 20 print this as an unsigned decimal, so the largest value must not appear as
    // -1. Codes 25 and 31 read it as days since 1970-01-01: 20543 is 2026-03-31.
    std::uint32_t systemError;
    const wchar_t* text;
};

const MessageCase kCases[] = {
    {0, 0, L"Operation completed successfully."},
    {1, 0, L"Failed to fetch launcher update manifest from server."},
    {6, 0, L"Failed to download launcher update."},
    {16, 0, L"Downloaded game stub file checksum does not match expected value."},
    {17, 0, L"Failed to launch the game."},
    {18, 0, L"User refused elevation."},
    {19, 1223, L"ShellExecuteEx failed. Error=1223"},
    {20, 2, L"CreateProcessW failed. Error=2"},
    {20, 4294967295u, L"CreateProcessW failed. Error=4294967295"},
    // A system error given with a code that has no placeholder is not shown.
    {12, 5, L"Failed to fetch game stub manifest from server."},
    {22, 0, L"Launcher update refused: signature check failed."},
    // The expired refusals show the day of the expiry they carry.
    {25, 20543, L"Launcher update refused: expired on 2026-03-31, check the date."},
    {31, 0, L"Game stub update refused: expired on 1970-01-01, check the date."},
    {32, 0, L"Game stub update refused: the download does not match the signed manifest."},
    {33, 0, L"Launcher update refused: the manifest was signed for another file."},
    {34, 0, L"Game stub update refused: the manifest was signed for another file."},
    {35, 0, L"Launcher update refused: the download is not a Windows program for this computer."},
    {36, 0, L"Game stub update refused: the download is not a Windows library for this computer."},
    {37, 0, L"An unknown error occurred."},
    {4294967295u, 7, L"An unknown error occurred."},
};

TEST(LauncherErrorMessage, GivesTheFixedTextOfEachCode)
{
    for (const auto& c : kCases) {
        EXPECT_EQ(LauncherErrorMessage(static_cast<LauncherError>(c.code), c.systemError),
                  std::wstring(c.text))
            << "code " << c.code;
    }
}

TEST(LauncherErrorMessage, EveryCodeUpToThirtySixHasItsOwnText)
{
    // Starts empty, so code 0 must give some text; after that each code is compared with the one
    // before it.
    std::wstring previous;
    // The table above expects 37 to be unknown, so adding a code means changing both places.
    for (std::uint32_t code = 0; code <= 36; ++code) {
        const auto text = LauncherErrorMessage(static_cast<LauncherError>(code), 0);
        EXPECT_NE(text, L"An unknown error occurred.") << code;
        EXPECT_NE(text, previous) << code;
        previous = text;
    }
}

}  // namespace
