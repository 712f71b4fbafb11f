// Any body as a manifest: Read and DownloadUrl answer with a status and never
// let an exception out (libFuzzer reports an escaping one as a crash).
#include "core/UpdateManifest.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    UpdateManifest manifest;
    const std::string body(reinterpret_cast<const char*>(data), size);
    if (UpdateManifest::Read(body, manifest) == UpdateManifest::Status::Ok) {
        std::wstring url;
        manifest.DownloadUrl(url);
    }
    return 0;
}
