// What a signed update manifest adds to the plain one, and whether the
// launcher may act on it: the signature by one of the build's keys over the
// manifest's exact bytes, the manifest's own path on the update server
// ("path", so a signature made for one manifest cannot stand in for
// another), the members that name the file by a strong digest ("sha256",
// "size"), the version that only goes up ("version") and an optional end of
// validity ("expires"). Older launchers ignore these members, so one
// manifest serves both.
#pragma once

#include "common/Minisign.h"
#include "core/LauncherError.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SignedManifestMembers {
    std::array<std::uint8_t, 32> sha256{};
    std::uint64_t size = 0;
    std::int64_t version = 0;
    // Seconds since 1970, and the text as the manifest gave it.
    std::optional<std::int64_t> expires;
    std::string expiresText;
};

// Why a manifest or its download was refused.
enum class ManifestRefusal {
    None,
    NoSignature,        // the signature file could not be fetched, or is over 16 KiB
    BadSignature,       // not signed by one of the build's keys, or not as signed
    ForAnotherFile,     // signed, but "path" is missing or names another manifest
    Malformed,          // "sha256", "size" or "version" missing or not of their form
    OlderThanInstalled, // a lower version than one accepted before
    Expired,            // "expires" has passed by this computer's clock
    DownloadMismatch,   // the download has another size or SHA-256 than the manifest names
    // The download is not what Windows would load here: a program for this
    // computer's processor (the launcher), a library for the client host's
    // (VUVozero.dll). Checked in every build, keyed or not.
    NotForThisComputer,
};

// The manifest's "path" member: the path on the update server that the
// manifest was published at ("/launcher/manifest.json",
// "/stub/<40 lower-case hex>/manifest.json"). Nothing when the body is not a
// JSON object or "path" is absent or not a string.
std::optional<std::string> ReadManifestPath(std::string_view body);

// The members of a manifest body (strict JSON, as the plain reader takes it):
// "sha256" a string of 64 hexadecimal digits in either case, "size" a JSON
// integer from 0 to 2^63-1, "version" a JSON integer from 1 to 2^63-1, and,
// when present, "expires" a string "YYYY-MM-DDTHH:MM:SSZ" (UTC). Nothing
// when one of them is missing or of another form; other members are ignored.
std::optional<SignedManifestMembers> ReadSignedManifestMembers(std::string_view body);

struct SignedManifestCheck {
    ManifestRefusal refusal = ManifestRefusal::None;
    // Set when the refusal is None, and for Expired (for its date).
    std::optional<SignedManifestMembers> members;
    // One line on what was wrong, for the log; empty when accepted.
    std::string detail;
};

// The checks in the order that reads nothing unsigned: the signature file
// over the body's bytes against keys, then "path" against manifestPath (the
// path the launcher asked for, byte for byte), then the members, then the
// version against the highest one accepted before for this manifest (0:
// none; an equal version is accepted) and the expiry against now (seconds
// since 1970; an expiry at or before now refuses).
SignedManifestCheck CheckSignedManifest(std::string_view body, std::string_view signatureFile,
                                        const std::vector<MinisignPublicKey>& keys, std::string_view manifestPath,
                                        std::int64_t acceptedVersion, std::int64_t now);

// The result code of a refusal: the launcher manifest's or the stub
// manifest's own (21-36, see LauncherError). For Expired the code's second
// value is the day of the expiry (days since 1970-01-01), which its message
// shows as a date.
StepResult ManifestRefusalResult(bool launcherManifest, ManifestRefusal refusal,
                                 const std::optional<SignedManifestMembers>& members = std::nullopt);
