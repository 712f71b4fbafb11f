// The sum of what a run writes, and the words for a run that does not fit.
#include "core/FreeSpacePreflight.h"

#include "core/ByteCount.h"

#include <set>

std::int64_t bytesToWrite(const std::vector<FileToFetch>& files)
{
    std::int64_t total = 0;
    std::set<std::string> fetched;
    for (const FileToFetch& file : files) {
        if (file.listedSize <= 0)
            continue;
        // Kept bytes beyond the size are dropped, and the file fetched whole.
        const bool first = fetched.insert(file.digest).second;
        const std::int64_t kept = first && file.keptBytes <= file.listedSize ? file.keptBytes : 0;
        total = addBytes(total, file.listedSize - kept);
    }
    return total;
}

std::string SpaceShortfall::line() const
{
    const std::string free = byteCountText(freeBytes) + " free (" + byteCountText(margin) + " are kept free)";
    if (bytesNeeded <= 0)
        return "Not enough free space: the installation's volume has " + free;
    return "Not enough free space: this update needs " + byteCountText(bytesNeeded, ByteRounding::Up)
           + " and the installation's volume has " + free;
}

std::string SpaceShortfall::reason() const
{
    const std::string free = byteCountText(freeBytes) + " free (" + byteCountText(margin) + " are kept free)";
    if (bytesNeeded <= 0)
        return free;
    return "Needs " + byteCountText(bytesNeeded, ByteRounding::Up) + ", " + free;
}

std::optional<SpaceShortfall> spaceShortfall(std::int64_t bytesNeeded, std::int64_t freeBytes, std::int64_t margin)
{
    const std::int64_t needed = bytesNeeded < 0 ? 0 : bytesNeeded;
    if (freeBytes < 0 || addBytes(needed, margin) <= freeBytes)
        return std::nullopt;
    return SpaceShortfall{needed, freeBytes, margin};
}
