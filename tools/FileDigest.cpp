/*
 * Hashes a whole file into hex text, turning a missing digest into a PublishError that names the
 * file.
 */
#include "FileDigest.h"

#include "PublishIo.h"

#include <optional>

namespace publish {

std::string sha256HexOf(const std::filesystem::path& file)
{
    const std::optional<Sha256Digest> digest = sha256OfReadableFile(file.string());
    if (!digest)
        throw PublishError("cannot read " + displayPath(file));
    return sha256ToHex(*digest);
}

} // namespace publish
