// SHA-256 with OpenSSL's EVP interface; every call's result is checked, and
// a failure counts as no match.
#include "core/SignedFileMatch.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace {

// Hashes a ByteSource from offset 0 in reads of up to 65536 bytes while counting them, then
// compares count and digest with the manifest's members. The unique_ptr with this deleter frees
// the digest context on each early return.
struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

bool BytesMatchSignedMembers(ByteSource& source, const SignedManifestMembers& members)
{
    std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 || !source.seek(0))
        return false;
    std::vector<std::uint8_t> buffer(std::size_t{1} << 16);
    std::uint64_t total = 0;
    for (;;) {
        std::uint32_t got = 0;
        if (!source.read(buffer.data(), std::uint32_t(buffer.size()), got))
            return false;
        if (got == 0)
            break;
        total += got;
        // Checked before hashing: with a size of 100000, a second full read brings total to 131072
        // and ends the pass. A shorter stream shows only in the final comparison.
        if (total > members.size)
            return false;
        if (EVP_DigestUpdate(context.get(), buffer.data(), got) != 1)
            return false;
    }
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size())
        return false;
    return total == members.size && digest == members.sha256;
}
