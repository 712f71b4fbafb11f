// The JSON update manifests of the anti-cheat update server: the digest a
// file must have and where to download it. Reading never throws; bad
// documents map onto the missing-member outcomes the steps already report.
#pragma once

#include "core/Sha1.h"
#include "core/SignedManifest.h"

#include <optional>
#include <string>

class UpdateManifest {
public:
    enum class Status { Ok, MissingSha1, MissingUrl };

    // Strict JSON parse, then "sha1" through ParseSha1Hex. A body that is not
    // JSON (an empty one too), not an object, or whose "sha1" is absent, not a
    // string or not 40 hexadecimal digits gives MissingSha1 and leaves out
    // unchanged.
    static Status Read(const std::string& body, UpdateManifest& out);

    const Sha1Digest& ExpectedSha1() const { return expectedSha1_; }

    // "url" absent or not a string gives MissingUrl and leaves url unchanged;
    // otherwise its bytes, each widened to one UTF-16 unit.
    Status DownloadUrl(std::wstring& url) const;

    // Set once the manifest's signature and members were accepted: the file
    // it names must then also have this size and SHA-256.
    void SetSignedMembers(const SignedManifestMembers& members) { signed_ = members; }
    const std::optional<SignedManifestMembers>& SignedMembers() const { return signed_; }

private:
    Sha1Digest expectedSha1_;
    std::optional<std::string> url_;
    std::optional<SignedManifestMembers> signed_;
};
