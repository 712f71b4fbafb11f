// The shared download queue and the helpers both public queues use.
#include "core/DownloadQueue.h"

#include "core/LogLine.h"
#include "core/ProgressRange.h"
#include "core/RelativePath.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QVariant>

#include <cstdio>
#include <string_view>

namespace {

// Bodies arrive from the network thread faster than a disk may take them; a
// bounded read buffer holds the sender back instead of queueing the whole file
// in memory.
constexpr qint64 replyReadBufferSize = 1024 * 1024;
// The body of an answer that brings no file (an error page) is read and
// dropped so that Qt can tell why the transfer failed; past this much of it
// the transfer ends at once.
constexpr qint64 maxDroppedBodyBytes = 64 * 1024;

int httpStatusOf(const QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Network-level failures (a refused or broken connection and the like), as
// against HTTP statuses and what this side ended itself.
bool isConnectionFailure(QNetworkReply::NetworkError error)
{
    return error > QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError
           && error != QNetworkReply::OperationCanceledError;
}

// What identifies the body of a 200 for If-Range: a strong ETag, else the
// Last-Modified date; empty when neither came (such a body cannot be resumed).
QByteArray validatorOf(const QNetworkReply* reply)
{
    const QByteArray etag = reply->rawHeader("ETag").trimmed();
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    return reply->rawHeader("Last-Modified").trimmed();
}

std::string_view viewOf(const QByteArray& bytes)
{
    return std::string_view(bytes.constData(), size_t(bytes.size()));
}

bool isRedirectStatus(int status)
{
    switch (status) {
    case 301: case 302: case 303: case 305: case 307: case 308:
        return true;
    default:
        return false;
    }
}

QString encodedUrl(const QUrl& url)
{
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

void writeLine(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    writeLogLine(stream, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

QString localFileName(const QUrl& url)
{
    const QString path = QFileInfo(url.path(QUrl::FullyDecoded)).filePath();
    const QString name = path.mid(1);
    return name.isEmpty() ? QStringLiteral("download") : name;
}

QString speedText(qint64 bytesReceived, qint64 elapsedMilliseconds)
{
    // A progress report can arrive within the first millisecond; one
    // millisecond keeps the figure finite and of the right magnitude.
    const qint64 milliseconds = elapsedMilliseconds < 1 ? 1 : elapsedMilliseconds;
    double speed = bytesReceived * 1000.0 / static_cast<double>(milliseconds);
    QString unit;
    if (speed < 1024.0) {
        unit = QStringLiteral("bytes/sec");
    } else if (speed < 1048576.0) {
        speed *= 0.0009765625;
        unit = QStringLiteral("kB/s");
    } else {
        speed *= 9.5367431640625e-7;
        unit = QStringLiteral("MB/s");
    }
    return QString::number(speed, 'f', 1) + QLatin1Char(' ') + unit;
}

void logRedirect(QNetworkReply* reply)
{
    const int status = httpStatusOf(reply);
    const QUrl requestUrl = reply->request().url();
    writeLine(stderr, QStringLiteral("Request: ") + requestUrl.toDisplayString()
                          + QStringLiteral(" was redirected with code: ") + QString::number(status)
                          + QLatin1Char('\n'));

    // Qt sets the attribute to an empty URL when a redirect status comes
    // without a Location header: that is no target either.
    QUrl targetUrl = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (targetUrl.isEmpty())
        return;
    if (targetUrl.isRelative())
        targetUrl = requestUrl.resolved(targetUrl);
    writeLine(stderr, QStringLiteral("Redirected to: ") + targetUrl.toDisplayString() + QLatin1Char('\n'));
}

QString DownloadQueue::stallReason(int stallTimeoutMs)
{
    return QStringLiteral("No data received for %1 seconds").arg(stallTimeoutMs / 1000.0);
}

QNetworkRequest DownloadQueue::unencodedRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

DownloadQueue::DownloadQueue(QObject* parent)
    : QObject(parent)
    , bodyDigest([this] { QMetaObject::invokeMethod(this, [this] { digestCaughtUp(); }, Qt::QueuedConnection); })
{
    stallTimer.setSingleShot(true);
    connect(&stallTimer, &QTimer::timeout, this, [this] {
        stalled = true;
        abortTransfer(stallReason(stallTimeoutMs));
    });
    // The window never deletes its queues: when the program ends mid-transfer
    // this is the last chance to remove the temporary file.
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
        const QUrl url = QUrl::fromEncoded(text.toUtf8(), QUrl::TolerantMode);
        if (urlQueue.isEmpty())
            QTimer::singleShot(0, this, &DownloadQueue::startNextDownload);
        urlQueue.enqueue({url, text});
    }
    if (urlQueue.isEmpty())
        QTimer::singleShot(0, this, &DownloadQueue::finished);
}

void DownloadQueue::setExpectedDigests(const QHash<QString, QByteArray>& digestByUrl)
{
    expectedDigests = digestByUrl;
}

void DownloadQueue::setExpectedSizes(const QHash<QString, qint64>& sizeByUrl)
{
    expectedSizes = sizeByUrl;
}

QString DownloadQueue::unwritableReason(const QString& fileName) const
{
    // The name comes from the server's lists: one that would leave the
    // installation folder is treated like a file that cannot be opened, and
    // so is one that a link inside the folder would carry elsewhere.
    const QByteArray utf8Name = fileName.toUtf8();
    const std::string_view name(utf8Name.constData(), size_t(utf8Name.size()));
    if (!isSafeRelativePath(name))
        return QStringLiteral("The name leaves the installation folder");
    if (pathPassesThroughLink(name))
        return QStringLiteral("A link or reparse point lies on the way to the file");
    return QString();
}

bool DownloadQueue::openPartialDownload()
{
    // Only a game file keeps what arrived: a partial download is named by the
    // listed digest it is fetched for.
    if (!requiresDigest() || expectedDigest.isEmpty())
        return false;
    // Checked once a queue; each file's own names are checked on opening,
    // the folder's among them.
    if (!partialFolderChecked) {
        partialFolderChecked = true;
        const QString folderReason = PartialDownload::folderUnusableReason(true);
        partialFolderUsable = folderReason.isEmpty();
        if (!partialFolderUsable)
            writeLine(stderr, QStringLiteral("Partial downloads are not kept: %1\n").arg(folderReason));
    }
    if (!partialFolderUsable)
        return false;
    if (!partial.open(expectedDigest, currentUrl.text)) {
        writeLine(stderr, QStringLiteral("The partial download of %1 is not kept: %2\n")
                              .arg(currentFileName, partial.errorString()));
        return false;
    }
    return true;
}

void DownloadQueue::startNextDownload()
{
    // A loop, not recursion: a long run of names that cannot be opened must
    // not grow the stack.
    for (;;) {
        if (urlQueue.isEmpty()) {
            // Every partial download that was used up or of no use is gone.
            if (partialFolderUsable)
                PartialDownload::removeFolderIfEmpty();
            queueRanEmpty();
            return;
        }
        currentUrl = urlQueue.dequeue();
        const QString fileName = localFileName(currentUrl.url);
        currentFileName = fileName;
        emit updateProgressLabel(fileName);

        QString openError = unwritableReason(fileName);
        expectedDigest = expectedDigests.value(currentUrl.text).toLower();
        expectedSize = expectedSizes.value(currentUrl.text, -1);
        if (openError.isEmpty() && expectedDigest.isEmpty() && requiresDigest()) {
            writeLine(stderr, QStringLiteral("Failed: No digest is listed for %1\n").arg(fileName));
            ++failedTransfers;
            continue;
        }
        // A file beside the target is opened even when the body goes to the
        // partial downloads folder: whether the target's folder takes a new
        // file shows before anything is asked of the server.
        if (openError.isEmpty() && !outputFile.open(fileName))
            openError = outputFile.errorString();
        usingPartial = openError.isEmpty() && openPartialDownload();
        if (usingPartial)
            outputFile.discard();
        if (!openError.isEmpty()) {
            writeLine(stderr, QStringLiteral("Problem opening save file '%1' for download '%2': %3\n")
                                  .arg(fileName, encodedUrl(currentUrl.url), openError));
            ++failedTransfers;
            continue;
        }
        resumesInRun = 0;
        restartedWithoutRange = false;
        bodyDigest.reset();
        validator.clear();
        bound = BodyBound{};
        bound.listedSize = expectedSize;
        bound.margin = freeSpaceMarginBytes;
        // Kept bytes beyond the listed size are no part of the listed file.
        if (usingPartial && expectedSize >= 0 && partial.keptLength() > expectedSize)
            partial.restart();
        if (usingPartial && expectedSize < 0)
            bound.partialFolderOthers = PartialDownload::bytesBesides(expectedDigest);
        qint64 offset = 0;
        if (usingPartial && partial.keptLength() > 0) {
            // The kept bytes are read back and digested on the digest's
            // thread while the rest is asked for.
            validator = partial.keptValidator();
            offset = partial.keptLength();
            bodyDigest.addFilePrefix(partial.filePath(), offset);
        }
        sendRequest(offset);
        return;
    }
}

void DownloadQueue::sendRequest(qint64 offset)
{
    abortReason.clear();
    restartReason.clear();
    bodyRefused = false;
    stalled = false;
    headersHandled = false;
    notTheFileReason.clear();
    waitingForDigest = false;
    bodyBytes = 0;
    bodyStart = offset;
    requestedOffset = offset;
    QNetworkRequest request = unencodedRequest(currentUrl.url);
    if (offset > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + '-');
        request.setRawHeader("If-Range", validator);
    }
    currentReply = networkManager.get(request);
    currentReply->setReadBufferSize(replyReadBufferSize);
    connect(currentReply, &QNetworkReply::downloadProgress, this, &DownloadQueue::downloadProgress);
    connect(currentReply, &QNetworkReply::finished, this, &DownloadQueue::downloadFinished);
    connect(currentReply, &QNetworkReply::readyRead, this, &DownloadQueue::downloadReadyRead);
    // The status line and headers are bytes received too.
    connect(currentReply, &QNetworkReply::metaDataChanged, this, &DownloadQueue::replyHeadersArrived);
    writeLine(stdout, QStringLiteral("Downloading %1...\n").arg(encodedUrl(currentUrl.url)));
    transferTimer.restart();
    stallTimer.start(stallTimeoutMs);
}

void DownloadQueue::replyHeadersArrived()
{
    stallTimer.start();
    if (headersHandled || !currentReply)
        return;
    headersHandled = true;
    const QByteArray reasonPhrase =
        currentReply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toUtf8();
    const QByteArray contentRange = currentReply->rawHeader("Content-Range");
    const QByteArray replyValidator = validatorOf(currentReply);
    const RangeDecision decision =
        decideRange(RangeRequest{requestedOffset, restartedWithoutRange, expectedSize},
                    RangeReply{httpStatusOf(currentReply), viewOf(reasonPhrase), viewOf(contentRange),
                               !replyValidator.isEmpty()});
    bodyUse = decision.use;
    const QString reason = QString::fromStdString(decision.reason);
    switch (decision.use) {
    case BodyUse::Whole:
        // The file changed, or the server ignores ranges: the whole body
        // comes, from its first byte.
        validator = decision.resumable ? replyValidator : QByteArray();
        if (bodyStart > 0 && !startBodyOver())
            abortTransfer(abortReason);
        return;
    case BodyUse::Rest:
        return;
    case BodyUse::AskWhole:
        restartReason = reason;
        // downloadFinished runs inside this call and sends the plain GET.
        currentReply->abort();
        return;
    case BodyUse::Refuse:
        bodyRefused = true;
        abortTransfer(reason);
        return;
    case BodyUse::NotTheFile:
        // Qt's own report of an error status comes when the reply ends.
        notTheFileReason = reason;
        return;
    }
}

bool DownloadQueue::startBodyOver()
{
    bodyDigest.reset();
    bodyStart = 0;
    if (partial.restart())
        return true;
    abortReason = partial.errorString();
    return false;
}

void DownloadQueue::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    // A resumed body counts from the kept bytes on.
    emit updateProgress(bodyStart + bytesReceived, progressTotal(bodyStart, bytesTotal),
                        speedText(bytesReceived, transferTimer.elapsed()));
}

bool DownloadQueue::writeBufferedBody(QNetworkReply* reply, bool evenIfDigestBehind)
{
    while (reply->bytesAvailable() > 0) {
        if (!expectedDigest.isEmpty() && !evenIfDigestBehind && !bodyDigest.wakeWhenRoom()) {
            // The reply's bounded buffer holds the sender back until the
            // digest has caught up; that wait is this side's, not a stall.
            waitingForDigest = true;
            stallTimer.stop();
            return true;
        }
        QByteArray data = bodyDigest.spareBuffer(int(replyReadBufferSize));
        data.resize(int(qMin(reply->bytesAvailable(), replyReadBufferSize)));
        const qint64 read = reply->read(data.data(), data.size());
        if (read <= 0) {
            bodyDigest.recycle(std::move(data));
            return true;
        }
        data.resize(int(read));
        stallTimer.start();
        bodyBytes += read;
        if (bodyIsNotTheFile()) {
            bodyDigest.recycle(std::move(data));
            if (bodyBytes <= maxDroppedBodyBytes)
                continue;
            abortReason = notTheFileReason;
            return false;
        }
        // Not a byte past what bounds the file is taken in.
        const qint64 lengthAfter = bodyStart + bodyBytes;
        const std::string breach = bodyBoundBreach(
            bound, lengthAfter - read, lengthAfter, bound.listedSize >= 0 ? -1 : freeBytesOnVolumeOf("."));
        if (!breach.empty()) {
            bodyRefused = bound.listedSize >= 0;
            abortReason = QString::fromStdString(breach);
            bodyDigest.recycle(std::move(data));
            return false;
        }
        const bool written = usingPartial ? partial.write(data.constData(), data.size())
                                          : outputFile.write(data.constData(), data.size());
        if (!expectedDigest.isEmpty())
            bodyDigest.add(data);
        else
            bodyDigest.recycle(std::move(data));
        if (!written) {
            abortReason = usingPartial ? partial.errorString() : outputFile.errorString();
            return false;
        }
    }
    return true;
}

void DownloadQueue::downloadReadyRead()
{
    // Qt announces the headers first; should it not, no byte is taken before
    // the decision on them. The decision may end this reply and send another.
    QNetworkReply* reply = currentReply;
    if (!headersHandled)
        replyHeadersArrived();
    if (reply && currentReply == reply && abortReason.isEmpty() && !writeBufferedBody(reply, false))
        abortTransfer(abortReason);
}

void DownloadQueue::digestCaughtUp()
{
    if (waitingForDigest && currentReply) {
        waitingForDigest = false;
        stallTimer.start();
        downloadReadyRead();
    }
    if (verifyingReply && bodyDigest.wakeWhenDone())
        finishVerifiedTransfer();
}

void DownloadQueue::abortTransfer(const QString& reason)
{
    if (!currentReply)
        return;
    abortReason = reason;
    // Aborting finishes the reply at once (downloadFinished runs inside this
    // call); nothing of this transfer may be touched afterwards.
    currentReply->abort();
}

QString DownloadQueue::incompleteBodyReason(QNetworkReply* reply)
{
    // Any other status of a plain GET (204, 206, 304, ...) brings no file or
    // only a part of one; a 206 is the rest of a file only when asked for
    // and from the byte asked (decideRange).
    if (!headersHandled || bodyIsNotTheFile()) {
        return notTheFileReason.isEmpty() ? QStringLiteral("Unexpected HTTP status %1 %2")
                                                .arg(httpStatusOf(reply))
                                                .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute)
                                                         .toString())
                                          : notTheFileReason;
    }
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return QStringLiteral("Unexpected content encoding %1").arg(QString::fromLatin1(encoding));
    bool lengthKnown = false;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthKnown);
    if (lengthKnown && bodyBytes != announced)
        return QStringLiteral("Received %1 of %2 bytes").arg(bodyBytes).arg(announced);
    if (expectedSize >= 0 && bodyStart + bodyBytes != expectedSize) {
        bodyRefused = true;
        return QStringLiteral("The body has %1 bytes, the listed size is %2")
            .arg(bodyStart + bodyBytes)
            .arg(expectedSize);
    }
    // Qt ends a chunked body at a closed connection as quietly as a
    // close-delimited one: without a digest only an announced length tells a
    // whole body from a cut one.
    if (expectedDigest.isEmpty() && !lengthKnown)
        return QStringLiteral("The reply announced no length, so a body cut short cannot be told from a whole one");
    return QString();
}

void DownloadQueue::downloadFinished()
{
    QNetworkReply* reply = currentReply;
    currentReply = nullptr;
    stallTimer.stop();
    waitingForDigest = false;
    if (!restartReason.isEmpty()) {
        // Asked for the rest and answered with something else: once, the
        // whole file is asked for with a plain GET.
        writeLine(stderr, QStringLiteral("Restarting %1 from byte 0: %2\n").arg(currentFileName, restartReason));
        reply->deleteLater();
        restartedWithoutRange = true;
        if (startBodyOver()) {
            sendRequest(0);
            return;
        }
        transferFailed(reply, abortReason, false);
        return;
    }
    // Qt delivers the body before finished; whatever is still buffered is
    // written all the same so that no byte of a success is lost.
    if (abortReason.isEmpty())
        writeBufferedBody(reply, true);

    QString failure = abortReason;
    bool redirected = false;
    if (failure.isEmpty()) {
        if (reply->error() != QNetworkReply::NoError)
            failure = reply->errorString();
        else if (isRedirectStatus(httpStatusOf(reply)))
            redirected = true;
        else
            failure = incompleteBodyReason(reply);
    }
    if (redirected || !failure.isEmpty()) {
        transferFailed(reply, failure, redirected);
        return;
    }
    verifyingReply = reply;
    // The digest's thread may still be at the last bytes, or at the kept
    // ones of a resumed file: the check goes on once it is done.
    if (expectedDigest.isEmpty() || bodyDigest.wakeWhenDone())
        finishVerifiedTransfer();
}

void DownloadQueue::finishVerifiedTransfer()
{
    QNetworkReply* reply = verifyingReply;
    verifyingReply = nullptr;
    QString failure;
    if (!expectedDigest.isEmpty()) {
        const QByteArray received = QByteArray::fromStdString(bodyDigest.finishHex());
        if (received.isEmpty()) {
            failure = QStringLiteral("The kept part of the file could not be read back");
        } else if (received != expectedDigest) {
            bodyRefused = true;
            failure = QStringLiteral("SHA-256 of the body is %1, the list gives %2")
                          .arg(QString::fromLatin1(received), QString::fromLatin1(expectedDigest));
        }
    }
    // A link may have been put on the way while the body arrived.
    if (failure.isEmpty())
        failure = unwritableReason(currentFileName);
    if (failure.isEmpty()) {
        if (usingPartial ? !partial.putInPlace(currentFileName) : !outputFile.commit())
            failure = usingPartial ? partial.errorString() : outputFile.errorString();
    }
    if (!failure.isEmpty()) {
        transferFailed(reply, failure, false);
        return;
    }
    writeLine(stdout, QStringLiteral("Succeeded.\n"));
    transferSucceeded();
    nextAfter(reply);
}

void DownloadQueue::transferFailed(QNetworkReply* reply, const QString& failure, bool redirected)
{
    // Broken by the network, not refused by either side: what arrived is
    // good so far. An answer that is no body of the file breaks nothing
    // worth resuming, and none of its bytes were taken.
    const bool connectionBroke = !redirected && abortReason.isEmpty() && !bodyIsNotTheFile()
                                 && isConnectionFailure(reply->error());
    if (usingPartial && connectionBroke && bodyBytes > 0 && !validator.isEmpty() && resumesInRun < maxResumesInRun) {
        ++resumesInRun;
        writeLine(stderr, QStringLiteral("Resuming %1 at byte %2: %3\n")
                              .arg(currentFileName)
                              .arg(partial.length())
                              .arg(failure));
        reply->deleteLater();
        sendRequest(partial.length());
        return;
    }

    if (redirected)
        logRedirect(reply);
    else
        writeLine(stderr, QStringLiteral("Failed: %1\n").arg(failure));
    // A stall or a broken connection leaves the bytes for the next run;
    // anything else says they are of no use.
    if (usingPartial && (connectionBroke || stalled))
        partial.keep(validator);
    else
        partial.discard();
    outputFile.discard();
    ++failedTransfers;
    if (bodyRefused)
        ++refusedBodies;
    nextAfter(reply);
}

void DownloadQueue::nextAfter(QNetworkReply* reply)
{
    reply->deleteLater();
    startNextDownload();
}

void DownloadQueue::abandon()
{
    urlQueue.clear();
    stallTimer.stop();
    if (currentReply) {
        // The manager deletes a reply still in flight after this object's
        // slots are gone; it must not call them on the way.
        currentReply->disconnect(this);
        currentReply->abort();
        currentReply->deleteLater();
        currentReply = nullptr;
    }
    if (verifyingReply) {
        verifyingReply->deleteLater();
        verifyingReply = nullptr;
    }
    bodyDigest.reset();
    outputFile.discard();
    // The bytes of a game file stay for the next run; keeping needs a
    // validator and bytes, else they go.
    partial.keep(validator);
    if (partialFolderUsable)
        PartialDownload::removeFolderIfEmpty();
}
