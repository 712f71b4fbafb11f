/*
 * Walks a folder recursively into a map keyed by relative path, so that snapshots taken before and
 * after an action can be compared with one equality test.
 */
#include "support/FileContent.h"
#include "support/TestFiles.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

QMap<QString, QByteArray> folderSnapshot(const QString& folder, bool withTimes)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QByteArray entry = info.isDir() ? QByteArray("<folder>") : readFile(path);
        // Milliseconds since the epoch and a space go in front: "ab" becomes "1700000000000 ab".
        if (withTimes)
            entry = QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + ' ' + entry;
        entries.insert(QDir(folder).relativeFilePath(path), entry);
    }
    return entries;
}
