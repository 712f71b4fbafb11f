// Any bytes as a signed manifest and its signature file (split at the first
// NUL byte): the members' reader and the whole check give an answer, never a
// crash or an escaping exception; what they accept keeps its bounds, and an
// acceptance never survives a change to the manifest's bytes.
#include "core/SignedManifest.h"

#include <cstdint>
#include <limits>
#include <string_view>

namespace {

constexpr std::string_view kPath = "/launcher/manifest.json";

const std::vector<MinisignPublicKey>& keys()
{
    static const std::vector<MinisignPublicKey> parsed = *parseMinisignPublicKeyList(
        "RWR85/citHJ/bpuyXjVX/4En2P6jcuT/dHSmj7AKEYVYfLPZK6nT1dPL");
    return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view body = input.substr(0, split);
    const std::string_view signature = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

    if (const auto members = ReadSignedManifestMembers(body)) {
        constexpr auto largest = std::uint64_t(std::numeric_limits<std::int64_t>::max());
        if (members->version < 1 || members->size > largest || members->expires.has_value() == members->expiresText.empty())
            __builtin_trap();
    }
    const SignedManifestCheck check = CheckSignedManifest(body, signature, keys(), kPath, 7, 1800000000);
    if ((check.refusal == ManifestRefusal::None) != check.detail.empty())
        __builtin_trap();
    if (check.refusal == ManifestRefusal::None &&
        CheckSignedManifest(std::string(body) + " ", signature, keys(), kPath, 7, 1800000000).refusal ==
            ManifestRefusal::None)
        __builtin_trap();
    // Its result code is one of the refusal codes, for either step.
    const StepResult result = ManifestRefusalResult(split % 2 == 0, check.refusal, check.members);
    if (check.refusal != ManifestRefusal::None && (std::uint32_t(result.code) < 21 || std::uint32_t(result.code) > 36))
        __builtin_trap();
    return 0;
}
