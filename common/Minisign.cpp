// minisign keys and prehashed signatures, checked with OpenSSL's Ed25519 and
// BLAKE2b-512.
#include "common/Minisign.h"

#include "common/Hex.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr std::uint8_t kAlgorithmEd[2] = {'E', 'd'}; // Ed25519 over the file itself
constexpr std::uint8_t kAlgorithmED[2] = {'E', 'D'}; // Ed25519 over its BLAKE2b-512

// Algorithm, key id, key: 42 bytes, which is 56 base64 characters without padding. The offsets 2
// and 10 used further down follow from this layout.
constexpr std::size_t kPublicKeySize = 2 + 8 + 32;
// Algorithm, key id, Ed25519 signature: 74 bytes, which is 100 base64 characters ending in one
// "=".
constexpr std::size_t kSignatureSize = 2 + 8 + 64;
constexpr std::size_t kGlobalSignatureSize = 64;

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// With these deleters the OpenSSL objects are released on every return path of verifyEd25519,
// including the early ones.
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The key id stays empty for refusals that happen before the signature line has been decoded.
MinisignVerdict refused(MinisignFailure failure, std::string detail,
                        std::optional<MinisignKeyId> keyId = std::nullopt)
{
    return MinisignVerdict{failure, keyId, std::move(detail)};
}

// Splits the file into its lines: each must end in LF, and none may hold a
// CR (a line end of another system would otherwise reach the trusted
// comment, which is signed byte for byte).
std::optional<std::vector<std::string_view>> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt;
        // The lines are views into the caller's text, not copies, so they are valid only as long
        // as that text is.
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    for (std::string_view line : lines) {
        if (line.find('\r') != std::string_view::npos)
            return std::nullopt;
    }
    return lines;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr stops at the end of a shorter text, which then compares unequal instead of being read
    // past its end.
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

std::optional<std::vector<std::uint8_t>> decodeCanonicalBase64(std::string_view text, std::size_t expectedSize)
{
    // Every started group of three bytes takes four characters: 74 bytes need 76 / 3 = 25 groups,
    // so 100 characters.
    const std::size_t encodedSize = (expectedSize + 2) / 3 * 4;
    if (text.size() != encodedSize)
        return std::nullopt;
    // The outer remainder turns 3 into 0 for whole groups: 42 bytes need no "=", 74 need one and
    // 64 need two.
    const std::size_t padding = (3 - expectedSize % 3) % 3;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(expectedSize);
    std::uint32_t bits = 0;
    int bitCount = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only these last positions may hold "=", and they must. Anywhere earlier it has no
        // base64Value and is refused below.
        if (i >= text.size() - padding) {
            if (text[i] != '=')
                return std::nullopt;
            continue;
        }
        const int value = base64Value(text[i]);
        if (value < 0)
            return std::nullopt;
        // At most 6 bits are left over from earlier characters, so at most 12 are held here. For
        // "/w==" the values 63 and 48 make 4080: the upper 8 bits give the byte 0xFF and the lower
        // 4 remain as 0. With "/x==" a 1 remains, which the check after the loop refuses.
        bits = (bits << 6) | std::uint32_t(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.push_back(std::uint8_t(bits >> bitCount));
            bits &= (1u << bitCount) - 1;
        }
    }
    // The bits of the last character beyond the data must be zero: another
    // value would be a second spelling of the same bytes.
    if (bits != 0 || bytes.size() != expectedSize)
        return std::nullopt;
    return bytes;
}

std::string minisignKeyIdText(const MinisignKeyId& keyId)
{
    // A little-endian number, as minisign prints it: the last byte first.
    MinisignKeyId printed = keyId;
    // Done on a copy, because the stored order is the one that the key id comparisons use.
    std::reverse(printed.begin(), printed.end());
    return hexText(printed.data(), printed.size(), HexCase::Upper);
}

std::optional<MinisignPublicKey> parseMinisignPublicKey(std::string_view base64Line)
{
    const auto bytes = decodeCanonicalBase64(base64Line, kPublicKeySize);
    // A successful decode holds exactly kPublicKeySize bytes, so this comparison and the copies
    // below stay within it.
    if (!bytes || std::memcmp(bytes->data(), kAlgorithmEd, 2) != 0)
        return std::nullopt;
    MinisignPublicKey key;
    std::memcpy(key.keyId.data(), bytes->data() + 2, key.keyId.size());
    std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
    return key;
}

std::optional<std::vector<MinisignPublicKey>> parseMinisignPublicKeyList(std::string_view text)
{
    std::vector<MinisignPublicKey> keys;
    // Handled before the loop, which would try to parse the empty text as a key and refuse it.
    if (text.empty())
        return keys;
    for (;;) {
        const std::size_t comma = text.find(',');
        // Without a comma the position is npos, and substr then takes all the remaining text.
        const auto key = parseMinisignPublicKey(text.substr(0, comma));
        if (!key)
            return std::nullopt;
        // Signatures are matched to keys by id alone, so two keys with one id would make that
        // choice ambiguous.
        for (const MinisignPublicKey& other : keys) {
            if (other.keyId == key->keyId)
                return std::nullopt;
        }
        keys.push_back(*key);
        if (comma == std::string_view::npos)
            break;
        // After a trailing comma this leaves an empty text, which the next round refuses as a key.
        text.remove_prefix(comma + 1);
    }
    if (keys.size() > 2)
        return std::nullopt;
    return keys;
}

std::optional<std::array<std::uint8_t, 64>> blake2b512(std::string_view bytes)
{
    std::array<std::uint8_t, 64> digest{};
    unsigned int size = 0;
    // A failed digest leaves zeros or a part of one: verifying a signature
    // against that would check something other than the signed bytes.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_blake2b512(), nullptr) != 1 ||
        size != digest.size())
        return std::nullopt;
    return digest;
}

bool verifyEd25519(const std::array<std::uint8_t, 32>& publicKey, const std::uint8_t* signature64,
                   std::string_view message)
{
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    if (!key || !context)
        return false;
    // Ed25519 hashes internally: no digest is named here.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means that the signature matches. OpenSSL reports a mismatch as 0 and other errors
    // possibly as negative values, so a plain test for non-zero would accept some failures.
    return EVP_DigestVerify(context.get(), signature64, 64, reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

MinisignVerdict verifyMinisignSignature(std::string_view signedBytes, std::string_view signatureFile,
                                        const std::vector<MinisignPublicKey>& keys)
{
    // Refused by size first, before any work is spent on splitting or decoding it.
    if (signatureFile.size() > maxMinisignSignatureFileSize)
        return refused(MinisignFailure::Malformed, "the signature file is larger than 16 KiB");
    const auto lines = splitLines(signatureFile);
    if (!lines || lines->size() != 4)
        return refused(MinisignFailure::Malformed,
                       "the signature file is not four lines ending in LF without CR");
    // The trusted prefix must be present for the substr further down to cut off the right part.
    // The text of the untrusted comment is covered by neither signature, so nothing may be
    // concluded from it.
    if (!startsWith((*lines)[0], kUntrustedPrefix) || !startsWith((*lines)[2], kTrustedPrefix))
        return refused(MinisignFailure::Malformed, "a comment line of the signature file lacks its prefix");
    const auto signature = decodeCanonicalBase64((*lines)[1], kSignatureSize);
    const auto globalSignature = decodeCanonicalBase64((*lines)[3], kGlobalSignatureSize);
    if (!signature || !globalSignature)
        return refused(MinisignFailure::Malformed, "a signature line is not canonical base64 of the right length");

    // Read before the algorithm is checked, so that every refusal from here on can name the key.
    // The id is only a claim until the signatures have been verified.
    MinisignKeyId keyId;
    std::memcpy(keyId.data(), signature->data() + 2, keyId.size());
    if (std::memcmp(signature->data(), kAlgorithmEd, 2) == 0)
        return refused(MinisignFailure::LegacyAlgorithm,
                       "the signature uses the legacy algorithm Ed instead of the prehashed ED", keyId);
    if (std::memcmp(signature->data(), kAlgorithmED, 2) != 0)
        return refused(MinisignFailure::UnknownAlgorithm, "the signature names an unknown algorithm", keyId);

    // Points into the caller's keys, so no copy is made. If ids were repeated the last match would
    // win; parseMinisignPublicKeyList does not return such lists.
    const MinisignPublicKey* key = nullptr;
    for (const MinisignPublicKey& candidate : keys) {
        if (candidate.keyId == keyId)
            key = &candidate;
    }
    if (!key)
        return refused(MinisignFailure::UnknownKey,
                       "the signature was made by key " + minisignKeyIdText(keyId) + ", which is not configured",
                       keyId);

    // What Ed25519 verifies below is this 64-byte digest as its message, not the file's own bytes.
    const auto prehash = blake2b512(signedBytes);
    if (!prehash)
        return refused(MinisignFailure::CryptoFailure, "the BLAKE2b-512 prehash could not be computed", keyId);
    // The signature proper starts after the 2 algorithm bytes and the 8 bytes of the key id.
    const std::uint8_t* signatureBytes = signature->data() + 10;
    if (!verifyEd25519(key->key, signatureBytes,
                       std::string_view(reinterpret_cast<const char*>(prehash->data()), prehash->size())))
        return refused(MinisignFailure::BadSignature, "the signature does not match the signed file", keyId);

    // The global signature covers the signature and the trusted comment, so
    // neither can be swapped for another one made by the same key.
    std::string global(reinterpret_cast<const char*>(signatureBytes), 64);
    // The comment enters without its prefix and without its LF, which splitLines has already
    // dropped. One byte more or less here would make good signatures fail.
    global += (*lines)[2].substr(kTrustedPrefix.size());
    if (!verifyEd25519(key->key, globalSignature->data(), global))
        return refused(MinisignFailure::BadGlobalSignature,
                       "the global signature does not match the trusted comment", keyId);
    return MinisignVerdict{MinisignFailure::None, keyId, {}};
}
