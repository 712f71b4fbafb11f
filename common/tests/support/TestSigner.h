// A signer for tests that writes what `minisign -S -H` writes: the prehashed
// Ed25519 signature of a file's BLAKE2b-512 and the global signature over the
// trusted comment, from a fixed test key. Tests that run as Windows programs
// cannot start minisign, so they sign with this; the native verifier suite
// shows that minisign itself accepts what it writes.
#pragma once

#include "common/Minisign.h"

#include <cstdint>
#include <string>
#include <string_view>

class TestSigner {
public:
    // A key made from the number: the same number gives the same key pair
    // (and key id) on every run.
    explicit TestSigner(std::uint8_t number);

    const MinisignPublicKey& publicKey() const { return publicKey_; }
    // The 56-character line of its .pub file, as a build setting holds it.
    std::string publicKeyLine() const;
    // The whole .pub file, two lines.
    std::string publicKeyFile() const;
    // The four lines of a .minisig file for the bytes.
    std::string sign(std::string_view bytes, std::string_view trustedComment = "timestamp:0\tfile:test") const;

private:
    std::uint8_t seed_[32];
    MinisignPublicKey publicKey_;
};

// Standard base64 with padding.
std::string testBase64(const std::uint8_t* bytes, std::size_t size);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits, as the signed
// files name their files.
std::string testSha256Hex(std::string_view bytes);
