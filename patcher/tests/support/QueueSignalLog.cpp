/*
 * Connects lambdas to a queue's signals, each appending a word to the caller's list in the order
 * the signals arrive.
 */
#include "support/QueueSignalLog.h"

#include "core/DownloadManager.h"
#include "core/DownloadQueue.h"

void recordSignals(DownloadQueue* queue, QStringList* log)
{
    // The queue is also the context object, so the connections end with it. The log is held as a
    // bare pointer and must live as long as signals can come.
    QObject::connect(queue, &DownloadQueue::updateProgressLabel, queue,
                     [log](const QString& name) { log->append("label:" + name); });
    QObject::connect(queue, &DownloadQueue::updateProgress, queue,
                     [log](qint64 received, qint64 total, const QString& speed) {
                         if (speed.isEmpty())
                             log->append(QStringLiteral("progress:%1/%2").arg(received).arg(total));
                     });
    QObject::connect(queue, &DownloadQueue::finished, queue, [log] { log->append("finished"); });
    // The cast gives null for a queue of another type, which then logs only the signals above.
    if (auto manager = qobject_cast<DownloadManager*>(queue)) {
        QObject::connect(manager, &DownloadManager::updateTotalProgress, manager,
                         [log](int count) { log->append("total:" + QString::number(count)); });
        QObject::connect(manager, &DownloadManager::activateStartButton, manager,
                         [log] { log->append("activate"); });
    }
}

// finished is the first of these words, not the last: a comparison made at that signal would miss
// the rest.
const QStringList endOfManagerQueue{"finished", "label:Finished", "progress:100/100", "activate"};
