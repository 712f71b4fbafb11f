// Whole files for the tests: written with their folders, read back, and a
// folder's every entry with its content, to tell "nothing changed" exactly.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// Creates the missing folders above path, then the file.
bool writeFileContent(const QString& path, const QByteArray& content);
// The file's bytes, or "<absent>" when it cannot be read.
QByteArray fileContent(const QString& path);
// Every entry below folder (links not followed), relative to it, with the
// content of files, "<folder>" for folders, and the modification time when
// withTimes is set (a rewrite with the same bytes then shows too).
QMap<QString, QByteArray> folderSnapshot(const QString& folder, bool withTimes = false);
