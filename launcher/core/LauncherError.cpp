// Fixed message table of the launcher's result codes.
#include "core/LauncherError.h"

#include "common/UtcTimestamp.h"

#include <array>

namespace {

// Indexed by the numeric value of LauncherError, so the order here must follow the enum: entry 0
// is Success, entry 36 the last code. A new code needs its text at the same position and a larger
// array size. With too few texts the array would still compile, but its last entries would be null
// pointers, from which no string can be built.
constexpr std::array<const wchar_t*, 37> kMessages = {
    L"Operation completed successfully.",
    L"Failed to fetch launcher update manifest from server.",
    L"Launcher manifest is missing SHA1 checksum.",
    L"Launcher manifest is missing download URL.",
    L"Failed to get system temporary path.",
    L"Failed to create temporary file for download.",
    L"Failed to download launcher update.",
    L"Downloaded launcher file checksum does not match expected value.",
    L"Failed to create update process.",
    L"Invalid launcher executable name format.",
    L"Target game executable not found.",
    L"Could not find a valid VUVozero target executable.",
    L"Failed to fetch game stub manifest from server.",
    L"Game stub manifest is missing SHA1 checksum.",
    L"Game stub manifest is missing download URL.",
    L"Failed to download game stub update.",
    L"Downloaded game stub file checksum does not match expected value.",
    L"Failed to launch the game.",
    L"User refused elevation.",
    L"ShellExecuteEx failed. Error=",
    L"CreateProcessW failed. Error=",
    L"Launcher update refused: the manifest's signature could not be fetched.",
    L"Launcher update refused: signature check failed.",
    L"Launcher update refused: manifest malformed.",
    L"Launcher update refused: older than the installed version.",
    L"Launcher update refused: expired on %s, check the date.",
    L"Launcher update refused: the download does not match the signed manifest.",
    L"Game stub update refused: the manifest's signature could not be fetched.",
    L"Game stub update refused: signature check failed.",
    L"Game stub update refused: manifest malformed.",
    L"Game stub update refused: older than the installed version.",
    L"Game stub update refused: expired on %s, check the date.",
    L"Game stub update refused: the download does not match the signed manifest.",
    L"Launcher update refused: the manifest was signed for another file.",
    L"Game stub update refused: the manifest was signed for another file.",
    L"Launcher update refused: the download is not a Windows program for this computer.",
    L"Game stub update refused: the download is not a Windows library for this computer.",
};

}  // namespace

// Starts from the table's text and completes it in two ways: the error number is appended by code,
// while the date goes wherever the text holds "%s". An entry given that marker therefore has its
// systemError read as a day count.
std::wstring LauncherErrorMessage(LauncherError code, std::uint32_t systemError)
{
    const auto index = static_cast<std::uint32_t>(code);
    // The index is unsigned, so this one bound covers every value outside the table; 37 is the
    // first refused.
    if (index >= kMessages.size())
        return L"An unknown error occurred.";
    std::wstring message = kMessages[index];
    // The two codes that carry a system error end in "Error=", followed by
    // the number in unsigned decimal.
    if (code == LauncherError::ShellExecuteFailed || code == LauncherError::CreateProcessFailed)
        message += std::to_wstring(systemError);
    // The expired refusals carry the day of the expiry.
    if (const auto at = message.find(L"%s"); at != std::wstring::npos) {
        // Widened before multiplying, since a 32-bit product would wrap from day 49711 on. Day 1
        // gives 86400 seconds, and the first ten characters of the formatted time are the date,
        // 1970-01-02.
        const std::string date = formatUtcTimestamp(std::int64_t(systemError) * 86400).substr(0, 10);
        // Digits and hyphens are ASCII, so each char widens unchanged; the 2 is the length of
        // "%s".
        message.replace(at, 2, std::wstring(date.begin(), date.end()));
    }
    return message;
}
