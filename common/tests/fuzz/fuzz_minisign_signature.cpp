// Any bytes as a signature file for a fixed index and the two test keys: a
// verdict with a reason, never a crash; the key id is known exactly when the
// signature line could be read, and nothing but the real signature verifies.
#include "common/Minisign.h"

#include <cstdint>
#include <string_view>

namespace {

const std::string_view kIndex = "tarnwick-patchindex 1\nversion 42\n";

const std::vector<MinisignPublicKey>& keys()
{
    static const std::vector<MinisignPublicKey> parsed = *parseMinisignPublicKeyList(
        "RWR85/citHJ/bpuyXjVX/4En2P6jcuT/dHSmj7AKEYVYfLPZK6nT1dPL,"
        "RWRgA/nFB4z1pj82T4p4JO37YrVYg1yNziQF/5xzlDuOLCs6WlmtbkVj");
    return parsed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const MinisignVerdict verdict = verifyMinisignSignature(kIndex, text, keys());
    if (verdict.valid() != verdict.detail.empty())
        __builtin_trap();
    if ((verdict.failure == MinisignFailure::Malformed) == verdict.keyId.has_value())
        __builtin_trap();
    // The same file for other signed bytes never verifies too.
    if (verdict.valid() && verifyMinisignSignature("other", text, keys()).valid())
        __builtin_trap();
    // The key line parser sees the same bytes.
    if (const auto key = parseMinisignPublicKey(text); key && size != 56)
        __builtin_trap();
    return 0;
}
