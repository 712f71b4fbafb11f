// The game file download queue: fetches the files the patch check asked for
// for its patch run (PatchRun), which passes the progress on to the window
// and ends when this queue has tried every file.
#pragma once

#include "core/DownloadQueue.h"

// Signals, in meta-object order: finished(), updateProgress(qint64, qint64,
// QString), updateProgressLabel(QString), activateStartButton(),
// updateTotalProgress(int), updateTotalBytes(qint64, qint64).
class DownloadManager : public DownloadQueue
{
    Q_OBJECT

public:
    explicit DownloadManager(QObject* parent = nullptr);

signals:
    void activateStartButton();
    // The number of files of this queue downloaded successfully so far.
    void updateTotalProgress(int succeeded);
    // The bytes of all transfers together, for a total bar that moves with
    // every transfer in flight (DownloadQueue::totalBytesProgressed).
    void updateTotalBytes(qint64 bytesDone, qint64 bytesTotal);

protected:
    // A game file is put in place only with the digest its list gives.
    bool requiresDigest() const override { return true; }
    void transferSucceeded() override;
    void queueRanEmpty() override;
    void totalBytesProgressed(qint64 bytesDone, qint64 bytesTotal) override
    {
        emit updateTotalBytes(bytesDone, bytesTotal);
    }

private:
    int succeededCount = 0;
};
