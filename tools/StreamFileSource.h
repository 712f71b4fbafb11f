// A ByteSource over a file opened with the standard library, so the tools run
// the launcher's own executable readers on files of this machine.
#pragma once

#include "core/ByteSource.h"

#include <cstdint>
#include <filesystem>
#include <fstream>

class StreamFileSource final : public ByteSource {
public:
    explicit StreamFileSource(const std::filesystem::path& path);
    bool isOpen() const { return open_; }

    // Like a Win32 file pointer: a position past the end is allowed and reads
    // there return 0 bytes.
    bool seek(std::int64_t offset) override;
    bool skip(std::int64_t delta) override;
    bool read(void* buffer, std::uint32_t size, std::uint32_t& got) override;

private:
    std::ifstream stream_;
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
    bool open_ = false;
};
