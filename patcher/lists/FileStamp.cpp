// One stat() on POSIX; on Windows one handle opened for its attributes only
// (no read access, every sharing mode, so it never stands in a game's way)
// and the queries that together give every field.
#include "lists/FileStamp.h"

#include "lists/LocalPath.h"

#ifdef _WIN32
#include "common/win32/UniqueHandle.h"

#include <windows.h>
#include <winternl.h>
#else
#include <sys/stat.h>
#endif

namespace {

#ifdef _WIN32
// FILE_INTERNAL_INFORMATION through ntdll (always loaded): the file's index
// on its volume from the file alone, without asking the volume.
constexpr int kFileInternalInformation = 6;
using QueryInformationFile = LONG(NTAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);

QueryInformationFile queryInformationFile()
{
    // The lookup runs on the first call only. The static keeps its result for the life of the
    // process, a null one included, so a caller has to test the pointer before using it.
    static const auto query = reinterpret_cast<QueryInformationFile>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    return query;
}

// Asks ntdll first and falls back to GetFileInformationByHandle when the function was not found or
// returned anything but status 0. Nothing comes back only when the fallback fails too.
std::optional<std::uint64_t> fileIndexOf(HANDLE file)
{
    IO_STATUS_BLOCK status{};
    LARGE_INTEGER index{};
    if (const QueryInformationFile query = queryInformationFile();
        query && query(file, &status, &index, sizeof index, kFileInternalInformation) == 0)
        return static_cast<std::uint64_t>(index.QuadPart);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info))
        return std::nullopt;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 0x100000002.
    return (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// This is the query that costs a trip to the volume, so stampOf calls it only for a folder whose
// serial number it does not hold yet.
std::optional<std::uint64_t> volumeSerialOf(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info))
        return std::nullopt;
    return info.dwVolumeSerialNumber;
}

// Cuts at the last separator of either kind: "a/b/c.txt" gives "a/b", and a bare "c.txt" gives the
// empty string. The result serves as a map key and is compared as text, so two spellings of one
// folder merely cost a second query.
std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
#else
std::optional<FileStamp> stampOfStatus(const struct stat& status)
{
    // stat and fstat report on the target of a link, so a link to a regular file passes here,
    // while folders, FIFOs and devices get no stamp.
    if (!S_ISREG(status.st_mode))
        return std::nullopt;
    FileStamp stamp;
    stamp.size = static_cast<std::uint64_t>(status.st_size);
    // The seconds are widened to 64 bits before the multiplication, which would overflow a 32-bit
    // time_t. 2 seconds and 5 nanoseconds become 2000000005.
    stamp.modified = std::int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    stamp.changed = std::int64_t(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    stamp.device = static_cast<std::uint64_t>(status.st_dev);
    stamp.fileId = static_cast<std::uint64_t>(status.st_ino);
    return stamp;
}
#endif

} // namespace

std::optional<FileStamp> fileStampOf(const std::string& path)
{
    // The stamper lives for this one call, so on Windows nothing is remembered between calls. A
    // loop over many files should keep a FileStamper of its own.
    return FileStamper().stampOf(path);
}

std::optional<FileStamp> openFileStampOf(OpenFileHandle file)
{
#ifdef _WIN32
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)
        || !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard))
        return std::nullopt;
    if (standard.Directory || (basic.FileAttributes & FILE_ATTRIBUTE_DEVICE))
        return std::nullopt;
    const std::optional<std::uint64_t> index = fileIndexOf(file);
    if (!index)
        return std::nullopt;
    FileStamp stamp;
    stamp.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    stamp.modified = basic.LastWriteTime.QuadPart;
    stamp.changed = basic.ChangeTime.QuadPart;
    stamp.fileId = *index;
    // A file system that keeps no change time (or no file index) reports 0:
    // what it cannot give cannot vouch for the file.
    if (stamp.changed == 0 || stamp.modified == 0 || stamp.fileId == 0)
        return std::nullopt;
    return stamp;
#else
    struct stat status {};
    if (fstat(file, &status) != 0)
        return std::nullopt;
    return stampOfStatus(status);
#endif
}

std::optional<FileStamp> FileStamper::stampOf(const std::string& path)
{
    const std::optional<std::filesystem::path> local = localPath(path);
    if (!local)
        return std::nullopt;
#ifdef _WIN32
    // OPEN_EXISTING keeps a missing file from being created by the look at it. Without
    // FILE_FLAG_OPEN_REPARSE_POINT the handle is that of a link's target.
    UniqueFileHandle file(CreateFileW(local->c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return std::nullopt;
    // The stamp comes first, so a file that gets none never causes a query of the volume. Its
    // device is still 0 here and is filled in below.
    std::optional<FileStamp> stamp = openFileStampOf(file.get());
    if (!stamp)
        return std::nullopt;
    const std::string folder = folderOf(path);
    auto volume = volumeOfFolder.find(folder);
    if (volume == volumeOfFolder.end()) {
        const std::optional<std::uint64_t> serial = volumeSerialOf(file.get());
        if (!serial)
            return std::nullopt;
        // Only a serial number that was read is stored; after a failure the next file of the
        // folder asks again. An entry is never dropped, so a stamper should not outlive the check
        // it was made for.
        volume = volumeOfFolder.emplace(folder, *serial).first;
    }
    stamp->device = volume->second;
    return stamp;
#else
    struct stat status {};
    if (stat(local->c_str(), &status) != 0)
        return std::nullopt;
    return stampOfStatus(status);
#endif
}
