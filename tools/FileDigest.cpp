#include "FileDigest.h"

#include "PublishIo.h"
#include "core/Sha256File.h"

#include <openssl/evp.h>

#include <system_error>

namespace publish {

struct Sha256::Context {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256::Sha256() : context_(std::make_unique<Context>())
{
    if (!context_->md || EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr) != 1)
        throw PublishError("OpenSSL cannot compute SHA-256");
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size)
{
    EVP_DigestUpdate(context_->md.get(), data, size);
}

std::string Sha256::finishHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md.get(), digest, &length);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

std::string sha256HexOf(const std::filesystem::path& file)
{
    // The patcher's own file digest. It cannot fail, so an unreadable file
    // would come back as the digest of nothing: that is told apart by size.
    static const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const auto digest = sha256FileHex(file.string());
    std::error_code error;
    if (digest == kEmptyDigest && (std::filesystem::file_size(file, error) != 0 || error))
        throw PublishError("cannot read " + displayPath(file));
    return digest;
}

} // namespace publish
