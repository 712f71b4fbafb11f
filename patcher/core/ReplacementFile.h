// A file that replaces its target whole or not at all: the body is written to
// a temporary file beside the target and put in its place in one step only
// when the caller says it is good. The earlier file stays byte for byte what
// it was on every other path.
#pragma once

#include "core/BodySink.h"
#include "core/HeldFolder.h"

#include <QFile>
#include <QString>

// Writes all of data to an open file, or stops at the write that failed with
// its reason in *error. Returns the bytes written either way: a short write (a
// limit reached mid-chunk) is tried once more so that the file reports why
// the rest did not fit.
qint64 writeWhole(QFile& file, const char* data, qint64 size, QString* error);

class ReplacementFile : public BodySink
{
public:
    // What every temporary name ends with: "<target>.<8 hex digits>" then
    // this. Only a run killed mid-transfer leaves one behind; the next run
    // picks a fresh name and never opens it.
    static QString temporarySuffix();

    ReplacementFile() = default;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    // Removes a temporary file still open.
    ~ReplacementFile() override;

    // Creates a new temporary file in the target's folder, which is held
    // (HeldFolder.h) until the file is put in place or removed. The name is
    // never one that exists (file, folder or link): nothing is opened through
    // a name someone else put there. Fails when a link or reparse point lies
    // on the way to the folder, or the new file is not in it.
    bool open(const QString& targetName);
    // Writes all of data or reports why not.
    bool write(const char* data, qint64 size) override;
    bool restart() override;
    // Closes the temporary file and renames it over the target in one step,
    // replacing the target's directory entry (a link or a hard link at the
    // target is replaced, not written through). On failure the temporary
    // file is removed and the target is untouched.
    bool commit();
    // commit() into this target, which must lie in the same folder.
    bool putInPlace(const QString& targetName) override;
    // Nothing beside the target is kept for later: the same as discard().
    void keep(const QByteArray& validator) override;
    // Closes and removes the temporary file; the target is untouched.
    void discard() override;
    qint64 length() const override { return written; }

    bool isOpen() const { return file.isOpen(); }
    // The temporary file's name while one is open.
    QString temporaryName() const { return file.fileName(); }
    QString errorString() const override { return error; }

private:
    QFile file;
    HeldFolder folder;
    QString temporaryLeaf;
    QString targetLeaf;
    QString error;
    qint64 written = 0;
};
