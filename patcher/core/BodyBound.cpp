// The bounds of the bytes on disk: the listed size, the partial downloads
// folder's cap and the volume's free-space margin.
#include "core/BodyBound.h"

#include "core/ByteCount.h"

#include <filesystem>
#include <system_error>

namespace {

// Written bytes after which the volume is asked again.
constexpr std::int64_t askAgainAfter = std::int64_t(1) << 20;

} // namespace

std::int64_t freeBytesOnVolumeOf(const std::string& path)
{
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(path, error);
    // An unknown amount becomes -1, for which grow skips the margin check instead of refusing the
    // file.
    if (error || space.available == static_cast<std::uintmax_t>(-1))
        return -1;
    if (space.available > static_cast<std::uintmax_t>(INT64_MAX))
        return INT64_MAX;
    return static_cast<std::int64_t>(space.available);
}

FreeSpaceProbe probeOrWorkingVolume(FreeSpaceProbe probe)
{
    if (probe)
        return probe;
    return [] { return freeBytesOnVolumeOf("."); };
}

DiskBudget::DiskBudget(FreeSpaceProbe probe)
{
    setFreeSpaceProbe(std::move(probe));
}

void DiskBudget::setFreeSpaceProbe(FreeSpaceProbe probe)
{
    freeBytesNow = probeOrWorkingVolume(std::move(probe));
    // Makes the next growth ask the new probe, whatever the old one answered.
    asked = false;
}

std::int64_t DiskBudget::freeBytesBefore(std::int64_t growth)
{
    // Between probes the free space is estimated: an answer of 10,000,000 with 300,000 written
    // since and 50,000 to come leaves 9,650,000. If that falls below the margin the volume is
    // asked again, so a refusal rests on a fresh figure and space freed meanwhile counts.
    const bool nearMargin =
        lastFreeBytes >= 0 && addBytes(addBytes(lastFreeBytes, -writtenSinceAsked), -growth) < marginBytes;
    if (!asked || writtenSinceAsked >= askAgainAfter || nearMargin) {
        lastFreeBytes = freeBytesNow();
        writtenSinceAsked = 0;
        asked = true;
    }
    return lastFreeBytes < 0 ? -1 : addBytes(lastFreeBytes, -writtenSinceAsked);
}

BoundBreach DiskBudget::grow(const BodyBound& bound, std::int64_t lengthBefore, std::int64_t lengthAfter)
{
    using Kind = BoundBreach::Kind;
    const std::int64_t growth = addBytes(lengthAfter, -lengthBefore);
    // A negative listed size means none is known; zero is a real size, which a single byte
    // exceeds.
    if (bound.listedSize >= 0 && lengthAfter > bound.listedSize)
        return {Kind::ListedSize, "The body is longer than the listed " + std::to_string(bound.listedSize) + " bytes"};
    // Only a file without a listed size is refused here, though the held total also includes
    // growth of listed files in the folder.
    if (bound.inPartialFolder && bound.listedSize < 0
        && addBytes(addBytes(keptTotal, heldTotal), growth) > partialFolderCap)
        return {Kind::PartialFolderCap, "The partial downloads would take more than " + byteCountText(partialFolderCap)
                                            + " with this file, which has no listed size"};
    const std::int64_t freeBytes = freeBytesBefore(growth);
    if (freeBytes >= 0 && addBytes(freeBytes, -growth) < marginBytes) {
        // A file with a listed size is held to the margin all the same: the
        // size may be the server's word.
        std::string reason = "Less than " + byteCountText(marginBytes)
                             + " would be left free on the installation's volume by this file";
        if (bound.listedSize < 0)
            reason += ", which has no listed size";
        return {Kind::FreeSpaceMargin, reason};
    }
    // Reached only when no bound is breached, so a refused growth leaves both totals as they were.
    writtenSinceAsked = addBytes(writtenSinceAsked, growth);
    if (bound.inPartialFolder)
        heldTotal = addBytes(heldTotal, growth);
    return {};
}

void DiskBudget::setKeptPartialBytes(const std::string& name, std::int64_t bytes)
{
    std::int64_t& kept = keptByName[name];
    // Replaces the name's former share instead of adding to it: 300 followed by 500 raises the
    // total by 200. A new name starts at zero.
    keptTotal = addBytes(addBytes(keptTotal, -kept), bytes);
    kept = bytes;
    if (bytes == 0)
        keptByName.erase(name);
}

void DiskBudget::holdPartialBytes(std::int64_t bytes)
{
    heldTotal = addBytes(heldTotal, bytes);
}

void DiskBudget::releasePartialBytes(std::int64_t bytes)
{
    // Because grow adds to this same total, a release must cover the bytes counted there too, or
    // they go on using up the cap.
    heldTotal = addBytes(heldTotal, -bytes);
}
