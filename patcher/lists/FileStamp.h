// What a file looks like from outside without reading it: size, times and
// identity. Two equal stamps of one name, taken apart in time, mean that
// nothing wrote, renamed over, linked in or re-stamped the file in between,
// within the resolution of the file system's clock. Qt-free.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

struct FileStamp {
    std::uint64_t size = 0;
    // Both in the system's native unit since its own epoch (nanoseconds since
    // 1970 on POSIX, 100-nanosecond ticks since 1601 on Windows); compared
    // only with times of the same system.
    std::int64_t modified = 0;
    // The time of the last change to the file's metadata or content (POSIX
    // st_ctime, Windows ChangeTime). Unlike the modification time no program
    // can set it back, so a restored modification time still shows here.
    std::int64_t changed = 0;
    // The file system (device; volume serial number) and the file on it
    // (inode; file index): another file put under the same name differs.
    std::uint64_t device = 0;
    std::uint64_t fileId = 0;

    // The later of the two times.
    std::int64_t latestTime() const { return modified > changed ? modified : changed; }

    friend bool operator==(const FileStamp& a, const FileStamp& b)
    {
        return a.size == b.size && a.modified == b.modified && a.changed == b.changed && a.device == b.device
            && a.fileId == b.fileId;
    }
    friend bool operator!=(const FileStamp& a, const FileStamp& b) { return !(a == b); }
};

// The stamp of the regular file at a UTF-8 path (LocalPath.h), links
// followed as a read would follow them. Nothing when it is no regular file,
// cannot be examined, or the system does not give every field (Windows: no
// ChangeTime on some file systems): a stamp that cannot be had in full is
// no proof that a file is unchanged.
std::optional<FileStamp> fileStampOf(const std::string& path);

// The file a digest reads through: a descriptor on POSIX, a HANDLE on Windows.
#ifdef _WIN32
using OpenFileHandle = void*;
#else
using OpenFileHandle = int;
#endif

// The stamp of a file already open, from that open file itself (fstat;
// GetFileInformationByHandleEx): no second open, and it is the stamp of
// exactly the file that is read through it. Nothing as for fileStampOf. On
// Windows its device is left 0: the volume's serial number costs a query of
// the volume (see FileStamper), and the caller knows it per folder.
std::optional<FileStamp> openFileStampOf(OpenFileHandle file);

// The same for many files in a row (one check). On Windows the volume's
// serial number costs a query of the volume per call (about a millisecond
// per file under Wine, ten times the rest of the stamp); all files directly
// in one folder are on that folder's volume, so it is asked once per folder.
class FileStamper
{
public:
    std::optional<FileStamp> stampOf(const std::string& path);

private:
#ifdef _WIN32
    std::unordered_map<std::string, std::uint64_t> volumeOfFolder;
#endif
};
