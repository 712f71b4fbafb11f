#include "win32/ManifestFetch.h"

ManifestFetch FetchManifest(const HttpSession& session, const std::wstring& url, UpdateManifest& manifest)
{
    std::string body;
    switch (HttpGetText(session, url, body)) {
    case HttpTextResult::Received:
        break;
    // A manifest is a few hundred bytes: anything this large is not one.
    case HttpTextResult::TooLarge:
        return ManifestFetch::NotValid;
    case HttpTextResult::Failed:
        return ManifestFetch::NotFetched;
    }
    return UpdateManifest::Read(body, manifest) == UpdateManifest::Status::Ok ? ManifestFetch::Read
                                                                              : ManifestFetch::NotValid;
}
