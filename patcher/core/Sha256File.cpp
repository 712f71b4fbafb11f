// File digest on OpenSSL's SHA256_Init/Update/Final.
#include "core/Sha256File.h"

#include "core/LocalPath.h"

#include <fstream>

// The SHA256_* functions are deprecated in OpenSSL 3 in favour of EVP; they
// are still part of libcrypto and are the ones this digest is defined by.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/sha.h>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::string sha256ToHex(const Sha256Digest& digest)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * digest.size());
    for (unsigned char byte : digest) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0f]);
    }
    return hex;
}

std::optional<Sha256Digest> sha256FromHex(std::string_view hex)
{
    Sha256Digest digest{};
    if (hex.size() != 2 * digest.size())
        return std::nullopt;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = hexValue(hex[2 * i]);
        const int low = hexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        digest[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return digest;
}

std::optional<std::string> sha256FileHexUnlessStopped(const std::string& path,
                                                      const std::function<bool()>& stopRequested)
{
    std::ifstream in;
    // A name that this system cannot hold is a file that cannot be opened.
    if (const std::optional<std::filesystem::path> local = localPath(path))
        in.open(*local, std::ios::in | std::ios::binary);
    else
        in.setstate(std::ios::failbit);
    SHA256_CTX context;
    SHA256_Init(&context);
    char buffer[4096];
    // A failed open leaves the stream in error: no read, digest of empty input.
    // A read error sets badbit after gcount() bytes, which are still counted.
    while (in.good()) {
        if (stopRequested && stopRequested())
            return std::nullopt;
        in.read(buffer, sizeof buffer);
        SHA256_Update(&context, buffer, static_cast<std::size_t>(in.gcount()));
    }
    Sha256Digest digest;
    SHA256_Final(digest.data(), &context);
    return sha256ToHex(digest);
}

std::string sha256FileHex(const std::string& path)
{
    return *sha256FileHexUnlessStopped(path, {});
}

struct Sha256Stream::Context {
    SHA256_CTX state;
};

Sha256Stream::Sha256Stream()
    : context(std::make_unique<Context>())
{
    SHA256_Init(&context->state);
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(const void* data, std::size_t size)
{
    SHA256_Update(&context->state, data, size);
}

void Sha256Stream::reset()
{
    SHA256_Init(&context->state);
}

std::string Sha256Stream::finishHex()
{
    Sha256Digest digest;
    SHA256_Final(digest.data(), &context->state);
    reset();
    return sha256ToHex(digest);
}
