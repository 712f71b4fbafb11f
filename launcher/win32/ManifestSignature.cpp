// The signature file's fetch and the signed manifest's acceptance.
#include "win32/ManifestSignature.h"

#include "win32/ManifestVersionStore.h"

#include <windows.h>

namespace {

// Seconds since 1970 by this computer's clock.
std::int64_t Now()
{
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = std::uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime;
    // FILETIME counts 100 ns from 1601; 11644473600 s lie between 1601 and 1970.
    return std::int64_t(ticks / 10000000) - 11644473600LL;
}

// The path as the manifest's "path" member spells it; the launcher builds
// its manifest paths from ASCII alone.
std::string Narrow(const std::wstring& text)
{
    std::string narrow;
    for (const wchar_t c : text)
        narrow += static_cast<char>(c);
    return narrow;
}

}  // namespace

SignedManifestCheck CheckManifestSignature(const HttpSession& session, const std::wstring& origin,
                                           const std::wstring& manifestPath, const std::string& body,
                                           const TrustedKeys& keys)
{
    const std::wstring url = origin + manifestPath;
    std::string signature;
    if (HttpGetText(session, url + L".minisig", signature) != HttpTextResult::Received ||
        signature.size() > maxMinisignSignatureFileSize)
        return SignedManifestCheck{ManifestRefusal::NoSignature, std::nullopt,
                                   "the signature file could not be fetched or is over 16 KiB"};
    return CheckSignedManifest(body, signature, keys.keys, Narrow(manifestPath),
                               AcceptedManifestVersion(origin, manifestPath), Now());
}

void RecordAcceptedManifest(const std::wstring& origin, const std::wstring& manifestPath,
                            const SignedManifestMembers& members)
{
    RecordAcceptedManifestVersion(origin, manifestPath, members.version);
}
