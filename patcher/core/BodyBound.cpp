// The bounds of one transfer's bytes on disk.
#include "core/BodyBound.h"

#include <filesystem>
#include <system_error>

namespace {

std::string mebibytes(std::int64_t bytes)
{
    if (bytes % (std::int64_t(1) << 30) == 0)
        return std::to_string(bytes >> 30) + " GiB";
    return std::to_string(bytes >> 20) + " MiB";
}

} // namespace

std::string bodyBoundBreach(const BodyBound& bound, std::int64_t lengthBefore, std::int64_t lengthAfter,
                            std::int64_t freeBytes)
{
    if (bound.listedSize >= 0) {
        if (lengthAfter > bound.listedSize)
            return "The body is longer than the listed " + std::to_string(bound.listedSize) + " bytes";
        return {};
    }
    if (bound.partialFolderOthers >= 0 && bound.partialFolderOthers + lengthAfter > bound.cap)
        return "The partial downloads would take more than " + mebibytes(bound.cap) + " with this file, which "
               "has no listed size";
    if (freeBytes >= 0 && freeBytes - (lengthAfter - lengthBefore) < bound.margin)
        return "Less than " + mebibytes(bound.margin) + " would be left free on the installation's volume by "
               "this file, which has no listed size";
    return {};
}

std::int64_t freeBytesOnVolumeOf(const std::string& path)
{
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(path, error);
    if (error || space.available == static_cast<std::uintmax_t>(-1))
        return -1;
    return static_cast<std::int64_t>(space.available);
}
