// Public keys and signature files in minisign's formats, and the check of a
// signature made with the prehashed algorithm: Ed25519 over the BLAKE2b-512
// of the signed file, plus the global signature over the trusted comment.
// Byte strings throughout, no Qt; the cryptography is OpenSSL's. The patcher,
// the launcher and the publishing tools all check signatures with this code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    MinisignKeyId keyId{};
    std::array<std::uint8_t, 32> key{};
};

// The largest signature file that is read at all: minisign's own files are
// far below it, so anything longer is not one.
constexpr std::size_t maxMinisignSignatureFileSize = 16 * 1024;

// A key id as minisign prints it ("minisign public key D16B44272450E4F4"):
// the eight bytes read as a little-endian number, in upper-case hexadecimal.
std::string minisignKeyIdText(const MinisignKeyId& keyId);

// The base64 line of a minisign public key file: 56 characters of canonical
// base64 that decode to the algorithm "Ed", the key id and the 32-byte key.
// Nothing for anything else (a blank, padding, a comment line, another
// length or algorithm).
std::optional<MinisignPublicKey> parseMinisignPublicKey(std::string_view base64Line);

// One or two such keys separated by a comma, with different key ids, as the
// build setting holds them. An empty text gives an empty list; anything not
// valid gives nothing.
std::optional<std::vector<MinisignPublicKey>> parseMinisignPublicKeyList(std::string_view text);

// Why a signature was refused.
enum class MinisignFailure {
    None,
    Malformed,       // not four lines of the expected form, bad base64, too long
    LegacyAlgorithm, // "Ed": the file itself was signed, not its hash
    UnknownAlgorithm,
    UnknownKey,      // no configured key has the signature's key id
    BadSignature,    // the signature does not match the file
    BadGlobalSignature, // the trusted comment or signature was changed
    CryptoFailure,   // the cryptographic library failed: nothing was verified
};

struct MinisignVerdict {
    MinisignFailure failure = MinisignFailure::None;
    // The key id named by the signature, once it could be read.
    std::optional<MinisignKeyId> keyId;
    // One line on what was wrong, for the log; empty when valid.
    std::string detail;

    bool valid() const { return failure == MinisignFailure::None; }
};

// Checks a signature file (the whole text of a .minisig file) for the signed
// bytes against the configured keys. The file is four lines, each ending in
// LF: "untrusted comment: ...", the signature in base64, "trusted comment:
// ...", the global signature in base64. A CR anywhere in it, a fifth line
// or a file over maxMinisignSignatureFileSize is malformed.
MinisignVerdict verifyMinisignSignature(std::string_view signedBytes, std::string_view signatureFile,
                                        const std::vector<MinisignPublicKey>& keys);

// The primitive underneath: one Ed25519 signature of a message.
bool verifyEd25519(const std::array<std::uint8_t, 32>& publicKey, const std::uint8_t* signature64,
                   std::string_view message);

// BLAKE2b-512 of the bytes, the prehash of the "ED" algorithm; nothing when
// the library could not compute it.
std::optional<std::array<std::uint8_t, 64>> blake2b512(std::string_view bytes);

// Strict base64 (standard alphabet, "=" padding): nothing unless the text is
// the one canonical encoding of exactly expectedSize bytes (no blank or line
// break, no missing or extra padding, no stray bits in the last character).
std::optional<std::vector<std::uint8_t>> decodeCanonicalBase64(std::string_view text, std::size_t expectedSize);
