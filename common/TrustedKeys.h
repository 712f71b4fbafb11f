// The public keys a build trusts for one kind of signed file (the patch
// index, the update manifests), read from its build setting. One type and
// one reader for both programs, so that both read the setting alike.
#pragma once

#include "common/Minisign.h"

#include <string_view>
#include <vector>

struct TrustedKeys {
    // Whether the files must be signed. Required without keys (a setting
    // that could not be read) refuses every file rather than none.
    bool required = false;
    std::vector<MinisignPublicKey> keys;
};

// The build setting: empty text for none (nothing need be signed), else one
// or two public key lines separated by a comma (checked when the build is
// configured); a text that is not valid gives required without keys.
TrustedKeys trustedKeysFromSetting(std::string_view setting);
