// What bounds the bytes the patcher puts on disk, so that a server that sends
// without end (a lying one, or anyone on a plain-HTTP path) cannot fill the
// installation's volume. No Qt: a queue asks before every write.
//
// No write, of a body or of a twin's copy, may leave less than the margin
// free on the installation's volume, whatever the lists say: without keys a
// listed size is the server's word like any other. A file with a listed size
// may besides not grow past it. A file without one that goes to the partial
// downloads folder may not take that folder past partialFolderCap, counting
// what earlier runs kept there and what every transfer in flight holds.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

// The free space every write leaves on the installation's volume.
inline constexpr std::int64_t freeSpaceMargin = std::int64_t(512) << 20;
// The most the partial downloads folder holds with a file without a listed
// size in it, what earlier runs kept and the other transfers hold included.
inline constexpr std::int64_t partialFolderCap = std::int64_t(16) << 30;

// The free bytes of the installation's volume now, or -1 when the system does
// not tell (which lets every write pass the margin).
using FreeSpaceProbe = std::function<std::int64_t()>;

// The free space on the volume of a path that an ordinary user may use, or
// -1 when the system does not tell.
std::int64_t freeBytesOnVolumeOf(const std::string& path);
// The probe, or when it is empty one that asks the volume of the working
// directory (the installation folder).
FreeSpaceProbe probeOrWorkingVolume(FreeSpaceProbe probe);

// What is known of one file being written.
struct BodyBound {
    // The file's listed size, or -1.
    std::int64_t listedSize = -1;
    // Whether its bytes go to the partial downloads folder.
    bool inPartialFolder = false;
};

// Why a write may not be done: the bound it would pass, and the reason for
// the "Failed: " line.
struct BoundBreach {
    enum class Kind { None, ListedSize, PartialFolderCap, FreeSpaceMargin };
    Kind kind = Kind::None;
    std::string reason;
    explicit operator bool() const { return kind != Kind::None; }
};

// The bytes that all writes of one queue put on the installation's volume
// together, held against the margin and the partial downloads folder's cap.
//
// The volume is asked for its free space again after every mebibyte written
// and whenever a write would come near the margin; in between, what was
// written since counts as taken, so a refusal rests on a fresh answer and
// the volume is not asked for every piece of a body.
class DiskBudget
{
public:
    // An empty probe asks the volume of the working directory.
    explicit DiskBudget(FreeSpaceProbe probe = {});

    void setFreeSpaceProbe(FreeSpaceProbe probe);
    void setMargin(std::int64_t bytes) { marginBytes = bytes; }
    std::int64_t margin() const { return marginBytes; }

    // Why a file may not grow from lengthBefore to lengthAfter bytes; when
    // nothing stands against it, the growth is counted as written (and, in
    // the partial downloads folder, as held there).
    BoundBreach grow(const BodyBound& bound, std::int64_t lengthBefore, std::int64_t lengthAfter);

    // What the partial downloads folder holds under one name (a digest, or
    // another name in there) outside every transfer in flight: set for each
    // name found when a queue first looks, to 0 when a transfer takes over
    // that digest's kept bytes, and anew when the transfer has ended.
    void setKeptPartialBytes(const std::string& name, std::int64_t bytes);
    // A transfer holds these bytes in the folder: its kept bytes when it
    // starts.
    void holdPartialBytes(std::int64_t bytes);
    // Bytes that a transfer held in the folder and holds no more (it started
    // over, or ended).
    void releasePartialBytes(std::int64_t bytes);

private:
    // The free bytes before a write of growth bytes, asking the volume when
    // the last answer is stale or the write comes near the margin.
    std::int64_t freeBytesBefore(std::int64_t growth);

    FreeSpaceProbe freeBytesNow;
    std::int64_t marginBytes = freeSpaceMargin;
    std::int64_t lastFreeBytes = -1;
    bool asked = false;
    std::int64_t writtenSinceAsked = 0;
    std::map<std::string, std::int64_t> keptByName;
    std::int64_t keptTotal = 0;
    std::int64_t heldTotal = 0;
};
