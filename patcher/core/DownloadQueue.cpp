// The shared download queue and the helpers both public queues use.
#include "core/DownloadQueue.h"

#include "core/LogLine.h"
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

int httpStatusOf(const QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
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
{
    stallTimer.setSingleShot(true);
    connect(&stallTimer, &QTimer::timeout, this, [this] { abortTransfer(stallReason(stallTimeoutMs)); });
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

void DownloadQueue::startNextDownload()
{
    // A loop, not recursion: a long run of names that cannot be opened must
    // not grow the stack.
    for (;;) {
        if (urlQueue.isEmpty()) {
            queueRanEmpty();
            return;
        }
        const QueuedUrl next = urlQueue.dequeue();
        const QString fileName = localFileName(next.url);
        currentFileName = fileName;
        emit updateProgressLabel(fileName);

        QString openError = unwritableReason(fileName);
        expectedDigest = expectedDigests.value(next.text).toLower();
        expectedSize = expectedSizes.value(next.text, -1);
        if (openError.isEmpty() && expectedDigest.isEmpty() && requiresDigest()) {
            writeLine(stderr, QStringLiteral("Failed: No digest is listed for %1\n").arg(fileName));
            ++failedTransfers;
            continue;
        }
        if (openError.isEmpty() && !outputFile.open(fileName))
            openError = outputFile.errorString();
        if (!openError.isEmpty()) {
            writeLine(stderr, QStringLiteral("Problem opening save file '%1' for download '%2': %3\n")
                                  .arg(fileName, encodedUrl(next.url), openError));
            ++failedTransfers;
            continue;
        }
        sendRequest(next.url);
        return;
    }
}

void DownloadQueue::sendRequest(const QUrl& url)
{
    abortReason.clear();
    bodyRefused = false;
    bodyBytes = 0;
    bodyDigest.reset();
    currentReply = networkManager.get(unencodedRequest(url));
    currentReply->setReadBufferSize(replyReadBufferSize);
    connect(currentReply, &QNetworkReply::downloadProgress, this, &DownloadQueue::downloadProgress);
    connect(currentReply, &QNetworkReply::finished, this, &DownloadQueue::downloadFinished);
    connect(currentReply, &QNetworkReply::readyRead, this, &DownloadQueue::downloadReadyRead);
    // The status line and headers are bytes received too.
    connect(currentReply, &QNetworkReply::metaDataChanged, this, [this] { stallTimer.start(); });
    writeLine(stdout, QStringLiteral("Downloading %1...\n").arg(encodedUrl(url)));
    transferTimer.restart();
    stallTimer.start(stallTimeoutMs);
}

void DownloadQueue::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    emit updateProgress(bytesReceived, bytesTotal, speedText(bytesReceived, transferTimer.elapsed()));
}

bool DownloadQueue::writeBufferedBody(QNetworkReply* reply)
{
    const QByteArray data = reply->readAll();
    if (data.isEmpty())
        return true;
    stallTimer.start();
    bodyBytes += data.size();
    if (expectedSize >= 0 && bodyBytes > expectedSize) {
        // Not a byte more than the expected file is taken in.
        bodyRefused = true;
        abortReason = QStringLiteral("The body is longer than the expected %1 bytes").arg(expectedSize);
        return false;
    }
    if (!expectedDigest.isEmpty())
        bodyDigest.update(data.constData(), size_t(data.size()));
    if (outputFile.write(data.constData(), data.size()))
        return true;
    abortReason = outputFile.errorString();
    return false;
}

void DownloadQueue::downloadReadyRead()
{
    if (abortReason.isEmpty() && !writeBufferedBody(currentReply))
        abortTransfer(abortReason);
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
    const int status = httpStatusOf(reply);
    // Any other status of a plain GET (204, 206, 304, ...) brings no file or
    // only a part of one.
    if (status != 200) {
        return QStringLiteral("Unexpected HTTP status %1 %2")
            .arg(status)
            .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    }
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return QStringLiteral("Unexpected content encoding %1").arg(QString::fromLatin1(encoding));
    bool lengthKnown = false;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthKnown);
    if (lengthKnown && bodyBytes != announced)
        return QStringLiteral("Received %1 of %2 bytes").arg(bodyBytes).arg(announced);
    if (expectedSize >= 0 && bodyBytes != expectedSize) {
        bodyRefused = true;
        return QStringLiteral("The body has %1 bytes, the index gives %2").arg(bodyBytes).arg(expectedSize);
    }
    if (expectedDigest.isEmpty()) {
        // Qt ends a chunked body at a closed connection as quietly as a
        // close-delimited one: without a digest only an announced length
        // tells a whole body from a cut one.
        if (!lengthKnown)
            return QStringLiteral("The reply announced no length, so a body cut short cannot be told from a whole one");
        return QString();
    }
    const QByteArray received = QByteArray::fromStdString(bodyDigest.finishHex());
    if (received != expectedDigest) {
        bodyRefused = true;
        return QStringLiteral("SHA-256 of the body is %1, the list gives %2")
            .arg(QString::fromLatin1(received), QString::fromLatin1(expectedDigest));
    }
    return QString();
}

void DownloadQueue::downloadFinished()
{
    QNetworkReply* reply = currentReply;
    currentReply = nullptr;
    stallTimer.stop();
    // Qt delivers the body before finished; whatever is still buffered is
    // written all the same so that no byte of a success is lost.
    if (abortReason.isEmpty() && reply->bytesAvailable() > 0)
        writeBufferedBody(reply);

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
    if (!redirected && failure.isEmpty()) {
        // A link may have been put on the way while the body arrived.
        failure = unwritableReason(currentFileName);
        if (failure.isEmpty() && !outputFile.commit())
            failure = outputFile.errorString();
    }

    if (redirected) {
        logRedirect(reply);
    } else if (!failure.isEmpty()) {
        writeLine(stderr, QStringLiteral("Failed: %1\n").arg(failure));
    }
    if (redirected || !failure.isEmpty()) {
        outputFile.discard();
        ++failedTransfers;
        if (bodyRefused)
            ++refusedBodies;
    } else {
        writeLine(stdout, QStringLiteral("Succeeded.\n"));
        transferSucceeded(currentFileName, expectedDigest);
    }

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
    outputFile.discard();
}
