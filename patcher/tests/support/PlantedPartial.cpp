/*
 * Writes the two files that stand for an interrupted download: the bytes, named by digest, and a
 * text record beside them.
 */
#include "support/PlantedPartial.h"

#include "lists/PatcherOwnFiles.h"
#include "support/TestFiles.h"

const QString partialFolder = QString::fromLatin1(partialDownloadFolderName.data(),
                                                  int(partialDownloadFolderName.size()));

void plantPartial(const QByteArray& digestHex, const QByteArray& bytes, const QString& url,
                  const QByteArray& validator)
{
    writeFile(partialFolder + "/" + digestHex + ".part", bytes);
    // The length is taken from the planted bytes, so the record agrees with the .part file: 100
    // bytes give "length 100".
    if (!validator.isEmpty())
        writeFile(partialFolder + "/" + digestHex + ".state",
                  "url " + url.toUtf8() + "\nvalidator " + validator + "\nlength " + QByteArray::number(bytes.size())
                      + "\n");
}
