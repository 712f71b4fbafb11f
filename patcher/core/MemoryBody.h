// A body held in memory instead of a file: the signed index and its
// signature, which are read and checked but never written. Its bound is the
// transfer's (TransferTarget::maxSize), checked before every write.
#pragma once

#include "core/BodySink.h"

#include <QByteArray>

class MemoryBody : public BodySink
{
public:
    bool write(const char* data, qint64 size) override;
    bool restart() override;
    // The body stays here, whole and checked, for whoever owns the transfer.
    bool putInPlace(const QString& target) override;
    // Nothing is kept for a later attempt: the same as discard().
    void keep(const QByteArray& validator) override;
    void discard() override;
    qint64 length() const override { return bytes.size(); }
    QString errorString() const override { return QString(); }
    bool writesFile() const override { return false; }

    // What arrived; whole once the transfer succeeded.
    const QByteArray& body() const { return bytes; }

private:
    QByteArray bytes;
};
