// Matching a file against its manifest (see the header).
#include "win32/ManifestFileMatch.h"

#include "core/SignedFileMatch.h"
#include "win32/FileByteSource.h"
#include "win32/FileDigests.h"

namespace {

// The signed members, when there are any, over the file from its start.
bool MatchesSignedMembers(FileByteSource& source, const UpdateManifest& manifest)
{
    // True here means only that there is nothing further to compare: both callers have already
    // matched the SHA-1, and a new caller must do so too.
    if (!manifest.SignedMembers())
        return true;
    // The comparison has to start at byte 0, and a held handle may stand wherever earlier reads or
    // writes left it, so a failed seek counts as no match.
    return source.isOpen() && source.seek(0) && BytesMatchSignedMembers(source, *manifest.SignedMembers());
}

}  // namespace

bool FileMatchesManifest(const std::wstring& path, const UpdateManifest& manifest)
{
    if (Sha1OfFile(path) != manifest.ExpectedSha1())
        return false;
    FileByteSource source(path, FILE_ATTRIBUTE_NORMAL);
    return MatchesSignedMembers(source, manifest);
}

bool DownloadMatchesManifest(const HeldDownload& download, const UpdateManifest& manifest)
{
    if (download.Sha1() != manifest.ExpectedSha1())
        return false;
    FileByteSource source(download.handle());
    return MatchesSignedMembers(source, manifest);
}

std::optional<std::uint64_t> SignedSizeLimit(const UpdateManifest& manifest)
{
    if (!manifest.SignedMembers())
        return std::nullopt;
    return manifest.SignedMembers()->size;
}

StepResult DownloadFailure(bool launcherManifest, const HeldDownload& download, const UpdateManifest& manifest)
{
    // Both conditions are needed: without signed members the limit passed was the download kind's
    // maximum, which says nothing about the manifest. If a signed manifest names 1000 bytes, a
    // body cut off for passing 1000 is a mismatch, while a connection dropped at 400 is a failed
    // download.
    if (download.OverLimit() && manifest.SignedMembers())
        return DownloadMismatch(launcherManifest, manifest);
    return {launcherManifest ? LauncherError::LauncherDownloadFailed : LauncherError::StubDownloadFailed, 0};
}

StepResult DownloadMismatch(bool launcherManifest, const UpdateManifest& manifest)
{
    if (manifest.SignedMembers())
        return ManifestRefusalResult(launcherManifest, ManifestRefusal::DownloadMismatch);
    return {launcherManifest ? LauncherError::LauncherChecksumMismatch : LauncherError::StubChecksumMismatch, 0};
}
