// One manifest fetched, its signature checked when the build has keys, and read.
#include "win32/ManifestFetch.h"

ManifestFetch FetchManifest(const HttpSession& session, const std::wstring& origin, const std::wstring& manifestPath,
                            const TrustedKeys& keys, UpdateManifest& manifest, SignedManifestCheck& refusal)
{
    std::string body;
    switch (HttpGetText(session, origin + manifestPath, body)) {
    case HttpTextResult::Received:
        break;
    // A manifest is a few hundred bytes: anything this large is not one.
    case HttpTextResult::TooLarge:
        return ManifestFetch::NotValid;
    case HttpTextResult::Failed:
        return ManifestFetch::NotFetched;
    }
    // Nothing of a manifest that a key must sign is read before its signature
    // is checked.
    if (keys.required) {
        refusal = CheckManifestSignature(session, origin, manifestPath, body, keys);
        if (refusal.refusal != ManifestRefusal::None)
            return ManifestFetch::Refused;
    }
    UpdateManifest read;
    if (UpdateManifest::Read(body, read) != UpdateManifest::Status::Ok)
        return ManifestFetch::NotValid;
    if (keys.required) {
        read.SetSignedMembers(*refusal.members);
        RecordAcceptedManifest(origin, manifestPath, *refusal.members);
    }
    manifest = std::move(read);
    return ManifestFetch::Read;
}
