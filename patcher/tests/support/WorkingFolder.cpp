#include "support/WorkingFolder.h"

#include <QDir>

WorkingFolder::WorkingFolder(const QString& subfolder)
    : m_previous(QDir::currentPath())
{
    if (!m_root.isValid())
        return;
    m_path = subfolder.isEmpty() ? m_root.path() : QDir(m_root.path()).filePath(subfolder);
    if (!subfolder.isEmpty() && !QDir(m_root.path()).mkdir(subfolder))
        return;
    m_entered = QDir::setCurrent(m_path);
}

WorkingFolder::~WorkingFolder()
{
    // Left before the temporary folder goes, which Windows refuses to remove
    // while it is a process's current directory.
    if (m_entered)
        QDir::setCurrent(m_previous);
}

QString WorkingFolder::filePath(const QString& name) const
{
    return QDir(m_path).filePath(name);
}
