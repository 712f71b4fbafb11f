// Files and digests as the patcher's tests set them up and look at them.
#pragma once

#include <QByteArray>
#include <QString>

class QTemporaryDir;

// SHA-256 of content as 64 lower-case hexadecimal digits, as the lists give it.
QByteArray sha256Hex(const QByteArray& content);

// Writes the whole file, creating the folders above it; a test whose set-up
// cannot be written ends the test program at once.
void writeFile(const QString& path, const QByteArray& content);

// Writes the file in the folder; gives its path in the local 8-bit form that
// the lists' readers and the digests take.
QByteArray writeTempFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content);

// Removes everything inside the folder (hidden entries too), not the folder.
void emptyFolder(const QString& path);

// The file's content, or "<absent>" when it cannot be read (so that an absent
// file never passes for an empty one).
QByteArray readFile(const QString& path);
