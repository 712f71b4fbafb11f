// One run of a download queue to its end, with the bounds the download tests
// share.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class DownloadQueue;

// How long a test waits for a transfer or a short queue to end.
constexpr int transferTimeoutMs = 20000;
// The stall bound the tests set, instead of the queue's 30 seconds.
constexpr int stallBoundMs = 1500;

// The game file queue (DownloadManager) when manager is set, else the list
// queue (DownloadFile).
std::unique_ptr<DownloadQueue> makeQueue(bool manager);

// One run of a queue over these URLs, to its end; what it wrote to the
// standard error stream.
QByteArray errorsOfRun(DownloadQueue& queue, const QStringList& urls);

// One run of the game file queue over one URL, to its end; what it wrote to
// the standard error stream.
QByteArray runGameFileQueue(const QString& url, const QByteArray& digest);
