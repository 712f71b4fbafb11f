#include "support/FolderListing.h"

#include "core/PatcherOwnFiles.h"

#include <QDir>
#include <QDirIterator>

QStringList entriesBelow(const QString& folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QString record = QString::fromUtf8(checkRecordFileName.data(), int(checkRecordFileName.size()));
    while (it.hasNext()) {
        const QString name = QDir(folder).relativeFilePath(it.next());
        if (name != record)
            names << name;
    }
    names.sort();
    return names;
}
