// The game file download queue: a success counter and the end-of-queue
// signals on top of the shared mechanism.
//
// A file put in place is not added to the check's record. The queue does not
// wait for a file's bytes to reach the disk (a flush per file would cost more
// than the transfers of small files), so after a power cut a placed file may
// hold other bytes under the very size, times and identity it was placed
// with; a record that vouched for it would keep it from ever being read
// again. Left out of the record, it is read once by the next check, which
// then records it.
#include "core/DownloadManager.h"

DownloadManager::DownloadManager(QObject* parent)
    : DownloadQueue(parent)
{
}

void DownloadManager::transferSucceeded()
{
    ++succeededCount;
    emit updateTotalProgress(succeededCount);
}

void DownloadManager::queueRanEmpty()
{
    // The per-file bar stands full and the speed text is cleared before
    // activateStartButton ends the run (and so turns the window's start
    // button on), whatever the outcome of the files.
    emit finished();
    emit updateProgressLabel(QStringLiteral("Finished"));
    emit updateProgress(100, 100, QString());
    emit activateStartButton();
}
