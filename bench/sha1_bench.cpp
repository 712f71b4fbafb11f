// Driver of ./dev bench sha1: the launcher's whole-file SHA-1 (the same
// reader and 65536-byte reads as on Windows) over one file, natively.
// Usage: launcher_sha1_bench FILE [auto|portable]; prints the digest in
// sha1sum's form, then the engine and the seconds spent on stderr.
#include "core/PeImage.h"
#include "core/Sha1Hex.h"

#include "StreamFileSource.h"

#include <chrono>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: launcher_sha1_bench FILE [auto|portable]\n";
        return 2;
    }
    const bool portable = argc == 3 && std::strcmp(argv[2], "portable") == 0;
    StreamFileSource source(argv[1]);
    if (!source.isOpen()) {
        std::cerr << argv[1] << ": cannot open\n";
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    // Sha1OfStream always uses the fastest engine; the portable figure goes
    // through the same 65536-byte reads by hand.
    Sha1Digest digest;
    if (portable) {
        Sha1 sha1(Sha1PortableBlocks());
        std::string buffer(65536, '\0');
        std::uint32_t got = 0;
        while (source.read(buffer.data(), 65536, got) && got != 0)
            sha1.update(buffer.data(), got);
        digest = sha1.finish();
    } else {
        digest = Sha1OfStream(source);
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    const std::wstring hex = Sha1ToHex(digest);
    std::cout << std::string(hex.begin(), hex.end()) << "  " << argv[1] << "\n";
    const char* engine = portable || !Sha1ShaExtensionBlocks() ? "portable" : "sha-extensions";
    std::cerr << engine << " " << seconds.count() << "\n";
    return 0;
}
