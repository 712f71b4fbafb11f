// Ed25519 signing with OpenSSL, in minisign's layout.
#include "TestSigner.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace {

// Derives Ed25519 keys from fixed seeds through OpenSSL and writes public keys and signatures as
// minisign text. The constructor fills the seed and key id and derives the public key, and the
// const methods then only read them. Signing rebuilds the private key from the seed each time, so
// no OpenSSL object outlives a call. OpenSSL failures surface as std::runtime_error, with the
// unique_ptr deleters freeing handles on the way out.
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// Reads exactly 32 bytes from seed, so the caller must supply that many.
Pkey privateKey(const std::uint8_t* seed)
{
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32));
    if (!key)
        throw std::runtime_error("OpenSSL made no Ed25519 key");
    return key;
}

std::string ed25519(const std::uint8_t* seed, std::string_view message)
{
    const Pkey key = privateKey(seed);
    std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    unsigned char signature[64];
    std::size_t size = sizeof signature;
    // Ed25519 does its own hashing, so the digest argument stays null, and it signs in one
    // EVP_DigestSign call rather than in updates. size goes in as the buffer's capacity and comes
    // back as the length written.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &size, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        size != 64)
        throw std::runtime_error("OpenSSL could not sign");
    return std::string(reinterpret_cast<const char*>(signature), 64);
}

}  // namespace

std::string testBase64(const std::uint8_t* bytes, std::size_t size)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < size; i += 3) {
        // Missing bytes of the last group count as zero, which keeps the unused bits clear as
        // canonical base64 demands. The single byte 0xff gives group 0xff0000, so indexes 63 and
        // 48, then two pads: "/w==".
        const std::uint32_t group = std::uint32_t(bytes[i]) << 16 |
                                    (i + 1 < size ? std::uint32_t(bytes[i + 1]) << 8 : 0) |
                                    (i + 2 < size ? std::uint32_t(bytes[i + 2]) : 0);
        text += alphabet[group >> 18 & 63];
        text += alphabet[group >> 12 & 63];
        text += i + 1 < size ? alphabet[group >> 6 & 63] : '=';
        text += i + 2 < size ? alphabet[group & 63] : '=';
    }
    return text;
}

std::string testSha256Hex(std::string_view bytes)
{
    unsigned char digest[32];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1 || size != 32)
        throw std::runtime_error("no SHA-256");
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

TestSigner::TestSigner(std::uint8_t number)
{
    // The cast wraps modulo 256; number 1 gives seed bytes 32, 39, 46 and so on, and a key id
    // starting A1 A0 A3.
    for (std::size_t i = 0; i < sizeof seed_; ++i)
        seed_[i] = std::uint8_t(number * 31 + i * 7 + 1);
    for (std::size_t i = 0; i < publicKey_.keyId.size(); ++i)
        publicKey_.keyId[i] = std::uint8_t(number ^ (0xA0 + i));
    const Pkey key = privateKey(seed_);
    std::size_t size = publicKey_.key.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), publicKey_.key.data(), &size) != 1 || size != 32)
        throw std::runtime_error("OpenSSL gave no public key");
}

std::string TestSigner::publicKeyLine() const
{
    // 2 algorithm bytes, 8 of key id and 32 of key make 42, which encode to 56 characters without
    // padding.
    std::string bytes = "Ed";
    bytes.append(reinterpret_cast<const char*>(publicKey_.keyId.data()), publicKey_.keyId.size());
    bytes.append(reinterpret_cast<const char*>(publicKey_.key.data()), publicKey_.key.size());
    return testBase64(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string TestSigner::publicKeyFile() const
{
    return "untrusted comment: minisign public key " + minisignKeyIdText(publicKey_.keyId) + "\n" +
           publicKeyLine() + "\n";
}

std::string TestSigner::sign(std::string_view bytes, std::string_view trustedComment) const
{
    const auto prehash = blake2b512(bytes);
    if (!prehash)
        throw std::runtime_error("no prehash");
    const std::string signature =
        ed25519(seed_, std::string_view(reinterpret_cast<const char*>(prehash->data()), prehash->size()));
    // "ED" marks a prehashed signature, while the key line keeps "Ed" for the same key.
    std::string line = "ED";
    line.append(reinterpret_cast<const char*>(publicKey_.keyId.data()), publicKey_.keyId.size());
    line += signature;
    // Covers the 64 raw signature bytes followed by the comment text without its "trusted comment:
    // " prefix, so changing either one breaks it.
    const std::string global = ed25519(seed_, signature + std::string(trustedComment));
    return "untrusted comment: signature from minisign secret key\n" +
           testBase64(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()) + "\n" +
           "trusted comment: " + std::string(trustedComment) + "\n" +
           testBase64(reinterpret_cast<const std::uint8_t*>(global.data()), global.size()) + "\n";
}
