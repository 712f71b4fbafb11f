// What bounds the bytes one transfer may put on disk, so that a server that
// sends without end (a lying one, or anyone on a plain-HTTP path) cannot fill
// the installation's volume. No Qt: the queue asks before every write.
//
// A file with a listed size may not grow past it, and nothing else bounds it
// (its list, signed or not, vouches for the size as for the digest). A file
// without one (a list made by another tool, a list without keys) may not
// leave less than freeSpaceMargin free on the installation's volume, and
// while it goes to the partial downloads folder, that folder with it may not
// hold more than partialFolderCap.
#pragma once

#include <cstdint>
#include <string>

// The free space a transfer without a listed size leaves on the volume.
inline constexpr std::int64_t freeSpaceMargin = std::int64_t(512) << 20;
// The most the partial downloads folder holds with a file without a listed
// size in it, what earlier runs kept included.
inline constexpr std::int64_t partialFolderCap = std::int64_t(16) << 30;

struct BodyBound {
    // The file's listed size, or -1.
    std::int64_t listedSize = -1;
    // What the other files of the partial downloads folder hold, or -1 when
    // the body does not go there.
    std::int64_t partialFolderOthers = -1;
    std::int64_t margin = freeSpaceMargin;
    std::int64_t cap = partialFolderCap;
};

// Why the file may not grow from lengthBefore to lengthAfter bytes, or empty.
// freeBytes is the volume's free space before the write (-1: unknown, which
// passes); it is asked for only when there is no listed size.
std::string bodyBoundBreach(const BodyBound& bound, std::int64_t lengthBefore, std::int64_t lengthAfter,
                            std::int64_t freeBytes);

// The free space on the volume of a path that an ordinary user may use, or
// -1 when the system does not tell.
std::int64_t freeBytesOnVolumeOf(const std::string& path);
