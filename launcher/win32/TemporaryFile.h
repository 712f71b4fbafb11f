// A download's place beside its target: a file under a unique name that is
// removed on every path that does not hand it on.
#pragma once

#include <string>

class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Creates an empty "<prefix>XXXX.tmp" in folder (GetTempFileNameW, at
    // most three prefix characters); false when the folder cannot take one.
    bool Create(const std::wstring& folder, const wchar_t* prefix);
    const std::wstring& path() const { return path_; }
    // The file now belongs to someone else (it was moved into place or
    // handed to another process) and is no longer removed.
    void Keep() { path_.clear(); }

private:
    std::wstring path_;
};
