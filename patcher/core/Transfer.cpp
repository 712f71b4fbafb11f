// One transfer: request, reply, body sink, digest and resume state.
#include "core/Transfer.h"

#include "core/DownloadQueue.h"
#include "core/HeldFolder.h"
#include "core/ProgressRange.h"
#include "core/QtStdText.h"
#include "lists/RelativePath.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QVariant>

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

// The redirect report of a finished reply: one or two lines, each ending in
// "\n".
QString redirectReport(QNetworkReply* reply)
{
    const int status = Transfer::httpStatus(reply);
    const QUrl requestUrl = reply->request().url();
    QString report = QStringLiteral("Request: ") + requestUrl.toDisplayString()
                     + QStringLiteral(" was redirected with code: ") + QString::number(status) + QLatin1Char('\n');

    // Qt sets the attribute to an empty URL when a redirect status comes
    // without a Location header: that is no target either.
    QUrl targetUrl = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (targetUrl.isEmpty())
        return report;
    if (targetUrl.isRelative())
        targetUrl = requestUrl.resolved(targetUrl);
    return report + QStringLiteral("Redirected to: ") + targetUrl.toDisplayString() + QLatin1Char('\n');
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

} // namespace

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

QString Transfer::stallReason(int stallTimeoutMs)
{
    return QStringLiteral("No data received for %1 seconds").arg(stallTimeoutMs / 1000.0);
}

QString Transfer::downloadingLine(const QUrl& url)
{
    return QStringLiteral("Downloading %1...\n").arg(url.toString(QUrl::FullyEncoded));
}

QString Transfer::succeededLine()
{
    return QStringLiteral("Succeeded.\n");
}

QString Transfer::failedLine(const QString& reason)
{
    return QStringLiteral("Failed: %1\n").arg(reason);
}

int Transfer::httpStatus(const QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QNetworkRequest Transfer::unencodedRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

QString Transfer::unwritableReason(const QString& fileName)
{
    // The name comes from the server's lists: one that would leave the
    // installation folder is treated like a file that cannot be opened, and
    // so is one that a link inside the folder would carry elsewhere.
    const QByteArray utf8Name = fileName.toUtf8();
    const std::string_view name = viewOf(utf8Name);
    if (!isSafeRelativePath(name))
        return QStringLiteral("The name leaves the installation folder");
    if (pathPassesThroughLink(name))
        return HeldFolder::linkOnTheWayReason();
    return QString();
}

Transfer::Transfer(QNetworkAccessManager& manager, BackgroundSha256& digest, const TransferTarget& target,
                   std::unique_ptr<BodySink> bodySink, bool sinkKeepsBytes, DiskBudget* budget, int stallTimeout)
    : network(manager)
    , bodyDigest(digest)
    , what(target)
    , sink(std::move(bodySink))
    , keepsBytes(sinkKeepsBytes)
    , diskBudget(budget)
    , bound{target.expectedSize, sinkKeepsBytes}
    , stallTimeoutMs(stallTimeout)
{
    Q_ASSERT(diskBudget || !sink->writesFile());
    stallTimer.setSingleShot(true);
    connect(&stallTimer, &QTimer::timeout, this,
            [this] { abortTransfer(Cut::Kind::Stalled, stallReason(stallTimeoutMs)); });
}

Transfer::~Transfer()
{
    abandon();
}

void Transfer::start(qint64 keptLength, const QByteArray& keptValidator, const QString& keptFilePath)
{
    bodyDigest.reset();
    qint64 offset = 0;
    // The kept bytes are this transfer's share of the partial downloads
    // folder from now on.
    if (bound.inPartialFolder) {
        heldBytes = keptLength;
        diskBudget->holdPartialBytes(keptLength);
    }
    if (keptLength > 0) {
        // The kept bytes are read back and digested on the digest's thread
        // while the rest is asked for.
        resume.validator = keptValidator;
        offset = keptLength;
        bodyDigest.addFilePrefix(keptFilePath, offset);
    }
    sendRequest(offset);
}

void Transfer::sendRequest(qint64 offset)
{
    phase_ = Phase::AwaitingHeaders;
    cut = Cut();
    notTheFileReason.clear();
    bodyBytes = 0;
    bodyStart = offset;
    requestedOffset = offset;
    QNetworkRequest request = unencodedRequest(what.url);
    if (offset > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + '-');
        request.setRawHeader("If-Range", resume.validator);
    }
    reply = network.get(request);
    // A body with a maximum is not buffered past it either: Qt would
    // otherwise keep reading from the server whatever the event loop has not
    // yet taken.
    reply->setReadBufferSize(what.maxSize >= 0 ? qMin(what.maxSize + 1, replyReadBufferSize) : replyReadBufferSize);
    connect(reply, &QNetworkReply::downloadProgress, this, &Transfer::replyProgress);
    connect(reply, &QNetworkReply::finished, this, &Transfer::replyFinished);
    connect(reply, &QNetworkReply::readyRead, this, &Transfer::replyReadyRead);
    // The status line and headers are bytes received too.
    connect(reply, &QNetworkReply::metaDataChanged, this, &Transfer::replyHeadersArrived);
    addLine(stdout, downloadingLine(what.url));
    transferTimer.restart();
    stallTimer.start(stallTimeoutMs);
}

void Transfer::replyHeadersArrived()
{
    stallTimer.start();
    if (phase_ != Phase::AwaitingHeaders || !reply)
        return;
    const QByteArray reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toUtf8();
    const QByteArray contentRange = reply->rawHeader("Content-Range");
    const QByteArray replyValidator = validatorOf(reply);
    const RangeDecision decision =
        decideRange(RangeRequest{requestedOffset, resume.askedWholeAgain, what.expectedSize},
                    RangeReply{httpStatus(reply), viewOf(reasonPhrase), viewOf(contentRange),
                               !replyValidator.isEmpty()});
    const QString reason = QString::fromStdString(decision.reason);
    switch (decision.use) {
    case BodyUse::Whole:
        // The file changed, or the server ignores ranges: the whole body
        // comes, from its first byte.
        phase_ = Phase::ReceivingBody;
        resume.validator = decision.resumable ? replyValidator : QByteArray();
        if (bodyStart > 0 && !startBodyOver())
            abortTransfer(cut.kind, cut.reason);
        return;
    case BodyUse::Rest:
        phase_ = Phase::ReceivingBody;
        return;
    case BodyUse::AskWhole:
        // No byte of this answer is taken; replyFinished runs inside this
        // call and sends the plain GET.
        phase_ = Phase::DroppingBody;
        abortTransfer(Cut::Kind::AskWhole, reason);
        return;
    case BodyUse::Refuse:
        phase_ = Phase::DroppingBody;
        abortTransfer(Cut::Kind::Refused, reason);
        return;
    case BodyUse::NotTheFile:
        // Qt's own report of an error status comes when the reply ends.
        phase_ = Phase::DroppingBody;
        notTheFileReason = reason;
        return;
    }
}

bool Transfer::startBodyOver()
{
    bodyDigest.reset();
    bodyStart = 0;
    releaseDiskShare();
    if (sink->restart())
        return true;
    cut = Cut{Cut::Kind::Failed, sink->errorString()};
    return false;
}

void Transfer::replyProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    // A resumed body counts from the kept bytes on.
    progressReceived = bodyStart + bytesReceived;
    progressTotal_ = progressTotal(bodyStart, bytesTotal);
    progressSpeed = speedText(bytesReceived, transferTimer.elapsed());
    emit progressed(progressReceived, progressTotal_, progressSpeed);
}

bool Transfer::writeBufferedBody(QNetworkReply* from, bool evenIfDigestBehind)
{
    const bool digested = !what.expectedDigest.isEmpty();
    while (from->bytesAvailable() > 0) {
        if (digested && !evenIfDigestBehind && !bodyDigest.wakeWhenRoom()) {
            // The reply's bounded buffer holds the sender back until the
            // digest has caught up; that wait is this side's, not a stall.
            phase_ = Phase::ReceivingPaused;
            stallTimer.stop();
            return true;
        }
        const int pieceSize = int(qMin(from->bytesAvailable(), replyReadBufferSize));
        QByteArray data = bodyDigest.spareBuffer(pieceSize);
        data.resize(pieceSize);
        const qint64 read = from->read(data.data(), data.size());
        if (read <= 0) {
            bodyDigest.recycle(std::move(data));
            return true;
        }
        data.resize(int(read));
        stallTimer.start();
        bodyBytes += read;
        if (phase_ == Phase::DroppingBody) {
            bodyDigest.recycle(std::move(data));
            if (bodyBytes <= maxDroppedBodyBytes)
                continue;
            cut = Cut{Cut::Kind::EndlessAnswer, notTheFileReason};
            return false;
        }
        // Not a byte past what bounds the file is taken in.
        const qint64 lengthAfter = bodyStart + bodyBytes;
        if (what.maxSize >= 0 && lengthAfter > what.maxSize) {
            cut = Cut{Cut::Kind::Refused,
                      QStringLiteral("%1 is larger than %2 bytes").arg(what.fileName).arg(what.maxSize)};
            bodyDigest.recycle(std::move(data));
            return false;
        }
        if (sink->writesFile()) {
            const BoundBreach breach = diskBudget->grow(bound, lengthAfter - read, lengthAfter);
            if (breach) {
                // Only a body longer than listed is something else than the
                // listed file; the others are this side's bounds.
                cut = Cut{breach.kind == BoundBreach::Kind::ListedSize ? Cut::Kind::Refused : Cut::Kind::Failed,
                          QString::fromStdString(breach.reason)};
                bodyDigest.recycle(std::move(data));
                return false;
            }
        }
        if (bound.inPartialFolder)
            heldBytes = lengthAfter;
        const bool written = sink->write(data.constData(), data.size());
        if (digested)
            bodyDigest.add(data);
        else
            bodyDigest.recycle(std::move(data));
        if (!written) {
            cut = Cut{Cut::Kind::Failed, sink->errorString()};
            return false;
        }
    }
    return true;
}

void Transfer::replyReadyRead()
{
    // Qt announces the headers first; should it not, no byte is taken before
    // the decision on them. The decision may end this reply and send another.
    QNetworkReply* current = reply;
    if (phase_ == Phase::AwaitingHeaders)
        replyHeadersArrived();
    if (current && reply == current && !cut && !writeBufferedBody(current, false))
        abortTransfer(cut.kind, cut.reason);
}

void Transfer::digestCaughtUp()
{
    if (phase_ == Phase::ReceivingPaused && reply) {
        phase_ = Phase::ReceivingBody;
        stallTimer.start();
        replyReadyRead();
    }
    if (verifyingReply && bodyDigest.wakeWhenDone())
        finishVerifiedTransfer();
}

void Transfer::cutOff(const QString& reason)
{
    abortTransfer(Cut::Kind::CutOff, reason);
}

void Transfer::abortTransfer(Cut::Kind kind, const QString& reason)
{
    if (!reply)
        return;
    cut = Cut{kind, reason};
    // Aborting finishes the reply at once (replyFinished runs inside this
    // call).
    reply->abort();
}

QString Transfer::incompleteBodyReason(QNetworkReply* from, ReplyEnd* end)
{
    *end = ReplyEnd::Failed;
    // Any other status of a plain GET (204, 206, 304, ...) brings no file or
    // only a part of one; a 206 is the rest of a file only when asked for
    // and from the byte asked (decideRange).
    if (phase_ == Phase::AwaitingHeaders || phase_ == Phase::DroppingBody) {
        return notTheFileReason.isEmpty()
                   ? QStringLiteral("Unexpected HTTP status %1 %2")
                         .arg(httpStatus(from))
                         .arg(from->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                   : notTheFileReason;
    }
    const QByteArray encoding = from->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return QStringLiteral("Unexpected content encoding %1").arg(QString::fromLatin1(encoding));
    bool lengthKnown = false;
    const qint64 announced = from->header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthKnown);
    if (lengthKnown && bodyBytes != announced)
        return QStringLiteral("Received %1 of %2 bytes").arg(bodyBytes).arg(announced);
    if (what.expectedSize >= 0 && bodyStart + bodyBytes != what.expectedSize) {
        *end = ReplyEnd::Refused;
        return QStringLiteral("The body has %1 bytes, the listed size is %2")
            .arg(bodyStart + bodyBytes)
            .arg(what.expectedSize);
    }
    // Qt ends a chunked body at a closed connection as quietly as a
    // close-delimited one: without a digest or a later check only an
    // announced length tells a whole body from a cut one.
    if (what.expectedDigest.isEmpty() && !what.checkedAfterwards && !lengthKnown)
        return QStringLiteral("The reply announced no length, so a body cut short cannot be told from a whole one");
    return QString();
}

void Transfer::replyFinished()
{
    QNetworkReply* finished = reply;
    reply = nullptr;
    stallTimer.stop();
    if (phase_ == Phase::ReceivingPaused)
        phase_ = Phase::ReceivingBody;
    if (cut.kind == Cut::Kind::AskWhole) {
        // Asked for the rest and answered with something else: once, the
        // whole file is asked for with a plain GET.
        addLine(stderr, QStringLiteral("Restarting %1 from byte 0: %2\n").arg(what.fileName, cut.reason));
        finished->deleteLater();
        resume.askedWholeAgain = true;
        if (startBodyOver()) {
            sendRequest(0);
            return;
        }
        replyFailed(finished, cut.reason, ReplyEnd::Failed);
        return;
    }
    // Qt delivers the body before finished; whatever is still buffered is
    // written all the same so that no byte of a success is lost.
    if (!cut)
        writeBufferedBody(finished, true);

    if (cut) {
        replyFailed(finished, cut.reason, cut.kind == Cut::Kind::Refused ? ReplyEnd::Refused : ReplyEnd::Failed);
        return;
    }
    if (finished->error() != QNetworkReply::NoError) {
        replyFailed(finished, finished->errorString(), ReplyEnd::Failed);
        return;
    }
    if (isRedirectStatus(httpStatus(finished))) {
        replyFailed(finished, QString(), ReplyEnd::Redirected);
        return;
    }
    ReplyEnd incompleteEnd = ReplyEnd::Failed;
    const QString incomplete = incompleteBodyReason(finished, &incompleteEnd);
    if (!incomplete.isEmpty()) {
        replyFailed(finished, incomplete, incompleteEnd);
        return;
    }
    phase_ = Phase::Verifying;
    verifyingReply = finished;
    // The digest's thread may still be at the last bytes, or at the kept
    // ones of a resumed file: the check goes on once it is done.
    if (what.expectedDigest.isEmpty() || bodyDigest.wakeWhenDone())
        finishVerifiedTransfer();
}

void Transfer::finishVerifiedTransfer()
{
    QNetworkReply* finished = verifyingReply;
    verifyingReply = nullptr;
    if (!what.expectedDigest.isEmpty()) {
        const QByteArray received = QByteArray::fromStdString(bodyDigest.finishHex());
        if (received.isEmpty()) {
            replyFailed(finished, QStringLiteral("The kept part of the file could not be read back"), ReplyEnd::Failed);
            return;
        }
        if (received != what.expectedDigest) {
            replyFailed(finished,
                        QStringLiteral("SHA-256 of the body is %1, the list gives %2")
                            .arg(QString::fromLatin1(received), QString::fromLatin1(what.expectedDigest)),
                        ReplyEnd::Refused);
            return;
        }
    }
    // A link may have been put on the way while the body arrived.
    QString placeFailure = sink->writesFile() ? unwritableReason(what.fileName) : QString();
    if (placeFailure.isEmpty() && !sink->putInPlace(what.fileName))
        placeFailure = sink->errorString();
    if (!placeFailure.isEmpty()) {
        replyFailed(finished, placeFailure, ReplyEnd::Failed);
        return;
    }
    lastStatus = httpStatus(finished);
    finished->deleteLater();
    addLine(stdout, succeededLine());
    end(Phase::Succeeded);
}

void Transfer::replyFailed(QNetworkReply* from, const QString& reason, ReplyEnd how)
{
    from->deleteLater();
    // Broken by the network, not refused by either side: what arrived is
    // good so far. An answer that is no body of the file breaks nothing
    // worth resuming, and none of its bytes were taken.
    const bool droppingBody = phase_ == Phase::DroppingBody;
    const bool connectionBroke =
        how == ReplyEnd::Failed && !cut && !droppingBody && isConnectionFailure(from->error());
    if (keepsBytes && connectionBroke && bodyBytes > 0 && !resume.validator.isEmpty()
        && resume.resumesInRun < maxResumesInRun) {
        ++resume.resumesInRun;
        addLine(stderr, QStringLiteral("Resuming %1 at byte %2: %3\n")
                            .arg(what.fileName)
                            .arg(sink->length())
                            .arg(reason));
        sendRequest(sink->length());
        return;
    }

    lastStatus = httpStatus(from);
    failure = reason;
    if (how == ReplyEnd::Redirected) {
        addLine(stderr, redirectReport(from));
    } else {
        addLine(stderr, failedLine(reason));
    }
    const bool stalled = cut.kind == Cut::Kind::Stalled;
    // The server said all it had to say, whatever this side did with the
    // body of that answer: it has no file for this request.
    const bool answeredWithout = (droppingBody || how == ReplyEnd::Redirected)
                                 && (!cut || cut.kind == Cut::Kind::EndlessAnswer);
    // A stall or a broken connection leaves the bytes for the next run;
    // anything else says they are of no use.
    if (keepsBytes && (connectionBroke || stalled))
        sink->keep(resume.validator);
    else
        sink->discard();
    if (how == ReplyEnd::Refused)
        end(Phase::Refused);
    else if (answeredWithout)
        end(Phase::AnsweredWithoutFile);
    else
        end(Phase::Failed);
}

void Transfer::releaseDiskShare()
{
    // Nothing is asked of a budget once the share is back: an ended
    // transfer may outlive its queue.
    if (heldBytes > 0)
        diskBudget->releasePartialBytes(heldBytes);
    heldBytes = 0;
}

void Transfer::end(Phase endPhase)
{
    phase_ = endPhase;
    releaseDiskShare();
    bodyDigest.reset();
    emit ended();
}

void Transfer::abandon()
{
    stallTimer.stop();
    if (reply) {
        // The manager deletes a reply still in flight after this object's
        // slots are gone; it must not call them on the way.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        reply = nullptr;
    }
    if (verifyingReply) {
        verifyingReply->deleteLater();
        verifyingReply = nullptr;
    }
    if (hasEnded())
        return;
    phase_ = Phase::Abandoned;
    releaseDiskShare();
    bodyDigest.reset();
    // The bytes of a game file stay for the next run; keeping needs a
    // validator and bytes, else they go.
    if (keepsBytes)
        sink->keep(resume.validator);
    else
        sink->discard();
}
