// Fixed message table of the launcher's result codes.
#include "core/LauncherError.h"

#include <array>

namespace {

constexpr std::array<const wchar_t*, 21> kMessages = {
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
};

}  // namespace

std::wstring LauncherErrorMessage(LauncherError code, std::uint32_t systemError)
{
    const auto index = static_cast<std::uint32_t>(code);
    if (index >= kMessages.size())
        return L"An unknown error occurred.";
    std::wstring message = kMessages[index];
    // The two codes that carry a system error end in "Error=", followed by
    // the number in unsigned decimal.
    if (code == LauncherError::ShellExecuteFailed || code == LauncherError::CreateProcessFailed)
        message += std::to_wstring(systemError);
    return message;
}
