// Manifest reading with nlohmann-json in strict mode.
#include "core/UpdateManifest.h"

#include "core/Sha1Hex.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace {

// The member's string value; nothing when it is absent, the document is not
// an object, or the value is not a string.
std::optional<std::string> StringMember(const nlohmann::json& document, const char* name)
{
    const auto member = document.find(name);
    if (member == document.end() || !member->is_string())
        return std::nullopt;
    return member->get<std::string>();
}

}  // namespace

UpdateManifest::Status UpdateManifest::Read(const std::string& body, UpdateManifest& out)
{
    try {
        // No callback, exceptions on, comments refused; the whole body must be
        // one value (trailing commas are never accepted by this library).
        const auto document = nlohmann::json::parse(body, nullptr, true, false);
        const auto sha1 = StringMember(document, "sha1");
        if (!sha1)
            return Status::MissingSha1;
        UpdateManifest manifest;
        manifest.expectedSha1_ = ParseSha1Hex(*sha1);
        manifest.url_ = StringMember(document, "url");
        out = std::move(manifest);
        return Status::Ok;
    } catch (const std::exception&) {
        // parse_error from the library, invalid_argument from ParseSha1Hex,
        // or no memory for a huge body: in every case there is no usable digest.
        return Status::MissingSha1;
    }
}

UpdateManifest::Status UpdateManifest::DownloadUrl(std::wstring& url) const
{
    if (!url_)
        return Status::MissingUrl;
    try {
        std::wstring widened;
        widened.reserve(url_->size());
        for (const char c : *url_)
            widened += static_cast<wchar_t>(static_cast<unsigned char>(c));
        url = std::move(widened);
        return Status::Ok;
    } catch (const std::exception&) {
        return Status::MissingUrl;
    }
}
