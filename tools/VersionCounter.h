// The version counter of a signed file that the programs refuse to take
// lower than before (the patch index, each update manifest): the next
// version is derived only from a published file whose signature verifies,
// or given by the operator within a bounded step, so that neither a
// tampered file on the server nor a typing mistake can push the counter
// where no later publish can follow.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace publish {

// The largest step of the version that the tools take without
// --allow-version-jump, over the published file's verified version (or over
// 0 when none verifies). A publish goes up by one; a larger step comes only
// from --version, where a slip of the keyboard would be signed for good.
constexpr std::int64_t maxVersionStep = 1000;

// What the published file says about the counter.
struct PublishedVersion {
    enum class State { None, Verified, Unverifiable } state = State::None;
    std::int64_t version = 0; // when Verified
    std::string problem;      // when Unverifiable: why, with the version it states if any
};

// How the operator asked for the version.
struct VersionRequest {
    std::optional<std::int64_t> version; // --version N
    bool allowJump = false;              // --allow-version-jump
};

// The file the counter belongs to, in the words of the refusals.
struct VersionedFile {
    std::string path; // as shown to the operator
    std::string noun; // what it is, for example "served index"
};

// The version of the next publish: the requested one when given, else one
// above the verified published version, else 1 when nothing is published.
// Nothing, with the reason in problem, for an unverifiable published file
// without a requested version, a requested version not above a verified
// one, or a version more than maxVersionStep above the verified one (or
// above 0) unless the jump is allowed.
std::optional<std::int64_t> nextSignedVersion(const PublishedVersion& published, const VersionRequest& request,
                                              const VersionedFile& file, std::string& problem);

} // namespace publish
