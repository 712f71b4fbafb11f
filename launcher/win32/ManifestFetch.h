// Fetching and reading one update manifest, shared by the self-update and
// the client library update: each maps the outcome onto its own codes.
#pragma once

#include "core/UpdateManifest.h"
#include "win32/HttpClient.h"

#include <string>

enum class ManifestFetch {
    Read,        // manifest holds its digest
    NotFetched,  // no answer, a status outside 200-299, or a time limit ran out
    NotValid,    // a body over the size limit, not JSON, or no usable "sha1"
};

ManifestFetch FetchManifest(const HttpSession& session, const std::wstring& url, UpdateManifest& manifest);
