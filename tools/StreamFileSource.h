// A ByteSource over a file opened with the standard library, so the tools run
// the launcher's own executable readers on files of this machine.
#pragma once

#include "core/ByteSource.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

// Like a Win32 file pointer: a position past the end is allowed and reads
// there return 0 bytes.
class StreamFileSource final : public PositionedByteSource {
public:
    explicit StreamFileSource(const std::filesystem::path& path);
    bool isOpen() const { return open_; }

    bool read(void* buffer, std::uint32_t size, std::uint32_t& got) override;

protected:
    bool usable() const override { return open_; }

private:
    std::ifstream stream_;
    std::int64_t size_ = 0;
    bool open_ = false;
};
