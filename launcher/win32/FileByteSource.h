// A ByteSource over a file on disk, so the executable readers of the core run
// over real files. Opened for reading with others allowed to read only (a
// file someone is writing cannot be opened), or read through a handle that
// its owner keeps open.
#pragma once

#include "common/win32/UniqueHandle.h"
#include "core/ByteSource.h"

#include <string>

class FileByteSource final : public ByteSource {
public:
    // GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING with the given attributes
    // and flags. Check isOpen() before use; every operation fails otherwise.
    FileByteSource(const std::wstring& path, DWORD flagsAndAttributes);
    // Reads through file, which must allow reading and outlive this source;
    // its file pointer moves.
    explicit FileByteSource(HANDLE file);

    bool isOpen() const;

    bool seek(std::int64_t offset) override;
    bool skip(std::int64_t delta) override;
    bool read(void* buffer, std::uint32_t size, std::uint32_t& got) override;

private:
    bool move(std::int64_t distance, DWORD method);

    UniqueFileHandle owned_;
    HANDLE file_;
};
