// The installation folder of one test: the patcher works in its current
// directory, so a test makes a fresh temporary folder current while it runs
// and gives the previous current directory back when it ends, also when a
// check fails half-way (a QVERIFY returns early).
#pragma once

#include <QString>
#include <QTemporaryDir>

class WorkingFolder
{
public:
    // With a subfolder, the current directory is that folder inside the
    // temporary one, so that a path such as "../x" has a place to land that
    // the test can look at.
    explicit WorkingFolder(const QString& subfolder = QString());
    ~WorkingFolder();

    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    // The folder was made and is the current directory.
    bool isValid() const { return m_entered; }
    // The current directory while this lives.
    QString path() const { return m_path; }
    QString filePath(const QString& name) const;
    // The temporary folder around it (the same as path() without a subfolder).
    QString rootPath() const { return m_root.path(); }

private:
    QTemporaryDir m_root;
    QString m_path;
    QString m_previous;
    bool m_entered = false;
};
