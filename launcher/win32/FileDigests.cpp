// The file-opening half of the digests; the reading rules live in the core.
#include "win32/FileDigests.h"

#include "core/PeImage.h"
#include "win32/FileByteSource.h"

namespace {

template <typename Reader>
Sha1Digest DigestOfFile(const std::wstring& path, Reader reader)
{
    FileByteSource source(path, FILE_ATTRIBUTE_NORMAL);
    if (!source.isOpen())
        return Sha1Digest{};
    return reader(source);
}

} // namespace

Sha1Digest Sha1OfFile(const std::wstring& path)
{
    return DigestOfFile(path, Sha1OfStream);
}

Sha1Digest Sha1OfOpenFile(HANDLE file)
{
    FileByteSource source(file);
    return Sha1OfStream(source);
}

Sha1Digest Sha1OfCodeSection(const std::wstring& path)
{
    return DigestOfFile(path, Sha1OfCodeSectionIn);
}
