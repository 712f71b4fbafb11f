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

// The manifest's path on the server names its version entry.
std::wstring ManifestPath(const std::wstring& url)
{
    std::wstring host, path;
    INTERNET_PORT port = 0;
    bool secure = false;
    return SplitUrl(url, host, path, port, secure) ? path : url;
}

}  // namespace

UpdateKeys UpdateKeys::FromSetting(std::string_view setting)
{
    UpdateKeys keys;
    keys.required = !setting.empty();
    if (auto parsed = parseMinisignPublicKeyList(setting))
        keys.keys = std::move(*parsed);
    return keys;
}

SignedManifestCheck CheckManifestSignature(const HttpSession& session, const std::wstring& url,
                                           const std::string& body, const UpdateKeys& keys)
{
    std::string signature;
    if (HttpGetText(session, url + L".minisig", signature) != HttpTextResult::Received ||
        signature.size() > maxMinisignSignatureFileSize)
        return SignedManifestCheck{ManifestRefusal::NoSignature, std::nullopt,
                                   "the signature file could not be fetched or is over 16 KiB"};
    return CheckSignedManifest(body, signature, keys.keys, AcceptedManifestVersion(ManifestPath(url)), Now());
}

void RecordAcceptedManifest(const std::wstring& url, const SignedManifestMembers& members)
{
    RecordAcceptedManifestVersion(ManifestPath(url), members.version);
}
