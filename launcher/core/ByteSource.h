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

// A source that keeps the read position itself; subclasses read at
// position_ and advance it. Seeking fails only for a negative position or
// when the source is not usable at all.
class PositionedByteSource : public ByteSource {
public:
    bool seek(std::int64_t offset) override;
    bool skip(std::int64_t delta) override;

protected:
    virtual bool usable() const { return true; }
    std::int64_t position_ = 0;
};

class MemoryByteSource final : public PositionedByteSource {
public:
    MemoryByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    explicit MemoryByteSource(const std::vector<std::uint8_t>& bytes)
        : MemoryByteSource(bytes.data(), bytes.size()) {}

    bool read(void* buffer, std::uint32_t size, std::uint32_t& got) override;

private:
    const std::uint8_t* data_;
    std::size_t size_;
};
