/*
 * Chooses the version of the next signed publish, or returns nothing and puts the reason in
 * problem. The verified published version is the base, or 0 without one. A requested version must
 * exceed the base; without a request the base plus one is taken. Either result then passes the
 * same step limit.
 */
#include "VersionCounter.h"

#include <limits>

namespace publish {

std::optional<std::int64_t> nextSignedVersion(const PublishedVersion& published, const VersionRequest& request,
                                              const VersionedFile& file, std::string& problem)
{
    const bool verified = published.state == PublishedVersion::State::Verified;
    // The version field of an unverifiable file is ignored, so a requested version is then
    // measured from 0.
    const std::int64_t base = verified ? published.version : 0;
    std::int64_t next = 0;
    if (request.version) {
        // With base 0 this also refuses zero and negative requests.
        if (*request.version <= base) {
            problem = "--version " + std::to_string(*request.version) + " is not above version " +
                      std::to_string(base) + " of " + file.path +
                      ", which verifies: players who have that version would refuse a lower one, and an equal one "
                      "with other contents could be swapped for it";
            return std::nullopt;
        }
        next = *request.version;
    } else {
        if (published.state == PublishedVersion::State::Unverifiable) {
            problem = file.path + ": " + published.problem +
                      ", so the next version is unknown: a version taken from it could have been set by anyone "
                      "who can write to the server, and players would keep it for good. State the next version "
                      "with --version N, one above the last you published (also after a change of keys)";
            return std::nullopt;
        }
        // Adding one to the largest value would overflow, which is undefined for signed integers.
        if (base == std::numeric_limits<std::int64_t>::max()) {
            problem = file.path + ": the published version is the last one there is";
            return std::nullopt;
        }
        next = base + 1;
    }
    // From base 5, version 1005 passes and 1006 needs the flag. A derived version is one step up
    // and never stops here.
    if (next - base > maxVersionStep && !request.allowJump) {
        problem = "version " + std::to_string(next) + " is more than " + std::to_string(maxVersionStep) +
                  " above " +
                  (verified ? "the " + file.noun + "'s verified version " + std::to_string(base)
                            : "0 (no " + file.noun + " verifies)") +
                  ": players keep the highest version they saw, so no lower one could be published after it. If "
                  "it is meant, add --allow-version-jump";
        return std::nullopt;
    }
    return next;
}

} // namespace publish
