/*
 * Lists the relative names below a folder in sorted order, with one known record file skipped.
 */
#include "support/FolderListing.h"

#include "core/QtStdText.h"
#include "lists/PatcherOwnFiles.h"

#include <QDir>
#include <QDirIterator>

QStringList entriesBelow(const QString& folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QString record = textOf(checkRecordFileName);
    while (it.hasNext()) {
        const QString name = QDir(folder).relativeFilePath(it.next());
        // The whole relative path is compared, so the same name inside a subfolder is still
        // listed.
        if (name != record)
            names << name;
    }
    names.sort();
    return names;
}
