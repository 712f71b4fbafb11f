// The game file download queue: a success counter and the end-of-queue
// signals on top of the shared mechanism.
#include "core/DownloadManager.h"

#include "core/CheckRecordFile.h"
#include "core/FileStamp.h"
#include "core/PatcherOwnFiles.h"

#include <QCoreApplication>

DownloadManager::DownloadManager(QObject* parent)
    : DownloadQueue(parent)
{
    // The window may close mid-queue: what was put in place by then is
    // recorded all the same. (A process killed outright records nothing of
    // this queue; the next check then reads those files, as it would anyway.)
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { recordPlacedFiles(); });
}

DownloadManager::~DownloadManager()
{
    recordPlacedFiles();
}

void DownloadManager::transferSucceeded(const QString& fileName, const QByteArray& sha256Hex)
{
    // The stamp is taken now that the file is in place with the body that
    // was checked against the listed digest.
    const std::string path = fileName.toUtf8().toStdString();
    const std::optional<Sha256Digest> digest = sha256FromHex(sha256Hex.toStdString());
    if (digest && !isPatcherOwnPath(path)) {
        if (const std::optional<FileStamp> stamp = fileStampOf(path))
            placedFiles[path] = CheckRecordEntry{*stamp, *digest};
    }
    ++succeededCount;
    emit updateTotalProgress(succeededCount);
}

void DownloadManager::recordPlacedFiles()
{
    ::recordPlacedFiles(placedFiles);
    placedFiles.clear();
}

void DownloadManager::queueRanEmpty()
{
    recordPlacedFiles();
    // The per-file bar stands full and the speed text is cleared before the
    // start button comes on, whatever the outcome of the files.
    emit finished();
    emit updateProgressLabel(QStringLiteral("Finished"));
    emit updateProgress(100, 100, QString());
    emit activateStartButton();
}
