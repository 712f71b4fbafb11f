// The version counter of a signed file that the programs refuse to take
// lower than before: the next version is derived only from a published file
// whose signature verifies, or given by the operator within a bounded jump,
// so that neither a tampered file on the server nor a typing mistake can
// push the counter where no later publish can follow.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace publish {

// The furthest an operator may move the counter in one publish (and the
// highest first version): far beyond any real number of publishes, far
// below the end of the counter.
constexpr std::int64_t kMaxVersionJump = 1000000;

// What the published file says about the counter.
struct PublishedVersion {
    enum class State { None, Verified, Unverifiable } state = State::None;
    std::int64_t version = 0; // when Verified
    std::string problem;      // when Unverifiable: why
};

// The version of the next publish: requested when given (above a verified
// published version by at most kMaxVersionJump, or from 1 to kMaxVersionJump
// without one), else one above the verified published version, else 1 when
// nothing is published. Nothing, with the reason in problem, for an
// unverifiable published file without a requested version, or a requested
// version outside its bounds.
std::optional<std::int64_t> nextSignedVersion(const PublishedVersion& published,
                                              std::optional<std::int64_t> requested, std::string& problem);

} // namespace publish
