// A folder's every entry with its content, to tell "nothing changed" exactly.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// Every entry below folder (links not followed), relative to it, with the
// content of files, "<folder>" for folders, and the modification time when
// withTimes is set (a rewrite with the same bytes then shows too).
QMap<QString, QByteArray> folderSnapshot(const QString& folder, bool withTimes = false);
