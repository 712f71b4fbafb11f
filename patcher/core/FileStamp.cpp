// One stat() on POSIX; on Windows one handle opened for its attributes only
// (no read access, every sharing mode, so it never stands in a game's way)
// and the two queries that together give every field.
#include "core/FileStamp.h"

#include "core/LocalPath.h"

#ifdef _WIN32
#include "win32/UniqueHandle.h"

#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

#ifdef _WIN32
std::int64_t ticksOf(const FILETIME& time)
{
    return static_cast<std::int64_t>((std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}
#endif

} // namespace

std::optional<FileStamp> fileStampOf(const std::string& path)
{
    const std::optional<std::filesystem::path> local = localPath(path);
    if (!local)
        return std::nullopt;
#ifdef _WIN32
    UniqueFileHandle file(CreateFileW(local->c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandle(file.get(), &info)
        || !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic))
        return std::nullopt;
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        return std::nullopt;
    FileStamp stamp;
    stamp.size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.modified = ticksOf(info.ftLastWriteTime);
    stamp.changed = basic.ChangeTime.QuadPart;
    stamp.device = info.dwVolumeSerialNumber;
    stamp.fileId = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    // A file system that keeps no change time (or no file index) reports 0:
    // what it cannot give cannot vouch for the file.
    if (stamp.changed == 0 || stamp.modified == 0 || stamp.fileId == 0)
        return std::nullopt;
    return stamp;
#else
    struct stat status {};
    if (stat(local->c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    FileStamp stamp;
    stamp.size = static_cast<std::uint64_t>(status.st_size);
    stamp.modified = std::int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    stamp.changed = std::int64_t(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    stamp.device = static_cast<std::uint64_t>(status.st_dev);
    stamp.fileId = static_cast<std::uint64_t>(status.st_ino);
    return stamp;
#endif
}
