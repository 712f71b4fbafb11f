// Any bytes as an executable: the PE readers and the whole-stream digest
// must end with an answer, never read outside the input or crash. The same
// bytes also check the two SHA-1 engines against each other.
#include "core/PeImage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MemoryByteSource source(data, size);
    Sha1OfCodeSectionIn(source);
    HasSoleClientImportIn(source);
    ReadPeImageKind(source);
    const Sha1Digest whole = Sha1OfStream(source);
    // Nothing here can fail to read, so the whole-stream digest is never the
    // error value (a real SHA-1 of all zeros is out of reach).
    if (whole.isZero())
        __builtin_trap();

    if (const auto extensions = Sha1ShaExtensionBlocks()) {
        Sha1 portable(Sha1PortableBlocks());
        Sha1 fast(extensions);
        // Split where the first byte says, so buffered and direct blocks mix.
        const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
        portable.update(data, size);
        fast.update(data, split);
        fast.update(data + split, size - split);
        if (portable.finish() != fast.finish())
            __builtin_trap();
    }
    return 0;
}
