// The one download mechanism behind both of the patcher's queues: URLs fetched
// one at a time over HTTP and streamed into files below the working directory.
#pragma once

#include "core/ReplacementFile.h"
#include "core/Sha256File.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <cstdio>

class QNetworkReply;

// One line (its "\n" included) to a standard stream, in the local 8-bit code
// page.
void writeLine(FILE* stream, const QString& text);

// The local name of a URL: its decoded path without the leading "/", or
// "download" when the path is empty.
QString localFileName(const QUrl& url);

// Bytes per second as "<number> <unit>" with one decimal; finite for every
// input (an elapsed time below one millisecond counts as one millisecond).
QString speedText(qint64 bytesReceived, qint64 elapsedMilliseconds);

// Writes the redirect report of a finished reply to the standard error stream.
void logRedirect(QNetworkReply* reply);

// The shared queue. The two public queues derive from it and differ only in
// the end of the queue and in what a success adds, through the hooks.
//
// A transfer succeeds only when the server answered 200 with an unencoded
// body that arrived whole: as long as its Content-Length when one came, and,
// where a digest is expected, with that SHA-256. A body without a length
// (chunked or ended by the closing of the connection) cannot be told from
// one cut short: it counts as whole only when a digest vouches for it. Every
// other outcome is a failure, and a failure leaves the earlier file at that
// name exactly as it was (ReplacementFile).
class DownloadQueue : public QObject
{
    Q_OBJECT

public:
    // A transfer that receives no byte for this long fails and the queue goes
    // on; a slow transfer that keeps moving is never cut off.
    static constexpr int defaultStallTimeoutMs = 30000;
    // The reason a transfer that hit the stall bound fails with.
    static QString stallReason(int stallTimeoutMs);
    // A GET that asks for the body unencoded: Qt would otherwise ask for gzip
    // and inflate it on the fly without telling a stream cut short from a
    // whole one; unencoded, the length the server announces is the length
    // that must arrive. The signed index's fetch asks the same way.
    static QNetworkRequest unencodedRequest(const QUrl& url);

    explicit DownloadQueue(QObject* parent = nullptr);
    ~DownloadQueue() override;

    // Queues the URLs and defers the first transfer to the event loop, so the
    // caller can connect to the signals after this call.
    void enqueueUrls(const QStringList& urls);

    // The SHA-256 (64 hex digits, either case) that the body of a URL, keyed
    // by the text given to enqueueUrls, must have to be put in place. Whether
    // a URL without an entry may be put in place depends on the queue
    // (requiresDigest).
    void setExpectedDigests(const QHash<QString, QByteArray>& digestByUrl);

    // The exact size in bytes that the body of a URL (keyed as the digests
    // are) must have. A body that grows past it is cut off at once.
    void setExpectedSizes(const QHash<QString, qint64>& sizeByUrl);

    // The stall bound for the transfers that start afterwards.
    void setStallTimeout(int milliseconds) { stallTimeoutMs = milliseconds; }

    // Whether every URL tried so far arrived whole and was put in place.
    bool everyTransferSucceeded() const { return failedTransfers == 0; }
    // Whether a body arrived whole but was not the one expected (another
    // digest or size): the server sent something else, not nothing.
    bool anyBodyRefused() const { return refusedBodies > 0; }

signals:
    void finished();
    void updateProgress(qint64 bytesReceived, qint64 bytesTotal, QString speed);
    void updateProgressLabel(QString fileName);

protected:
    // Whether a URL without an expected digest is refused rather than put in
    // place on a whole body alone.
    virtual bool requiresDigest() const { return false; }
    // Called after a transfer ended in success: the local file's name and the
    // SHA-256 (lower case) that its body was checked against, or empty when
    // none was expected.
    virtual void transferSucceeded(const QString& fileName, const QByteArray& sha256Hex)
    {
        Q_UNUSED(fileName)
        Q_UNUSED(sha256Hex)
    }
    // Called when a transfer should start and no URL is left.
    virtual void queueRanEmpty() { emit finished(); }

private slots:
    void startNextDownload();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void downloadFinished();
    void downloadReadyRead();

private:
    struct QueuedUrl {
        QUrl url;
        QString text; // as given to enqueueUrls: the key of its digest
    };

    // Why the local file of this URL may not be written, or empty.
    QString unwritableReason(const QString& fileName) const;
    // Sends the request of a URL whose temporary file is open.
    void sendRequest(const QUrl& url);
    bool writeBufferedBody(QNetworkReply* reply);
    // Why a reply that Qt finished without error is not a whole body, or empty.
    QString incompleteBodyReason(QNetworkReply* reply);
    // Ends the transfer in flight as failed with this reason.
    void abortTransfer(const QString& reason);
    // Drops the transfer in flight and every queued URL without a word: the
    // program is ending and nothing may be left half written.
    void abandon();

    QNetworkAccessManager networkManager;
    QQueue<QueuedUrl> urlQueue;
    QNetworkReply* currentReply = nullptr;
    ReplacementFile outputFile;
    QString currentFileName;
    QElapsedTimer transferTimer;
    // Restarted by every byte that arrives; its timeout ends the transfer.
    QTimer stallTimer;
    int stallTimeoutMs = defaultStallTimeoutMs;
    Sha256Stream bodyDigest;
    QByteArray expectedDigest; // lower case; empty when none is listed
    qint64 expectedSize = -1;  // -1 when none is given
    qint64 bodyBytes = 0;
    // Set when the transfer was ended by this side (a write that failed, a
    // stall, a body too long): the reason its "Failed: " line gives.
    QString abortReason;
    // Set with a reason when the body is not the expected one.
    bool bodyRefused = false;
    QHash<QString, QByteArray> expectedDigests;
    QHash<QString, qint64> expectedSizes;
    int failedTransfers = 0;
    int refusedBodies = 0;
};
