// The shared download queue and the helpers both public queues use.
#include "core/DownloadQueue.h"

#include "core/RelativePath.h"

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

// One line to a standard stream, in the local 8-bit code page, flushed at once
// so that lines on the two streams keep their order when both go to one place.
void writeLine(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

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

DownloadQueue::DownloadQueue(QObject* parent)
    : QObject(parent)
{
}

DownloadQueue::~DownloadQueue()
{
    // The manager deletes a reply still in flight after this object's slots
    // are gone; it must not call them on the way.
    if (currentReply)
        currentReply->disconnect(this);
}

void DownloadQueue::enqueueUrls(const QStringList& urls)
{
    for (const QString& text : urls) {
        const QUrl url = QUrl::fromEncoded(text.toLocal8Bit(), QUrl::TolerantMode);
        if (urlQueue.isEmpty())
            QTimer::singleShot(0, this, &DownloadQueue::startNextDownload);
        urlQueue.enqueue(url);
    }
    if (urlQueue.isEmpty())
        QTimer::singleShot(0, this, &DownloadQueue::finished);
}

void DownloadQueue::setExpectedDigests(const QHash<QString, QByteArray>& digestByUrl)
{
    expectedDigests = digestByUrl;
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
        const QUrl url = urlQueue.dequeue();
        const QString fileName = localFileName(url);
        emit updateProgressLabel(fileName);

        // The name comes from the server's lists: one that would leave the
        // installation folder is treated like a file that cannot be opened.
        QString openError;
        const QByteArray utf8Name = fileName.toUtf8();
        if (!isSafeRelativePath(std::string_view(utf8Name.constData(), size_t(utf8Name.size())))) {
            openError = QStringLiteral("The name leaves the installation folder");
        } else {
            outputFile.setFileName(fileName);
            // Unbuffered, so that a failed write shows at the write that failed.
            if (!outputFile.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                openError = outputFile.errorString();
        }
        if (!openError.isEmpty()) {
            writeLine(stderr, QStringLiteral("Problem opening save file '%1' for download '%2': %3\n")
                                  .arg(fileName, encodedUrl(url), openError));
            ++failedTransfers;
            continue;
        }

        writeError.clear();
        currentReply = networkManager.get(QNetworkRequest(url));
        currentReply->setReadBufferSize(replyReadBufferSize);
        connect(currentReply, &QNetworkReply::downloadProgress, this, &DownloadQueue::downloadProgress);
        connect(currentReply, &QNetworkReply::finished, this, &DownloadQueue::downloadFinished);
        connect(currentReply, &QNetworkReply::readyRead, this, &DownloadQueue::downloadReadyRead);
        writeLine(stdout, QStringLiteral("Downloading %1...\n").arg(encodedUrl(url)));
        transferTimer.restart();
        return;
    }
}

void DownloadQueue::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    emit updateProgress(bytesReceived, bytesTotal, speedText(bytesReceived, transferTimer.elapsed()));
}

bool DownloadQueue::writeBufferedBody(QNetworkReply* reply)
{
    const QByteArray data = reply->readAll();
    qint64 written = 0;
    // A short write (the limit reached mid-chunk) is retried once more so the
    // file reports why the rest did not fit.
    while (written < data.size()) {
        const qint64 n = outputFile.write(data.constData() + written, data.size() - written);
        if (n <= 0) {
            writeError = outputFile.errorString();
            return false;
        }
        written += n;
    }
    return true;
}

void DownloadQueue::downloadReadyRead()
{
    if (!writeError.isEmpty() || writeBufferedBody(currentReply))
        return;
    // Aborting finishes the reply at once (downloadFinished runs inside this
    // call); nothing of this transfer may be touched afterwards.
    currentReply->abort();
}

void DownloadQueue::downloadFinished()
{
    QNetworkReply* reply = currentReply;
    currentReply = nullptr;
    // Qt delivers the body before finished; whatever is still buffered is
    // written all the same so that no byte of a success is lost.
    if (writeError.isEmpty() && reply->bytesAvailable() > 0)
        writeBufferedBody(reply);
    outputFile.close();

    if (!writeError.isEmpty()) {
        writeLine(stderr, QStringLiteral("Failed: %1\n").arg(writeError));
        outputFile.remove();
        ++failedTransfers;
    } else if (reply->error() != QNetworkReply::NoError) {
        writeLine(stderr, QStringLiteral("Failed: %1\n").arg(reply->errorString()));
        outputFile.remove();
        ++failedTransfers;
    } else if (isRedirectStatus(httpStatusOf(reply))) {
        logRedirect(reply);
        outputFile.remove();
        ++failedTransfers;
    } else {
        writeLine(stdout, QStringLiteral("Succeeded.\n"));
        transferSucceeded();
    }

    reply->deleteLater();
    startNextDownload();
}
