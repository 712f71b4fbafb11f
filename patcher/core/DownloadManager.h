// The game file download queue: fetches the files the patch check asked for
// and drives the window's progress display and start button.
#pragma once

#include "core/CheckRecord.h"
#include "core/DownloadQueue.h"

#include <map>
#include <string>

// Signals, in meta-object order: finished(), updateProgress(qint64, qint64,
// QString), updateProgressLabel(QString), activateStartButton(),
// updateTotalProgress(int).
class DownloadManager : public DownloadQueue
{
    Q_OBJECT

public:
    explicit DownloadManager(QObject* parent = nullptr);
    ~DownloadManager() override;

signals:
    void activateStartButton();
    // The number of files of this queue downloaded successfully so far.
    void updateTotalProgress(int succeeded);

protected:
    // A game file is put in place only with the digest its list gives.
    bool requiresDigest() const override { return true; }
    void transferSucceeded(const QString& fileName, const QByteArray& sha256Hex) override;
    void queueRanEmpty() override;

private:
    // Adds the files put in place so far to the check's record, so that the
    // next check takes their digests unread; at the end of the queue, and
    // when the program ends in the middle of it.
    void recordPlacedFiles();

    int succeededCount = 0;
    // Stamp and listed digest of each file put in place, by relative path.
    std::map<std::string, CheckRecordEntry> placedFiles;
};
