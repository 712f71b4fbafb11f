// The shared download queue and the helpers both public queues use.
#include "core/DownloadQueue.h"

#include "core/ByteCount.h"
#include "core/LogLine.h"
#include "core/PartialDownload.h"
#include "core/QtStdText.h"
#include "core/ReplacementFile.h"
#include "lists/Sha256File.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QVariant>

#include <cstdio>
#include <string_view>

namespace {

// Pieces in which a twin's file is copied.
constexpr qint64 copyPieceSize = 1024 * 1024;
// Bytes handed to the digests and not yet digested, all transfers together.
constexpr qint64 digestHandOffBound = 16 * 1024 * 1024;
// Each digest gets its share of that bound, but no less than this: enough
// for a few pieces of a body in flight.
constexpr qint64 minDigestHandOff = 3 * 1024 * 1024;

} // namespace

QString localFileName(const QUrl& url)
{
    const QString path = QFileInfo(url.path(QUrl::FullyDecoded)).filePath();
    const QString name = path.mid(1);
    return name.isEmpty() ? QStringLiteral("download") : name;
}

DownloadQueue::DownloadQueue(QObject* parent)
    : QObject(parent)
{
    // The queues go with their patch run only once the event loop has
    // ended; a program told to end mid-transfer drops its transfers (and
    // removes their temporary files) as soon as it is told, as the
    // destructor does for a queue that goes earlier.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { abandon(); });
}

DownloadQueue::~DownloadQueue()
{
    abandon();
}

void DownloadQueue::enqueueUrls(const QStringList& urls)
{
    for (const QString& text : urls) {
        // UTF-8, like the lists the URLs come from, whatever the player's
        // code page: the file is saved under the name the check looks for.
        Entry entry;
        entry.target.url = QUrl::fromEncoded(text.toUtf8(), QUrl::TolerantMode);
        entry.target.urlText = text;
        entries.push_back(std::move(entry));
    }
    countListedBytes();
    if (urls.isEmpty() && entries.empty()) {
        QTimer::singleShot(0, this, &DownloadQueue::finished);
        return;
    }
    if (!startScheduled) {
        startScheduled = true;
        QTimer::singleShot(0, this, [this] {
            startScheduled = false;
            endReported = false;
            startMore();
            reportInOrder();
        });
    }
}

void DownloadQueue::setExpectedDigests(const QHash<QString, QByteArray>& digestByUrl)
{
    expectedDigests = digestByUrl;
}

void DownloadQueue::setExpectedSizes(const QHash<QString, qint64>& sizeByUrl)
{
    expectedSizes = sizeByUrl;
    countListedBytes();
}

void DownloadQueue::countListedBytes()
{
    bytesListed = 0;
    for (const Entry& entry : entries)
        bytesListed = addBytes(bytesListed, qMax<qint64>(0, expectedSizes.value(entry.target.urlText, 0)));
}

void DownloadQueue::entryBytes(Entry& entry, qint64 bytes)
{
    if (bytes == entry.bytesArrived)
        return;
    bytesDone = addBytes(bytesDone, addBytes(bytes, -entry.bytesArrived));
    entry.bytesArrived = bytes;
    totalBytesProgressed(bytesDone, qMax(bytesListed, bytesDone));
}

void DownloadQueue::startMore()
{
    // A loop, not recursion: a long run of names that cannot be opened must
    // not grow the stack.
    while (inFlight < maxTransfers) {
        int index;
        if (!readyAgain.empty()) {
            index = readyAgain.front();
            readyAgain.pop_front();
        } else if (nextToStart < entries.size()) {
            index = int(nextToStart++);
        } else {
            return;
        }
        startEntry(index);
        reportInOrder();
    }
}

std::unique_ptr<BodySink> DownloadQueue::openSink(Entry& entry, QString* error, bool* keepsBytes)
{
    const TransferTarget& target = entry.target;
    *keepsBytes = false;
    // Only a game file keeps what arrived: a partial download is named by the
    // listed digest it is fetched for.
    if (requiresDigest()) {
        // Checked once a queue; each file's own names are checked on
        // opening, the folder's among them.
        if (!partialFolderChecked) {
            partialFolderChecked = true;
            const QString folderReason = PartialDownload::folderUnusableReason(true);
            partialFolderUsable = folderReason.isEmpty();
            if (partialFolderUsable) {
                // What earlier runs left there counts against the folder's
                // cap until a transfer takes it over.
                const QHash<QByteArray, qint64> present = PartialDownload::bytesByDigest();
                for (auto kept = present.constBegin(); kept != present.constEnd(); ++kept) {
                    digestsWithPartials.insert(kept.key());
                    diskBudget.setKeptPartialBytes(kept.key().toStdString(), kept.value());
                }
            }
            if (!partialFolderUsable)
                writeLogLine(stderr, QStringLiteral("Partial downloads are not kept: %1\n").arg(folderReason));
        }
        // The target's folder must be there to take the file in the end;
        // whether it takes a new file shows when the file is put in place.
        // Only a missing folder is asked about here, so that such a file
        // costs no request.
        const QFileInfo folder(QFileInfo(target.fileName).path());
        if (partialFolderUsable && folder.isDir()) {
            auto partial = std::make_unique<PartialDownload>();
            if (partial->open(target.expectedDigest, target.urlText,
                              !digestsWithPartials.contains(target.expectedDigest))) {
                *keepsBytes = true;
                return partial;
            }
            entry.lines.append({stderr, QStringLiteral("The partial download of %1 is not kept: %2\n")
                                            .arg(target.fileName, partial->errorString())});
        }
    }
    auto file = std::make_unique<ReplacementFile>();
    if (file->open(target.fileName))
        return file;
    *error = file->errorString();
    return nullptr;
}

void DownloadQueue::startEntry(int index)
{
    Entry& entry = entries[size_t(index)];
    TransferTarget& target = entry.target;
    entry.started = true;
    target.fileName = localFileName(target.url);
    target.expectedDigest = bytesOf(sha256HexAsDownloadCompares(viewOf(expectedDigests.value(target.urlText))));
    target.expectedSize = expectedSizes.value(target.urlText, -1);
    showHead();

    QString openError = Transfer::unwritableReason(target.fileName);
    if (openError.isEmpty() && target.expectedDigest.isEmpty() && requiresDigest()) {
        entry.lines.append(
            {stderr, Transfer::failedLine(QStringLiteral("No digest is listed for %1").arg(target.fileName))});
        endEntry(index, false, false);
        return;
    }
    if (openError.isEmpty() && !target.expectedDigest.isEmpty()) {
        // The same body is fetched once: a later entry with the digest of
        // one that is on its way or in place waits for it and takes a copy.
        const auto fetcher = fetcherOfDigest.constFind(target.expectedDigest);
        if (fetcher != fetcherOfDigest.constEnd() && *fetcher != index) {
            const Entry& twin = entries[size_t(*fetcher)];
            if (!twin.ended || twin.succeeded) {
                entry.twinOf = *fetcher;
                if (twin.ended)
                    copyFromTwin(index, *fetcher);
                return;
            }
        }
        fetcherOfDigest.insert(target.expectedDigest, index);
    }

    bool keepsBytes = false;
    std::unique_ptr<BodySink> sink;
    if (openError.isEmpty())
        sink = openSink(entry, &openError, &keepsBytes);
    if (!sink) {
        entry.lines.append({stderr, QStringLiteral("Problem opening save file '%1' for download '%2': %3\n")
                                        .arg(target.fileName, target.url.toString(QUrl::FullyEncoded), openError)});
        endEntry(index, false, false);
        return;
    }

    qint64 keptLength = 0;
    QByteArray keptValidator;
    QString keptPath;
    if (keepsBytes) {
        auto* partial = static_cast<PartialDownload*>(sink.get());
        // Kept bytes beyond the listed size are no part of the listed file.
        if (target.expectedSize >= 0 && partial->keptLength() > target.expectedSize)
            partial->restart();
        keptLength = partial->keptLength();
        // Whatever was there for this digest is the transfer's now (opening
        // spent the record): it holds the kept bytes from its start.
        entry.inPartialFolder = true;
        diskBudget.setKeptPartialBytes(target.expectedDigest.toStdString(), 0);
        keptValidator = partial->keptValidator();
        keptPath = partial->filePath();
    }
    const int slot = lendSlot(index);
    auto* transfer = new Transfer(*networkManagers[size_t(slot)], *digests[size_t(slot)], target, std::move(sink),
                                  keepsBytes, &diskBudget, stallTimeoutMs);
    entry.transfer = transfer;
    ++inFlight;
    connect(transfer, &Transfer::progressed, this, [this, index](qint64 received, qint64 total, const QString& speed) {
        entryBytes(entries[size_t(index)], received);
        if (size_t(index) == reported)
            emit updateProgress(received, total, speed);
    });
    connect(transfer, &Transfer::ended, this, [this, index] { transferEnded(index); });
    transfer->start(keptLength, keptValidator, keptPath);
}

int DownloadQueue::lendSlot(int index)
{
    for (size_t slot = 0; slot < slotUser.size(); ++slot) {
        if (slotUser[slot] < 0) {
            slotUser[slot] = index;
            return int(slot);
        }
    }
    // One more slot. Its digest's hand-off bound is a share of one bound,
    // so that memory stays flat however many transfers run.
    const int slot = int(digests.size());
    networkManagers.push_back(std::make_unique<QNetworkAccessManager>());
    const qint64 share = qMax(minDigestHandOff, digestHandOffBound / maxTransfers);
    digests.push_back(std::make_unique<BackgroundSha256>(
        [this, slot] {
            QMetaObject::invokeMethod(
                this,
                [this, slot] {
                    const int user = slotUser[size_t(slot)];
                    if (user >= 0 && entries[size_t(user)].transfer)
                        entries[size_t(user)].transfer->digestCaughtUp();
                },
                Qt::QueuedConnection);
        },
        share));
    slotUser.push_back(index);
    return slot;
}

void DownloadQueue::transferEnded(int index)
{
    Entry& entry = entries[size_t(index)];
    Transfer* transfer = entry.transfer;
    entry.transfer = nullptr;
    --inFlight;
    for (int& user : slotUser) {
        if (user == index)
            user = -1;
    }
    entry.lines += transfer->report();
    // The transfer is inside its own signal: it goes once that returns.
    transfer->deleteLater();
    // What it left in the partial downloads folder (bytes kept for the next
    // run, or nothing) counts there from now on.
    if (entry.inPartialFolder)
        diskBudget.setKeptPartialBytes(entry.target.expectedDigest.toStdString(),
                                       PartialDownload::bytesHeldFor(entry.target.expectedDigest));
    endEntry(index, transfer->succeeded(), transfer->bodyRefused());

    // Its twins take a copy, or, when it failed, are fetched on their own:
    // the first of them fetches for the rest.
    const QByteArray& digest = entry.target.expectedDigest;
    if (!digest.isEmpty() && fetcherOfDigest.value(digest, -1) == index) {
        if (!entry.succeeded)
            fetcherOfDigest.remove(digest);
        for (size_t other = size_t(index) + 1; other < entries.size(); ++other) {
            Entry& twin = entries[other];
            if (twin.twinOf != index || twin.ended)
                continue;
            if (entry.succeeded) {
                copyFromTwin(int(other), index);
            } else {
                twin.twinOf = -1;
                twin.started = false;
                readyAgain.push_back(int(other));
            }
        }
    }
    reportInOrder();
    startMore();
    reportInOrder();
}

void DownloadQueue::copyFromTwin(int index, int twin)
{
    Entry& entry = entries[size_t(index)];
    const TransferTarget& target = entry.target;
    const QString from = entries[size_t(twin)].target.fileName;
    const QString changedMeanwhile =
        QStringLiteral("%1 changed before it could be copied to %2").arg(from, target.fileName);
    entry.lines.append({stdout, Transfer::downloadingLine(target.url)});
    // What is at the twin's name now is read again and must still have the
    // digest: it is in the player's folder, not this queue's.
    QString failure = Transfer::unwritableReason(target.fileName);
    ReplacementFile copy;
    QFile source(from);
    if (failure.isEmpty() && !copy.open(target.fileName))
        failure = copy.errorString();
    if (failure.isEmpty() && !source.open(QIODevice::ReadOnly))
        failure = source.errorString();
    Sha256Stream digest;
    qint64 copied = 0;
    while (failure.isEmpty() && !source.atEnd()) {
        const QByteArray piece = source.read(copyPieceSize);
        if (piece.isEmpty()) {
            failure = source.errorString();
            break;
        }
        // A copy takes the volume's space like a body does.
        const BoundBreach breach =
            diskBudget.grow(BodyBound{target.expectedSize, false}, copied, addBytes(copied, piece.size()));
        if (breach) {
            failure = breach.kind == BoundBreach::Kind::ListedSize ? changedMeanwhile
                                                                    : QString::fromStdString(breach.reason);
            break;
        }
        copied += piece.size();
        digest.update(piece.constData(), size_t(piece.size()));
        if (!copy.write(piece.constData(), piece.size()))
            failure = copy.errorString();
    }
    if (failure.isEmpty()) {
        const QByteArray received = QByteArray::fromStdString(digest.finishHex());
        if (received != target.expectedDigest || (target.expectedSize >= 0 && copied != target.expectedSize))
            failure = changedMeanwhile;
    }
    if (failure.isEmpty() && !copy.putInPlace(target.fileName))
        failure = copy.errorString();
    copy.discard();
    if (failure.isEmpty())
        entry.lines.append({stdout, Transfer::succeededLine()});
    else
        entry.lines.append({stderr, Transfer::failedLine(failure)});
    endEntry(index, failure.isEmpty(), false);
}

void DownloadQueue::endEntry(int index, bool succeeded, bool refused)
{
    Entry& entry = entries[size_t(index)];
    // An ended file counts whole, whatever became of it: the bar reaches its
    // end with the queue.
    if (entry.target.expectedSize >= 0)
        entryBytes(entry, entry.target.expectedSize);
    entry.ended = true;
    entry.succeeded = succeeded;
    entry.refused = refused;
    if (!succeeded)
        ++failedTransfers;
    if (refused)
        ++refusedBodies;
}

void DownloadQueue::reportInOrder()
{
    while (reported < entries.size() && entries[reported].ended) {
        // Every file is named once, before its lines, as one at a time would.
        showHead();
        Entry& entry = entries[reported];
        // Lines in a row for one stream go in one write: a file's pair
        // costs one flush, and the order across the two streams stays.
        QString pending;
        FILE* pendingStream = nullptr;
        for (const ReportLine& line : entry.lines) {
            if (line.stream != pendingStream && pendingStream) {
                writeLogLine(pendingStream, pending);
                pending.clear();
            }
            pendingStream = line.stream;
            pending += line.text;
        }
        if (pendingStream)
            writeLogLine(pendingStream, pending);
        entry.lines.clear();
        entry.lines.squeeze();
        ++reported;
        if (entry.succeeded)
            transferSucceeded();
    }
    showHead();
    if (reported < entries.size() || inFlight > 0 || endReported || startScheduled)
        return;
    endReported = true;
    // Every partial download that was used up or of no use is gone.
    if (partialFolderUsable)
        PartialDownload::removeFolderIfEmpty();
    queueRanEmpty();
}

void DownloadQueue::showHead()
{
    if (reported >= entries.size() || int(reported) == labelShownFor || !entries[reported].started)
        return;
    labelShownFor = int(reported);
    const Entry& head = entries[reported];
    emit updateProgressLabel(head.target.fileName);
    // A file that has been on its way already shows how far it is.
    if (head.transfer && (head.transfer->lastReceived() > 0 || head.transfer->lastTotal() >= 0))
        emit updateProgress(head.transfer->lastReceived(), head.transfer->lastTotal(), head.transfer->lastSpeed());
}

void DownloadQueue::abandon()
{
    // What one transfer at a time would have written by now: the first file
    // of the list that had not ended was on its way.
    if (reported < entries.size() && entries[reported].transfer) {
        for (const ReportLine& line : entries[reported].transfer->report())
            writeLogLine(line.stream, line.text);
        entries[reported].transfer->disconnect(this);
        reported = entries.size();
    }
    nextToStart = entries.size();
    readyAgain.clear();
    for (Entry& entry : entries) {
        if (!entry.transfer)
            continue;
        // Whatever arrived of a game file stays for the next run.
        entry.transfer->abandon();
        delete entry.transfer;
        entry.transfer = nullptr;
    }
    inFlight = 0;
    std::fill(slotUser.begin(), slotUser.end(), -1);
    if (partialFolderUsable)
        PartialDownload::removeFolderIfEmpty();
}
