// Where the body of one transfer goes: a new file beside its target
// (ReplacementFile), the partial download kept by listed digest
// (PartialDownload), or memory (MemoryBody). A transfer writes, starts over
// and ends through this one face, whichever it has.
#pragma once

#include <QByteArray>
#include <QString>

class BodySink
{
public:
    virtual ~BodySink() = default;

    // Appends all of data or reports why not (errorString).
    virtual bool write(const char* data, qint64 size) = 0;
    // Empties the sink: the body starts again from its first byte.
    virtual bool restart() = 0;
    // The body is whole and checked: puts it in target's place in one step.
    // On failure the target is untouched and the sink is gone.
    virtual bool putInPlace(const QString& target) = 0;
    // The transfer ends without a whole body: what arrived is kept for a
    // later attempt where the sink can tie it to this validator, else it goes.
    virtual void keep(const QByteArray& validator) = 0;
    // Removes whatever the sink holds; the target is untouched.
    virtual void discard() = 0;
    // The bytes the sink holds so far.
    virtual qint64 length() const = 0;
    virtual QString errorString() const = 0;
    // Whether the bytes go to a file below the installation folder: they are
    // then held to the disk's bounds, and the target's name is checked
    // again before the body is put in place.
    virtual bool writesFile() const { return true; }
};
