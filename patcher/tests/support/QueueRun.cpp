/*
 * Drives a download queue to its finished signal while the process's output is captured, and hands
 * back what went to stderr.
 */
#include "support/QueueRun.h"

#include "core/DownloadFile.h"
#include "core/DownloadManager.h"
#include "support/StreamCapture.h"

#include <QSignalSpy>
#include <QTest>

std::unique_ptr<DownloadQueue> makeQueue(bool manager)
{
    if (manager)
        return std::make_unique<DownloadManager>();
    return std::make_unique<DownloadFile>();
}

QByteArray errorsOfRun(DownloadQueue& queue, const QStringList& urls)
{
    // Connected before anything is enqueued, so that an early finished signal still counts.
    QSignalSpy finished(&queue, &DownloadQueue::finished);
    StreamCapture streams;
    queue.enqueueUrls(urls);
    // On a timeout the capture is still running, so its destructor replays the output to the real
    // stderr.
    if (!QTest::qWaitFor([&] { return finished.count() == 1; }, transferTimeoutMs))
        return "<the queue did not finish>";
    streams.stop();
    return streams.err();
}

QByteArray runGameFileQueue(const QString& url, const QByteArray& digest)
{
    DownloadManager queue;
    queue.setStallTimeout(stallBoundMs);
    queue.setExpectedDigests({{url, digest}});
    return errorsOfRun(queue, {url});
}
