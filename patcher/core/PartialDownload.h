// What arrived of a game file whose transfer did not finish, kept for a later
// attempt to ask only for the rest.
//
// Everything lives in one folder of the installation folder, "tarnwick-partial"
// (PatcherOwnFiles.h), never beside the game files. A file is named by the
// listed SHA-256 it is being fetched for, never by a name from the server:
//
//   tarnwick-partial/<64 hex digits>.part   the first bytes of the body
//   tarnwick-partial/<64 hex digits>.state  the URL, the validator of the
//                                            reply the bytes came from (ETag or
//                                            Last-Modified) and how many bytes
//                                            of the .part file count
//
// The .state file is written whole, only once the transfer has ended, and is
// removed when a transfer starts on the .part file: a run that was killed
// leaves a .part file without one, which counts for nothing. The name ties the
// bytes to one listed file version: a partial whose digest is no longer to be
// fetched is stale and removed (removeStale).
#pragma once

#include "core/BodySink.h"
#include "core/HeldFolder.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>

class PartialDownload : public BodySink
{
public:
    // Why the folder cannot hold partial downloads (a link or reparse point
    // on its way, not a folder, cannot be created), or empty. Creates the
    // folder when it is missing and create is set.
    static QString folderUnusableReason(bool create);

    // Removes every partial download whose digest is not among the digests
    // of these URLs (the files still to fetch), and whatever else is in the
    // folder; removes the folder when it is left empty. Nothing is touched
    // when the folder is a link or not a folder.
    static void removeStale(const QHash<QString, QByteArray>& digestByUrl);
    // Removes the folder when nothing is in it.
    static void removeFolderIfEmpty();
    // The bytes the folder's files hold now, by the digest they belong to
    // (the first 64 characters of their names, in lower case): every digest
    // with a file of any kind there is a key, and so is every other name.
    static QHash<QByteArray, qint64> bytesByDigest();
    // The bytes this digest's files hold in the folder now.
    static qint64 bytesHeldFor(const QByteArray& digestHex);
    // How many kept bytes a transfer of this URL for this digest (lower-case
    // hex) would resume from: what open() would find, without opening or
    // changing anything; 0 when nothing would be resumed.
    static qint64 resumableLength(const QByteArray& digestHex, const QString& urlText);

    PartialDownload() = default;
    PartialDownload(const PartialDownload&) = delete;
    PartialDownload& operator=(const PartialDownload&) = delete;
    // Closes the file and keeps nothing that was not kept.
    ~PartialDownload() override;

    // Opens the partial download of this digest (lower-case hex) for this
    // URL: the bytes kept by an earlier attempt for the same URL when it
    // left a validator, else an empty file. False, with errorString, when
    // it cannot be opened or lies behind a link. nothingKept: the folder
    // held no file of this digest when the queue looked, so there is no
    // record to read or spend; should a file have come since, it is opened
    // as when nothingKept is unset.
    bool open(const QByteArray& digestHex, const QString& urlText, bool nothingKept = false);
    // The bytes kept from an earlier attempt (0 for an empty file) and the
    // validator they came with.
    qint64 keptLength() const { return kept; }
    QByteArray keptValidator() const { return validator; }
    QString filePath() const { return file.fileName(); }
    // The bytes in the file so far.
    qint64 length() const override { return written; }

    bool write(const char* data, qint64 size) override;
    // Empties the file: the body starts again from its first byte, and
    // nothing counts as kept.
    bool restart() override;
    // Closes the file and records it for a later attempt, with the validator
    // of the reply its bytes came from. Nothing is kept without a validator
    // or without bytes.
    void keep(const QByteArray& replyValidator) override;
    // Closes and removes the file; nothing is kept.
    void discard() override;
    // Closes the file and puts it in target's place in one step; where that
    // cannot be done (another volume), writes it beside the target and puts
    // that in place. On failure the target is untouched and the partial is
    // gone.
    bool putInPlace(const QString& target) override;

    QString errorString() const override { return error; }

private:
    QString partFileLeaf() const;
    QString stateFileLeaf() const;
    QString stateFilePath() const;

    QFile file;
    // tarnwick-partial, held while a file of it is open (HeldFolder.h).
    HeldFolder folder;
    QByteArray digest;
    QString url;
    QByteArray validator;
    qint64 kept = 0;
    qint64 written = 0;
    QString error;
};
