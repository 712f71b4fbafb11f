// Reading the trusted keys' build setting.
#include "common/TrustedKeys.h"

#include <utility>

TrustedKeys trustedKeysFromSetting(std::string_view setting)
{
    TrustedKeys trusted;
    // Taken from the text and not from the parse result, so a failed parse cannot turn the
    // requirement off.
    trusted.required = !setting.empty();
    if (auto parsed = parseMinisignPublicKeyList(setting))
        trusted.keys = std::move(*parsed);
    return trusted;
}
