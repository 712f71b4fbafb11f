// The list download queue adds nothing to the shared mechanism.
#include "core/DownloadFile.h"

DownloadFile::DownloadFile(QObject* parent)
    : DownloadQueue(parent)
{
}
