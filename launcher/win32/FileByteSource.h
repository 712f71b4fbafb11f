// A ByteSource over a file on disk, so the executable readers of the core run
// over real files. Opened for reading with others allowed to read only: a
// file someone is writing cannot be opened.
#pragma once

#include "core/ByteSource.h"
#include "win32/UniqueHandle.h"

#include <string>

class FileByteSource final : public ByteSource {
public:
    // GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING with the given attributes
    // and flags. Check isOpen() before use; every operation fails otherwise.
    FileByteSource(const std::wstring& path, DWORD flagsAndAttributes);

    bool isOpen() const;

    bool seek(std::int64_t offset) override;
    bool skip(std::int64_t delta) override;
    bool read(void* buffer, std::uint32_t size, std::uint32_t& got) override;

private:
    bool move(std::int64_t distance, DWORD method);

    UniqueFileHandle file_;
};
