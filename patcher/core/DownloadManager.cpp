// The game file download queue: a success counter and the end-of-queue
// signals on top of the shared mechanism.
#include "core/DownloadManager.h"

DownloadManager::DownloadManager(QObject* parent)
    : DownloadQueue(parent)
{
}

void DownloadManager::transferSucceeded(const QString& fileName, const QByteArray& sha256Hex)
{
    Q_UNUSED(fileName)
    Q_UNUSED(sha256Hex)
    ++succeededCount;
    emit updateTotalProgress(succeededCount);
}

void DownloadManager::queueRanEmpty()
{
    // The per-file bar stands full and the speed text is cleared before the
    // start button comes on, whatever the outcome of the files.
    emit finished();
    emit updateProgressLabel(QStringLiteral("Finished"));
    emit updateProgress(100, 100, QString());
    emit activateStartButton();
}
