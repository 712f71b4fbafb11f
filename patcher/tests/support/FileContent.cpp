#include "support/FileContent.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

bool writeFileContent(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray fileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

QMap<QString, QByteArray> folderSnapshot(const QString& folder, bool withTimes)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QByteArray entry = info.isDir() ? QByteArray("<folder>") : fileContent(path);
        if (withTimes)
            entry = QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + ' ' + entry;
        entries.insert(QDir(folder).relativeFilePath(path), entry);
    }
    return entries;
}
