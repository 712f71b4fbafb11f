// The next signed version: one above a verified published version, or the
// operator's own within a bounded step; never one taken from a file whose
// signature does not verify.
#include "VersionCounter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

using publish::PublishedVersion;
using State = PublishedVersion::State;

constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();

struct Case {
    const char* name;
    PublishedVersion published;
    publish::VersionRequest request;
    std::optional<std::int64_t> next; // nothing: refused
    const char* problemHolds;         // a part of the refusal's words
};

const Case kCases[] = {
    {"nothing published starts at 1", {State::None, 0, {}}, {}, 1, ""},
    {"one above the verified version", {State::Verified, 41, {}}, {}, 42, ""},
    {"the operator's version above the verified one", {State::Verified, 41, {}}, {100, false}, 100, ""},
    {"a step of exactly the largest one", {State::Verified, 41, {}}, {41 + 1000, false}, 1041, ""},
    {"a larger step is refused", {State::Verified, 41, {}}, {41 + 1001, false}, std::nullopt,
     "more than 1000 above the served index's verified version 41"},
    {"a larger step when allowed", {State::Verified, 41, {}}, {41 + 1001, true}, 1042, ""},
    {"a larger step over nothing verified", {State::None, 0, {}}, {1001, false}, std::nullopt,
     "above 0 (no served index verifies)"},
    {"an equal version is refused", {State::Verified, 41, {}}, {41, false}, std::nullopt,
     "--version 41 is not above version 41"},
    {"a lower version is refused", {State::Verified, 41, {}}, {7, true}, std::nullopt, "is not above"},
    {"an unverifiable file gives no version", {State::Unverifiable, 0, "signed by another key"}, {}, std::nullopt,
     "signed by another key, so the next version is unknown"},
    {"an unverifiable file with the operator's version", {State::Unverifiable, 0, "damaged"}, {5, false}, 5, ""},
    {"the last version there is", {State::Verified, kLast, {}}, {}, std::nullopt, "the last one there is"},
};

class NextSignedVersion : public testing::TestWithParam<Case> {};

TEST_P(NextSignedVersion, FollowsTheRule)
{
    const Case& c = GetParam();
    std::string problem;
    const auto next =
        publish::nextSignedVersion(c.published, c.request, {"index/patchindex.txt", "served index"}, problem);
    EXPECT_EQ(next, c.next) << problem;
    if (c.next)
        EXPECT_TRUE(problem.empty()) << problem;
    else
        EXPECT_NE(problem.find(c.problemHolds), std::string::npos) << problem;
}

INSTANTIATE_TEST_SUITE_P(Cases, NextSignedVersion, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

} // namespace
