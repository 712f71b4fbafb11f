#include "win32/ManifestFileMatch.h"

#include "win32/FileByteSource.h"
#include "core/SignedFileMatch.h"
#include "win32/FileByteSource.h"
#include "win32/FileDigests.h"

bool FileMatchesManifest(const std::wstring& path, const UpdateManifest& manifest)
{
    if (Sha1OfFile(path) != manifest.ExpectedSha1())
        return false;
    if (!manifest.SignedMembers())
        return true;
    FileByteSource source(path, FILE_ATTRIBUTE_NORMAL);
    return source.isOpen() && BytesMatchSignedMembers(source, *manifest.SignedMembers());
}

StepResult DownloadMismatch(bool launcherManifest, const UpdateManifest& manifest)
{
    if (manifest.SignedMembers())
        return ManifestRefusalResult(launcherManifest, ManifestRefusal::DownloadMismatch);
    return {launcherManifest ? LauncherError::LauncherChecksumMismatch : LauncherError::StubChecksumMismatch, 0};
}
