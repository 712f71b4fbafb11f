// Folders held open while the patcher writes in them: final paths of handles
// on Windows, descriptors and *at() calls elsewhere.
#include "core/HeldFolder.h"

#include <QDir>
#include <QFile>

#ifdef _WIN32
#include "common/win32/UniqueHandle.h"

#include <io.h>
#include <optional>
#include <string>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// "" for the working directory itself, else the folder without "." levels.
QString plainRelativeFolder(const QString& relativeFolder)
{
    // Empty levels go with the "." ones: "./data//maps/" becomes "data/maps", and "." becomes "".
    // The Windows comparison of final paths relies on this plain form.
    QStringList levels;
    for (const QString& level : relativeFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (level != QLatin1String("."))
            levels << level;
    }
    return levels.join(QLatin1Char('/'));
}

#ifdef _WIN32

// The final path of an open file or folder ("\\?\C:\games\torvessa"), with
// no separator at its end; nothing when Windows cannot tell it.
std::optional<std::wstring> finalPathOf(HANDLE handle)
{
    const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    // With no buffer the call returns the size needed, terminating null included; the second call
    // returns the length without it. For "\\?\C:\games" that is 13, then 12. A second result of at
    // least size means the path grew in between, and counts as a failure.
    const DWORD size = ::GetFinalPathNameByHandleW(handle, nullptr, 0, flags);
    if (size == 0)
        return std::nullopt;
    std::wstring path(size, L'\0');
    const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), size, flags);
    if (length == 0 || length >= size)
        return std::nullopt;
    path.resize(length);
    // A volume's root comes back as "\\?\C:\". Without its last separator, appending "\" and a
    // name gives exactly one separator there too.
    if (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return path;
}

// Names compare as the file system looks them up: without case.
bool sameName(const std::wstring& a, const std::wstring& b)
{
    return a.size() == b.size()
        && ::CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

UniqueFileHandle openFolder(const std::wstring& path, DWORD share)
{
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder at all. Links are followed
    // here, so that the final path of the handle shows where they led.
    return UniqueFileHandle(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::wstring wideOf(const QString& text)
{
    // Windows does not turn "/" into "\" in a path that begins with "\\?\", so this must be done
    // before a name is joined to a final path.
    return QDir::toNativeSeparators(text).toStdWString();
}

#endif

} // namespace

#ifdef _WIN32
struct HeldFolder::Native {
    UniqueFileHandle handle;
    std::wstring finalPath;

    std::wstring entry(const QString& leaf) const { return finalPath + L"\\" + wideOf(leaf); }
    bool holds(QFile& file, const QString& leaf) const;
};
#else
struct HeldFolder::Native {
    int fd = -1;
    // Closing here covers the early returns of openNative as well: whichever level was open last
    // is released with the object.
    ~Native()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool holds(QFile& file, const QString& leaf) const;
};
#endif

HeldFolder::HeldFolder() = default;
// Defined here, where Native is complete, because the unique_ptr member needs the whole type to
// delete it.
HeldFolder::~HeldFolder() = default;

QString HeldFolder::linkOnTheWayReason()
{
    return QStringLiteral("A link or reparse point lies on the way to the file");
}

void HeldFolder::close()
{
    // Dropping native closes the handle or descriptor and so ends the hold. The error text stays,
    // so it can still be read after closing.
    native.reset();
    relative.clear();
}

bool HeldFolder::isOpen() const
{
    return native != nullptr;
}

QString HeldFolder::pathOf(const QString& leaf) const
{
    return relative.isEmpty() ? leaf : relative + QLatin1Char('/') + leaf;
}

bool HeldFolder::open(const QString& relativeFolder)
{
    // The former folder is let go first, so a failed open leaves the object closed with the reason
    // in error, not holding the old folder.
    close();
    error.clear();
    const bool absolute = QDir::isAbsolutePath(relativeFolder);
    const QString plain = absolute ? QDir::cleanPath(relativeFolder) : plainRelativeFolder(relativeFolder);
    native = openNative(plain, absolute, &error);
    if (native)
        relative = plain;
    return native != nullptr;
}

bool HeldFolder::holds(QFile& file, const QString& leaf) const
{
    return native && file.isOpen() && native->holds(file, leaf);
}

#ifdef _WIN32

std::unique_ptr<HeldFolder::Native> HeldFolder::openNative(const QString& plain, bool absolute, QString* why)
{
    std::optional<std::wstring> base;
    if (!absolute) {
        // Opened only to learn its final path, hence with all sharing, and closed at the end of
        // this block. A link above the installation folder appears in both final paths compared
        // below, so it does not cause a refusal.
        const UniqueFileHandle installation = openFolder(L".", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        base = installation ? finalPathOf(installation.get()) : std::nullopt;
        if (!base) {
            *why = qt_error_string(int(::GetLastError()));
            return nullptr;
        }
    }
    auto held = std::make_unique<Native>();
    // Without delete sharing: nobody can rename or remove it while it is held.
    held->handle = openFolder(plain.isEmpty() ? std::wstring(L".") : wideOf(plain), FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!held->handle) {
        // Said as opening a file in it would say it: a missing folder is a
        // path not found.
        const DWORD error = ::GetLastError();
        *why = qt_error_string(int(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error));
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(held->handle.get(), &info)) {
        *why = qt_error_string(int(::GetLastError()));
        return nullptr;
    }
    // The open above succeeds for a plain file too, so the attribute decides whether this is a
    // folder.
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *why = QStringLiteral("%1 is not a folder").arg(plain);
        return nullptr;
    }
    // A link or junction on the way was followed to wherever it points:
    // the final path then differs from the name asked for.
    const std::optional<std::wstring> path = finalPathOf(held->handle.get());
    if (!path) {
        *why = qt_error_string(int(::GetLastError()));
        return nullptr;
    }
    // With base "\\?\C:\games" and plain "data/maps", the path must be "\\?\C:\games\data\maps".
    // If data is a junction to D:\x, it is "\\?\D:\x\maps" and the folder is refused. An absolute
    // folder skips this test.
    if (!absolute && !sameName(*path, plain.isEmpty() ? *base : *base + L"\\" + wideOf(plain))) {
        *why = linkOnTheWayReason();
        return nullptr;
    }
    held->finalPath = *path;
    return held;
}

bool HeldFolder::Native::holds(QFile& file, const QString& leaf) const
{
    // The handle still belongs to file and must not be closed here.
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.handle()));
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    // If opening the file followed a link, this is the path of the link's target, which does not
    // match the entry's name.
    const std::optional<std::wstring> path = finalPathOf(handle);
    return path && sameName(*path, entry(leaf));
}

bool HeldFolder::renameOver(const QString& leaf, const HeldFolder& target, const QString& targetLeaf,
                            QString* why) const
{
    // Copying is not allowed in the move below, so it fails between volumes;
    // PartialDownload::putInPlace then copies the bytes itself.
    if (!native || !target.native) {
        *why = QStringLiteral("The folder is not open");
        return false;
    }
    // Both folders are held, and named by their final paths: no name on the
    // way is looked up through the working directory.
    if (::MoveFileExW(native->entry(leaf).c_str(), target.native->entry(targetLeaf).c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    *why = qt_error_string(int(::GetLastError()));
    return false;
}

bool HeldFolder::remove(const QString& leaf) const
{
    return native && ::DeleteFileW(native->entry(leaf).c_str());
}

bool HeldFolder::makeFolder(const QString& leaf) const
{
    return native && ::CreateDirectoryW(native->entry(leaf).c_str(), nullptr);
}

#else

std::unique_ptr<HeldFolder::Native> HeldFolder::openNative(const QString& plain, bool absolute, QString* why)
{
    auto held = std::make_unique<Native>();
    // An absolute folder is opened in this one call, links followed. A relative one starts at the
    // working directory, which is also the result when plain is empty.
    held->fd = ::open(absolute ? QFile::encodeName(plain).constData() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held->fd < 0) {
        *why = qt_error_string(errno);
        return nullptr;
    }
    for (const QString& level : absolute ? QStringList() : plain.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QByteArray name = QFile::encodeName(level);
        // O_NOFOLLOW guards only the last part of a path, so each level is opened by itself,
        // relative to the one before.
        const int next = ::openat(held->fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // Saved because fstatat may overwrite errno. The entry is then looked at directly to
            // tell a link from other failures.
            const int openError = errno;
            struct stat info;
            if (::fstatat(held->fd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
                *why = linkOnTheWayReason();
            else
                *why = qt_error_string(openError);
            return nullptr;
        }
        ::close(held->fd);
        held->fd = next;
    }
    return held;
}

bool HeldFolder::Native::holds(QFile& file, const QString& leaf) const
{
    struct stat opened;
    struct stat entry;
    // Device and inode together identify a file. An entry replaced since the opening has another
    // inode, and a link at the entry is not a regular file, so both give false.
    return ::fstat(file.handle(), &opened) == 0
        && ::fstatat(fd, QFile::encodeName(leaf).constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(entry.st_mode) && opened.st_dev == entry.st_dev && opened.st_ino == entry.st_ino;
}

bool HeldFolder::renameOver(const QString& leaf, const HeldFolder& target, const QString& targetLeaf,
                            QString* why) const
{
    if (!native || !target.native) {
        *why = QStringLiteral("The folder is not open");
        return false;
    }
    // Both names are looked up from the held descriptors. Between file systems this fails, and the
    // caller gets the reason in why.
    if (::renameat(native->fd, QFile::encodeName(leaf).constData(), target.native->fd,
                   QFile::encodeName(targetLeaf).constData())
        == 0)
        return true;
    *why = qt_error_string(errno);
    return false;
}

bool HeldFolder::remove(const QString& leaf) const
{
    // With flags 0 a folder is not removed, and the result is false.
    return native && ::unlinkat(native->fd, QFile::encodeName(leaf).constData(), 0) == 0;
}

bool HeldFolder::makeFolder(const QString& leaf) const
{
    // The process's umask narrows these permissions.
    return native && ::mkdirat(native->fd, QFile::encodeName(leaf).constData(), 0777) == 0;
}

#endif
