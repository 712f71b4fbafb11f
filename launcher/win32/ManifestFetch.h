// Fetching and reading one update manifest, shared by the self-update and
// the client library update: each maps the outcome onto its own codes.
#pragma once

#include "core/UpdateManifest.h"
#include "win32/HttpClient.h"
#include "win32/ManifestSignature.h"

#include <string>

enum class ManifestFetch {
    Read,        // manifest holds its digest (and, when signed, its signed members)
    NotFetched,  // no answer, a status outside 200-299, or a time limit ran out
    NotValid,    // a body over the size limit, not JSON, or no usable "sha1"
    Refused,     // keys required and the signature or its members refused it
};

// The manifest at origin + manifestPath ("/launcher/manifest.json",
// "/stub/<digest>/manifest.json"). Without required keys it is read as it
// comes; with them it is read only once its signature, its "path" and its
// members were accepted (refusal says why not), and its version is then
// recorded.
ManifestFetch FetchManifest(const HttpSession& session, const std::wstring& origin, const std::wstring& manifestPath,
                            const TrustedKeys& keys, UpdateManifest& manifest, SignedManifestCheck& refusal);
