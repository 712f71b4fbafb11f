// The signature check of a build with update keys: each manifest is taken
// only with its signature file beside it (the manifest's URL + ".minisig"),
// signed by one of the build's keys for the path it was fetched from, with
// the members that name its file by size and SHA-256, a version not below
// the one accepted before, and not expired. A build without keys never asks
// for a signature.
#pragma once

#include "common/Minisign.h"
#include "common/TrustedKeys.h"
#include "core/SignedManifest.h"
#include "win32/HttpClient.h"

#include <string>
#include <string_view>
#include <vector>

// Fetches the signature file of the manifest at origin + manifestPath under
// the same limits as the manifest, and checks the body with it against the
// keys, manifestPath, the version accepted before for this manifest and the
// clock.
SignedManifestCheck CheckManifestSignature(const HttpSession& session, const std::wstring& origin,
                                           const std::wstring& manifestPath, const std::string& body,
                                           const TrustedKeys& keys);

// Once the manifest was accepted whole: its version is the new floor for
// it (see ManifestVersionStore.h).
void RecordAcceptedManifest(const std::wstring& origin, const std::wstring& manifestPath,
                            const SignedManifestMembers& members);
