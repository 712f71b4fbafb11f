// A download's file beside the file it is to replace, held open from its
// creation until it takes that file's place or is removed: meanwhile nobody
// else can write, replace, rename or delete it, so the bytes that were
// checked are the bytes put in place, whoever else can write in the folder.
#pragma once

#include "common/win32/UniqueHandle.h"
#include "core/Sha1.h"
#include "win32/HttpClient.h"

#include <cstdint>
#include <optional>
#include <string>

// What is downloaded: each kind has a maximum size of its own.
enum class DownloadKind {
    Launcher,       // the launcher's successor: at most 16 MiB
    ClientLibrary,  // VUVozero.dll: at most 64 MiB
};

// The most a download of the kind may hold when nothing says how large it is.
std::uint64_t MaxDownloadBytes(DownloadKind kind);

class HeldDownload {
public:
    HeldDownload() = default;
    // Removes the file unless it was put in place.
    ~HeldDownload();
    HeldDownload(const HeldDownload&) = delete;
    HeldDownload& operator=(const HeldDownload&) = delete;

    // A new, empty "<prefix>XXXX.tmp" in folder (XXXX: one to four
    // hexadecimal digits): never a file or link that was there before.
    // False when the folder cannot take one.
    bool Create(const std::wstring& folder, const wchar_t* prefix);

    // The body of url, at most sizeLimit bytes (the kind's maximum when none
    // is given) and within the session's whole limit for a file. False on
    // any failure; the file then holds no usable body.
    bool Receive(const HttpSession& session, const std::wstring& url, DownloadKind kind,
                 std::optional<std::uint64_t> sizeLimit = std::nullopt);

    // Whether the last Receive failed because the body passed its limit.
    bool OverLimit() const { return overLimit_; }

    // The SHA-1 of what the file holds, read through the held handle.
    Sha1Digest Sha1() const;

    // Renames the file over target, replacing it, in one step through the
    // held handle; the file is then target's and is closed. False when
    // target cannot be replaced (a running program holds it, say); the file
    // stays held.
    bool PutInPlace(const std::wstring& target);

    // Open for reading, writing and renaming; invalid once put in place.
    HANDLE handle() const { return file_.get(); }
    // Empty once put in place.
    const std::wstring& path() const { return path_; }

private:
    UniqueFileHandle file_;
    std::wstring path_;
    bool overLimit_ = false;
};
