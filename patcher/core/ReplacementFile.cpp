// Temporary file beside the target, then one rename over it.
#include "core/ReplacementFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#endif

namespace {

// A few names in a row already taken means something other than chance is
// at work; the last open error is then the reason given.
constexpr int maxNameAttempts = 16;

bool nameIsTaken(const QString& name)
{
    const QFileInfo info(name);
    return info.exists() || info.isSymLink();
}

// Replaces target's directory entry with source's. QFile::rename refuses an
// existing target, and removing the target first would leave a moment
// without any file.
bool renameOver(const QString& source, const QString& target, QString* error)
{
#ifdef _WIN32
    const QString nativeSource = QDir::toNativeSeparators(source);
    const QString nativeTarget = QDir::toNativeSeparators(target);
    if (MoveFileExW(reinterpret_cast<const wchar_t*>(nativeSource.utf16()),
                    reinterpret_cast<const wchar_t*>(nativeTarget.utf16()), MOVEFILE_REPLACE_EXISTING))
        return true;
    *error = qt_error_string(int(GetLastError()));
    return false;
#else
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
    *error = qt_error_string(errno);
    return false;
#endif
}

} // namespace

bool ReplacementFile::moveOver(const QString& source, const QString& target, QString* error)
{
    return renameOver(source, target, error);
}

QString ReplacementFile::temporarySuffix()
{
    return QStringLiteral(".tarnwick-part");
}

ReplacementFile::~ReplacementFile()
{
    discard();
}

bool ReplacementFile::open(const QString& targetName)
{
    discard();
    target = targetName;
    error.clear();
    written = 0;
    for (int attempt = 0; attempt < maxNameAttempts; ++attempt) {
        const QString name = QStringLiteral("%1.%2%3")
                                 .arg(targetName)
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))
                                 .arg(temporarySuffix());
        file.setFileName(name);
        // NewOnly creates exclusively (O_EXCL, CREATE_NEW): an existing name,
        // a dangling link included, fails instead of being opened. Unbuffered
        // so that a failed write shows at the write that failed.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return true;
        error = file.errorString();
        if (!nameIsTaken(name))
            break;
    }
    file.setFileName(QString());
    return false;
}

qint64 writeWhole(QFile& file, const char* data, qint64 size, QString* error)
{
    qint64 written = 0;
    while (written < size) {
        const qint64 n = file.write(data + written, size - written);
        if (n <= 0) {
            *error = file.errorString();
            break;
        }
        written += n;
    }
    return written;
}

bool ReplacementFile::write(const char* data, qint64 size)
{
    const qint64 done = writeWhole(file, data, size, &error);
    written += done;
    return done == size;
}

bool ReplacementFile::restart()
{
    if (file.resize(0) && file.seek(0)) {
        written = 0;
        return true;
    }
    error = file.errorString();
    return false;
}

bool ReplacementFile::putInPlace(const QString& targetName)
{
    target = targetName;
    return commit();
}

void ReplacementFile::keep(const QByteArray&)
{
    discard();
}

bool ReplacementFile::commit()
{
    file.close();
    if (renameOver(file.fileName(), target, &error)) {
        file.setFileName(QString());
        return true;
    }
    discard();
    return false;
}

void ReplacementFile::discard()
{
    if (file.fileName().isEmpty())
        return;
    file.close();
    file.remove();
    file.setFileName(QString());
}
