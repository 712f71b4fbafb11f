// Positioned reads over a file or a memory block, with the semantics of a
// Win32 file pointer, so the executable-header readers run unchanged over a
// real file (launcher, tools) or over bytes in memory (tests, fuzzing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ByteSource {
public:
    virtual ~ByteSource() = default;

    // Moves the read position to an absolute offset. False for a negative
    // offset or when the source refuses; a position past the end is allowed
    // and reads there return 0 bytes.
    virtual bool seek(std::int64_t offset) = 0;
    // Moves the read position by delta from where it stands (same rules).
    virtual bool skip(std::int64_t delta) = 0;
    // Reads up to size bytes at the position and advances it. got receives
    // the number read (0 at the end). False only on a read error.
    virtual bool read(void* buffer, std::uint32_t size, std::uint32_t& got) = 0;
};

class MemoryByteSource final : public ByteSource {
public:
    MemoryByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    explicit MemoryByteSource(const std::vector<std::uint8_t>& bytes)
        : MemoryByteSource(bytes.data(), bytes.size()) {}

    bool seek(std::int64_t offset) override;
    bool skip(std::int64_t delta) override;
    bool read(void* buffer, std::uint32_t size, std::uint32_t& got) override;

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::int64_t position_ = 0;
};
