// Temporary file beside the target, then one rename over it.
#include "core/ReplacementFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

namespace {

// A few names in a row already taken means something other than chance is
// at work; the last open error is then the reason given.
constexpr int maxNameAttempts = 16;

bool nameIsTaken(const QString& name)
{
    const QFileInfo info(name);
    return info.exists() || info.isSymLink();
}

} // namespace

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
    error.clear();
    written = 0;
    const QFileInfo targetInfo(targetName);
    if (!folder.open(targetInfo.path())) {
        error = folder.errorString();
        return false;
    }
    targetLeaf = targetInfo.fileName();
    for (int attempt = 0; attempt < maxNameAttempts; ++attempt) {
        temporaryLeaf = QStringLiteral("%1.%2%3")
                            .arg(targetLeaf)
                            .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))
                            .arg(temporarySuffix());
        const QString name = folder.pathOf(temporaryLeaf);
        file.setFileName(name);
        // NewOnly creates exclusively (O_EXCL, CREATE_NEW): an existing name,
        // a dangling link included, fails instead of being opened. Unbuffered
        // so that a failed write shows at the write that failed.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            if (folder.holds(file, temporaryLeaf))
                return true;
            // Created, but not in the held folder: a link was swapped in on
            // the way after the folder was opened. The new, empty file goes
            // by the name it was created under, and nothing is written.
            file.close();
            file.remove();
            error = HeldFolder::linkOnTheWayReason();
            break;
        }
        error = file.errorString();
        if (!nameIsTaken(name))
            break;
    }
    file.setFileName(QString());
    folder.close();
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
    targetLeaf = QFileInfo(targetName).fileName();
    return commit();
}

void ReplacementFile::keep(const QByteArray&)
{
    discard();
}

bool ReplacementFile::commit()
{
    file.close();
    // Within the folder held since the file was created: the rename cannot
    // be carried elsewhere by a link swapped in on the way meanwhile.
    if (folder.renameOver(temporaryLeaf, folder, targetLeaf, &error)) {
        file.setFileName(QString());
        folder.close();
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
    folder.remove(temporaryLeaf);
    file.setFileName(QString());
    folder.close();
}
