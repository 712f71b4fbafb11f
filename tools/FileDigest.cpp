#include "FileDigest.h"

#include "PublishIo.h"

#include <system_error>

namespace publish {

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
