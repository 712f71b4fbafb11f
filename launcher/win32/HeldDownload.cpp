// Everything after the creation goes through the one handle: the rename
// that puts the file in place and the removal name no path that someone
// could have pointed elsewhere in the meantime.
#include "win32/HeldDownload.h"

#include "win32/FileDigests.h"
#include "win32/UniqueName.h"

#include <algorithm>
#include <vector>

std::uint64_t MaxDownloadBytes(DownloadKind kind)
{
    constexpr std::uint64_t kMebibyte = std::uint64_t{1} << 20;
    switch (kind) {
    case DownloadKind::Launcher:
        return 16 * kMebibyte;
    case DownloadKind::ClientLibrary:
        break;
    }
    return 64 * kMebibyte;
}

HeldDownload::~HeldDownload()
{
    if (!file_)
        return;
    // Marked through the handle, removed when it closes.
    FILE_DISPOSITION_INFO disposition{TRUE};
    const bool marked =
        ::SetFileInformationByHandle(file_.get(), FileDispositionInfo, &disposition, sizeof disposition) != 0;
    file_.reset();
    if (!marked)
        ::DeleteFileW(path_.c_str());
}

bool HeldDownload::Create(const std::wstring& folder, const wchar_t* prefix)
{
    if (file_)
        return false;
    // CREATE_NEW: an existing file or link under the name is never opened.
    // Shared for reading only: nobody else can write it, nor rename or
    // delete it to put something else under its name.
    return TakeUniqueName(folder + L"\\" + prefix, L".tmp",
                          [this](const std::wstring& path) {
                              file_.reset(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                                        FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                                        nullptr));
                              return static_cast<bool>(file_);
                          },
                          path_);
}

bool HeldDownload::Receive(const HttpSession& session, const std::wstring& url, DownloadKind kind,
                           std::optional<std::uint64_t> sizeLimit)
{
    overLimit_ = false;
    return file_ && HttpGetFile(session, url, file_.get(), sizeLimit.value_or(MaxDownloadBytes(kind)), &overLimit_);
}

Sha1Digest HeldDownload::Sha1() const
{
    return file_ ? Sha1OfOpenFile(file_.get()) : Sha1Digest{};
}

bool HeldDownload::PutInPlace(const std::wstring& target)
{
    // The bytes reach the disk before the name does: a crash never leaves
    // the target's name on a file without its body.
    if (!file_ || !::FlushFileBuffers(file_.get()))
        return false;
    // The record holds the name after its fixed part; the one character
    // already counted there is the terminating zero.
    std::vector<std::uint8_t> record(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* const rename = reinterpret_cast<FILE_RENAME_INFO*>(record.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), rename->FileName);
    if (!::SetFileInformationByHandle(file_.get(), FileRenameInfo, rename, static_cast<DWORD>(record.size())))
        return false;
    file_.reset();
    path_.clear();
    return true;
}
