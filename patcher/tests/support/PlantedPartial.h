// What an earlier run left in the partial downloads folder, planted by a test
// in the current directory (the installation folder).
#pragma once

#include <QByteArray>
#include <QString>

// The partial downloads folder's name, relative to the installation folder.
extern const QString partialFolder;

// What an earlier run left of a download: its bytes and, unless the
// validator is empty, the record that lets the next attempt resume it.
void plantPartial(const QByteArray& digestHex, const QByteArray& bytes, const QString& url,
                  const QByteArray& validator);
