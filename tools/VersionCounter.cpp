#include "VersionCounter.h"

#include <limits>

namespace publish {

std::optional<std::int64_t> nextSignedVersion(const PublishedVersion& published,
                                              std::optional<std::int64_t> requested, std::string& problem)
{
    const bool verified = published.state == PublishedVersion::State::Verified;
    if (requested) {
        const std::int64_t floor = verified ? published.version : 0;
        const std::int64_t ceiling = floor > std::numeric_limits<std::int64_t>::max() - kMaxVersionJump
                                         ? std::numeric_limits<std::int64_t>::max()
                                         : floor + kMaxVersionJump;
        if (*requested <= floor || *requested > ceiling) {
            problem = "--version " + std::to_string(*requested) + " must lie from " + std::to_string(floor + 1) +
                      " to " + std::to_string(ceiling) +
                      (verified ? " (above the published version " + std::to_string(published.version) + ")"
                                : std::string());
            return std::nullopt;
        }
        return requested;
    }
    switch (published.state) {
    case PublishedVersion::State::None:
        return 1;
    case PublishedVersion::State::Unverifiable:
        problem = published.problem +
                  "; its version cannot be trusted, so give the next one with --version N (above the highest "
                  "version players may have accepted)";
        return std::nullopt;
    case PublishedVersion::State::Verified:
        break;
    }
    if (published.version == std::numeric_limits<std::int64_t>::max()) {
        problem = "the published version is the last one there is";
        return std::nullopt;
    }
    return published.version + 1;
}

} // namespace publish
