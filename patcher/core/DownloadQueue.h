// The one download mechanism behind both of the patcher's queues: URLs fetched
// one at a time over HTTP and streamed into files below the working directory.
#pragma once

#include <QElapsedTimer>
#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QUrl>

class QNetworkReply;

// The local name of a URL: its decoded path without the leading "/", or
// "download" when the path is empty.
QString localFileName(const QUrl& url);

// Bytes per second as "<number> <unit>" with one decimal; finite for every
// input (an elapsed time below one millisecond counts as one millisecond).
QString speedText(qint64 bytesReceived, qint64 elapsedMilliseconds);

// Writes the redirect report of a finished reply to the standard error stream.
void logRedirect(QNetworkReply* reply);

// The shared queue. The two public queues derive from it and differ only in
// the end of the queue and in what a success adds, through the two hooks.
class DownloadQueue : public QObject
{
    Q_OBJECT

public:
    explicit DownloadQueue(QObject* parent = nullptr);
    ~DownloadQueue() override;

    // Queues the URLs and defers the first transfer to the event loop, so the
    // caller can connect to the signals after this call.
    void enqueueUrls(const QStringList& urls);

    // The SHA-256 (64 hex digits, either case) that the body of a URL, keyed
    // by the text given to enqueueUrls, must have to be put in place. A URL
    // without an entry is put in place whenever its transfer ends well.
    void setExpectedDigests(const QHash<QString, QByteArray>& digestByUrl);

    // Whether every URL tried so far arrived whole and was put in place.
    bool everyTransferSucceeded() const { return failedTransfers == 0; }

signals:
    void finished();
    void updateProgress(qint64 bytesReceived, qint64 bytesTotal, QString speed);
    void updateProgressLabel(QString fileName);

protected:
    // Called after a transfer ended in success.
    virtual void transferSucceeded() {}
    // Called when a transfer should start and no URL is left.
    virtual void queueRanEmpty() { emit finished(); }

private slots:
    void startNextDownload();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void downloadFinished();
    void downloadReadyRead();

private:
    bool writeBufferedBody(QNetworkReply* reply);

    QNetworkAccessManager networkManager;
    QQueue<QUrl> urlQueue;
    QNetworkReply* currentReply = nullptr;
    QFile outputFile;
    QElapsedTimer transferTimer;
    // Set when the body could not be written in full (disk full, file size
    // limit): the transfer then ends as failed with the file's error text.
    QString writeError;
    QHash<QString, QByteArray> expectedDigests;
    int failedTransfers = 0;
};
