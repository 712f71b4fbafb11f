// Incremental SHA-1 (FIPS 180-4) for the launcher's file and code-section
// digests, with a portable engine and, where the CPU has them, the x86 SHA
// instructions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct Sha1Digest {
    std::array<std::uint8_t, 20> bytes{};

    // The value the file digests give for a file they cannot read.
    bool isZero() const;

    friend bool operator==(const Sha1Digest& a, const Sha1Digest& b) { return a.bytes == b.bytes; }
    friend bool operator!=(const Sha1Digest& a, const Sha1Digest& b) { return !(a == b); }
};

// Processes `count` whole 64-byte blocks into the five chaining words.
using Sha1BlockFunction = void (*)(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t count);

// The engine that runs everywhere.
Sha1BlockFunction Sha1PortableBlocks();
// The engine on the x86 SHA instructions; null when this CPU (or this build)
// lacks them.
Sha1BlockFunction Sha1ShaExtensionBlocks();

class Sha1 {
public:
    // Uses the fastest engine this CPU offers.
    Sha1();
    // Uses the given engine (tests compare the engines with each other); a
    // null engine means the fastest one.
    explicit Sha1(Sha1BlockFunction engine);

    void update(const void* data, std::size_t size);
    // Pads, returns the digest and starts over with a fresh state, so the
    // object can digest another message.
    Sha1Digest finish();

private:
    void reset();

    Sha1BlockFunction engine_;
    // Input waiting for a whole block; the second half takes the spill-over
    // of the final padding.
    std::uint8_t buffer_[128];
    std::uint64_t buffered_ = 0;
    std::uint64_t total_ = 0;
    std::uint32_t state_[5];
};
