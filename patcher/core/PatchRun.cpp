// The stages of a patch run and what passes from one to the next.
#include "core/PatchRun.h"

#include "core/DownloadFile.h"
#include "core/DownloadManager.h"
#include "core/FirstThread.h"
#include "core/FreeSpacePreflight.h"
#include "core/LogLine.h"
#include "core/PartialDownload.h"
#include "core/QtStdText.h"
#include "lists/PatchServerFiles.h"
#include "lists/Sha256File.h"

#include <vector>

PatchRun::PatchRun(PatchRunSettings runSettings, QObject* parent)
    : QObject(parent)
    , settings(std::move(runSettings))
{
    // So that the signals can be queued and recorded by type.
    qRegisterMetaType<PatchRun::Stage>();
    qRegisterMetaType<PatchRun::Outcome>();
}

PatchRun::~PatchRun()
{
    // The worker is a child of this run: it must have returned from run()
    // before the object tree deletes it.
    if (checkThread) {
        checkThread->requestInterruption();
        if (!checkThread->wait(2000)) {
            // Destroying a running QThread ends the process; leaving it
            // without parent lets the process end on its own, the thread
            // with it.
            checkThread->setParent(nullptr);
            checkThread = nullptr;
        }
    }
}

void PatchRun::start()
{
    if (endedForLackOfSpace(0))
        return;
    listDownload = new DownloadFile(this);
    listDownload->setMaxTransfers(settings.connections);
    listDownload->setFreeSpaceProbe(settings.freeSpace);
    connect(listDownload, &DownloadFile::finished, this, &PatchRun::startCheck);
    connect(listDownload, &DownloadFile::updateProgressLabel, this, &PatchRun::updateProgressLabel);
    if (!settings.keys.required) {
        emit stageStarted(Stage::Lists);
        startListDownload();
        return;
    }
    // The lists are taken only as a signed index describes them.
    emit stageStarted(Stage::SignedIndex);
    indexCheck = new PatchIndexCheck(settings.patchServerBaseUrl, settings.keys.keys, this);
    connect(indexCheck, &PatchIndexCheck::accepted, this, [this] {
        listDownload->setExpectedDigests(indexCheck->listDigests());
        listDownload->setExpectedSizes(indexCheck->listSizes());
        emit stageStarted(Stage::Lists);
        startListDownload();
    });
    connect(indexCheck, &PatchIndexCheck::refused, this,
            [this](const QString& reason) { emit ended(Outcome::UpdateRefused, reason); });
    connect(indexCheck, &PatchIndexCheck::unreachable, this, [this] { emit ended(Outcome::ServerUnreachable, QString()); });
    indexCheck->start();
}

void PatchRun::startListDownload()
{
    QStringList urls;
    for (const std::string_view name : listFileNames)
        urls << settings.patchServerBaseUrl + textOf(name);
    listDownload->enqueueUrls(urls);
}

void PatchRun::startCheck()
{
    // A list that did not arrive must not read as an empty one, and one
    // that is not the signed one is not used at all.
    if (settings.keys.required && listDownload->anyBodyRefused()) {
        emit ended(Outcome::UpdateRefused, QStringLiteral("list does not match the index"));
        return;
    }
    if (!listDownload->everyTransferSucceeded()) {
        emit ended(Outcome::ServerUnreachable, QString());
        return;
    }
    emit stageStarted(Stage::Check);
    checkThread = new firstThread(this);
    checkThread->setPatchServerBaseUrl(settings.patchServerBaseUrl);
    checkThread->setFullCheck(settings.fullCheck);
    // Both signals cross from the worker's thread and arrive queued, in the
    // order they were sent: the count before the list.
    connect(checkThread, &firstThread::updateTotalProgressMaximumValue, this,
            &PatchRun::updateTotalProgressMaximumValue);
    connect(checkThread, &firstThread::afterFirstThread, this, &PatchRun::fetchGameFiles);
    connect(checkThread, &firstThread::listsUnusable, this, [this] { emit ended(Outcome::ServerUnreachable, QString()); });
    checkThread->start(QThread::InheritPriority);
}

void PatchRun::fetchGameFiles(const QStringList& urls)
{
    // What earlier runs kept of files that are no longer to be fetched, or
    // were fetched for another digest, is of no more use.
    if (checkThread)
        PartialDownload::removeStale(checkThread->expectedDigests());
    if (urls.isEmpty()) {
        emit ended(Outcome::UpToDate, QString());
        return;
    }
    // Known before the first byte: a run that cannot fit changes nothing.
    if (endedForLackOfSpace(bytesToWriteFor(urls)))
        return;
    emit stageStarted(Stage::GameFiles);
    downloadManager = new DownloadManager(this);
    downloadManager->setMaxTransfers(settings.connections);
    downloadManager->setFreeSpaceProbe(settings.freeSpace);
    if (checkThread) {
        downloadManager->setExpectedDigests(checkThread->expectedDigests());
        downloadManager->setExpectedSizes(checkThread->expectedSizes());
    }
    downloadManager->enqueueUrls(urls);
    connect(downloadManager, &DownloadManager::updateProgress, this, &PatchRun::updateProgress);
    connect(downloadManager, &DownloadManager::updateTotalProgress, this, &PatchRun::updateTotalProgress);
    connect(downloadManager, &DownloadManager::updateProgressLabel, this, &PatchRun::updateProgressLabel);
    connect(downloadManager, &DownloadManager::activateStartButton, this, [this] { emit ended(Outcome::FilesFetched, QString()); });
}

qint64 PatchRun::bytesToWriteFor(const QStringList& urls) const
{
    if (!checkThread)
        return 0;
    const QHash<QString, QByteArray> digests = checkThread->expectedDigests();
    const QHash<QString, qint64> sizes = checkThread->expectedSizes();
    // One look at the folder spares a look for each file that has nothing
    // kept, as most have.
    const QHash<QByteArray, qint64> keptByDigest = PartialDownload::bytesByDigest();
    std::vector<FileToFetch> files;
    files.reserve(size_t(urls.size()));
    for (const QString& url : urls) {
        // Compared and named as the game file queue does: the first file of
        // a digest fetches it (resuming what was kept for its URL), the
        // others copy it.
        const std::string digest = sha256HexAsDownloadCompares(viewOf(digests.value(url)));
        const qint64 size = sizes.value(url, -1);
        const QByteArray digestHex = bytesOf(digest);
        const qint64 kept =
            size > 0 && keptByDigest.contains(digestHex) ? PartialDownload::resumableLength(digestHex, url) : 0;
        files.push_back({digest, size, kept});
    }
    return bytesToWrite(files);
}

bool PatchRun::endedForLackOfSpace(qint64 bytesNeeded)
{
    const std::optional<SpaceShortfall> shortfall =
        spaceShortfall(bytesNeeded, probeOrWorkingVolume(settings.freeSpace)(), freeSpaceMargin);
    if (!shortfall)
        return false;
    writeLogLine(stderr, shortfall->line() + "\n");
    // From the event loop, as every other end: start() may be called where
    // the window is still being made.
    const QString reason = QString::fromStdString(shortfall->reason());
    QMetaObject::invokeMethod(
        this, [this, reason] { emit ended(Outcome::NotEnoughSpace, reason); }, Qt::QueuedConnection);
    return true;
}

void PatchRun::stopCheck()
{
    // Cooperative: the worker returns at its next check point and emits
    // nothing more; forcing it off could leave a stream half unwound.
    if (checkThread && checkThread->isRunning())
        checkThread->requestInterruption();
}
