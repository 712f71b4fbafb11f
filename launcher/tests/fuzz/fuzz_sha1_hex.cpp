// Any text as a digest: either the invalid-argument exception with one of its
// two messages, or a digest whose hex form is the input in lower case.
#include "core/Sha1Hex.h"

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const Sha1Digest digest = ParseSha1Hex(text);
        const std::wstring hex = Sha1ToHex(digest);
        if (hex.size() != text.size())
            __builtin_trap();
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (hex[i] != static_cast<wchar_t>(std::tolower(static_cast<unsigned char>(text[i]))))
                __builtin_trap();
        }
    } catch (const std::invalid_argument& e) {
        if (std::strcmp(e.what(), "SHA1 hex string must be 40 characters.") != 0 &&
            std::strcmp(e.what(), "Invalid hex digit") != 0)
            __builtin_trap();
    }
    return 0;
}
