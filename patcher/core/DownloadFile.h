// The list download queue: fetches the three patch lists into the working
// directory before the patch check runs.
#pragma once

#include "core/DownloadQueue.h"

// Signals, in meta-object order: finished(), updateProgress(qint64, qint64,
// QString), updateProgressLabel(QString). finished() says only that every URL
// was tried once, not that any of them arrived.
class DownloadFile : public DownloadQueue
{
    Q_OBJECT

public:
    explicit DownloadFile(QObject* parent = nullptr);
};
