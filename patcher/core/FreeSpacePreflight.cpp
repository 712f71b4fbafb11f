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

namespace {

// "700 MiB free (512 MiB are kept free)": what is free, rounded down.
std::string freeText(const SpaceShortfall& shortfall)
{
    return byteCountText(shortfall.freeBytes) + " free (" + byteCountText(shortfall.margin) + " are kept free)";
}

std::string neededText(const SpaceShortfall& shortfall)
{
    return byteCountText(shortfall.bytesNeeded, ByteRounding::Up);
}

} // namespace

std::string SpaceShortfall::line() const
{
    if (bytesNeeded <= 0)
        return "Not enough free space: the installation's volume has " + freeText(*this);
    return "Not enough free space: this update needs " + neededText(*this) + " and the installation's volume has "
           + freeText(*this);
}

std::string SpaceShortfall::reason() const
{
    if (bytesNeeded <= 0)
        return freeText(*this);
    return "Needs " + neededText(*this) + ", " + freeText(*this);
}

std::optional<SpaceShortfall> spaceShortfall(std::int64_t bytesNeeded, std::int64_t freeBytes, std::int64_t margin)
{
    const std::int64_t needed = bytesNeeded < 0 ? 0 : bytesNeeded;
    if (freeBytes < 0 || addBytes(needed, margin) <= freeBytes)
        return std::nullopt;
    return SpaceShortfall{needed, freeBytes, margin};
}
