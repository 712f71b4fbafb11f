// The one download mechanism behind both of the patcher's queues: URLs fetched
// one at a time over HTTP and streamed into files below the working directory.
#pragma once

#include "core/BackgroundSha256.h"
#include "core/BodyBound.h"
#include "core/PartialDownload.h"
#include "core/RangeDecision.h"
#include "core/ReplacementFile.h"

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
// name exactly as it was (ReplacementFile). The SHA-256 is computed on a
// thread of its own while the body arrives (BackgroundSha256).
//
// A game file (a queue that requires a digest) is fetched into the partial
// downloads folder (PartialDownload) instead of beside its target. When its
// connection breaks, stalls, or the program ends after bytes have arrived,
// those bytes stay there, and the next attempt for the same listed digest
// asks only for the rest: "Range: bytes=N-" with "If-Range" carrying the
// validator (ETag, else Last-Modified) of the reply they came from. What is
// done with each reply, the first and every later one, is decideRange's
// (RangeDecision.h): a 206 from byte N is appended; a 200 starts the file
// over; any other answer starts it over once with a plain GET, and after
// that fails it. The whole file, kept bytes and new ones, must have the
// listed SHA-256 before it is put in place, and may not grow past what
// BodyBound.h allows it. A connection
// that breaks after bytes arrived is resumed at once, at most
// maxResumesInRun times; a stalled transfer or one that received nothing is
// left for the next run, so the stall bound stays the longest wait a file
// can cause.
class DownloadQueue : public QObject
{
    Q_OBJECT

public:
    // A transfer that receives no byte for this long fails and the queue goes
    // on; a slow transfer that keeps moving is never cut off.
    static constexpr int defaultStallTimeoutMs = 30000;
    // How often one transfer whose connection broke is resumed within a run.
    static constexpr int maxResumesInRun = 2;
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
    // are) must have, kept bytes included. A body that grows past it is cut
    // off at once and refused. A URL without one is bounded by the free
    // space it leaves and, in the partial downloads folder, by that folder's
    // cap (BodyBound.h).
    void setExpectedSizes(const QHash<QString, qint64>& sizeByUrl);

    // The free space a transfer without a listed size leaves on the
    // installation's volume, for the transfers that start afterwards.
    void setFreeSpaceMargin(qint64 bytes) { freeSpaceMarginBytes = bytes; }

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
    // Called after a transfer ended in success and its file is in place.
    virtual void transferSucceeded() {}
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
    // Opens the partial download of the current file; false (with a line
    // on the standard error stream) when the transfer must go beside its
    // target instead.
    bool openPartialDownload();
    // Sends the request of the current URL, for its body from this byte on
    // (0: all of it).
    void sendRequest(qint64 offset);
    // The status line and headers of the current reply have arrived.
    void replyHeadersArrived();
    // The body starts again from its first byte; false (with abortReason)
    // when the file cannot be emptied.
    bool startBodyOver();
    // Takes in what the reply has buffered, unless the digest is behind and
    // may not be outrun (evenIfDigestBehind unset).
    bool writeBufferedBody(QNetworkReply* reply, bool evenIfDigestBehind);
    // Whether the body of the current reply is no body of the file: its
    // bytes are read and dropped.
    bool bodyIsNotTheFile() const { return headersHandled && bodyUse == BodyUse::NotTheFile; }
    // Why a reply that Qt finished without error is not a whole body, or empty.
    QString incompleteBodyReason(QNetworkReply* reply);
    // Ends the transfer in flight as failed with this reason.
    void abortTransfer(const QString& reason);
    // The digest's thread has caught up as asked.
    void digestCaughtUp();
    // The body arrived whole and its digest is done: checks and commits it.
    void finishVerifiedTransfer();
    // A transfer that failed: resumed at once, or reported and left.
    void transferFailed(QNetworkReply* reply, const QString& failure, bool redirected);
    // Releases the finished reply and goes on with the next URL.
    void nextAfter(QNetworkReply* reply);
    // Drops the transfer in flight and every queued URL without a word: the
    // program is ending and nothing may be left half written. What arrived
    // of a game file is kept for the next run.
    void abandon();

    QNetworkAccessManager networkManager;
    QQueue<QueuedUrl> urlQueue;
    QNetworkReply* currentReply = nullptr;
    // A reply whose body arrived whole while its digest was still behind.
    QNetworkReply* verifyingReply = nullptr;
    ReplacementFile outputFile;
    PartialDownload partial;
    bool usingPartial = false;
    bool partialFolderChecked = false;
    bool partialFolderUsable = false;
    QueuedUrl currentUrl;
    QString currentFileName;
    QElapsedTimer transferTimer;
    // Restarted by every byte that arrives; its timeout ends the transfer.
    QTimer stallTimer;
    int stallTimeoutMs = defaultStallTimeoutMs;
    QByteArray expectedDigest; // lower case; empty when none is listed
    qint64 expectedSize = -1;  // -1 when none is given
    // Bytes of the current reply's body, and where in the file it starts.
    qint64 bodyBytes = 0;
    qint64 bodyStart = 0;
    // The byte the current request asked to start from (0: no Range).
    qint64 requestedOffset = 0;
    // The validator of the reply the file's first bytes came from.
    QByteArray validator;
    bool headersHandled = false;
    // What decideRange made of the current reply, once its headers came.
    BodyUse bodyUse = BodyUse::NotTheFile;
    QString notTheFileReason;
    int resumesInRun = 0;
    bool restartedWithoutRange = false;
    // What bounds the current file on disk.
    BodyBound bound;
    qint64 freeSpaceMarginBytes = freeSpaceMargin;
    // Set when the current reply is dropped to start over without Range.
    QString restartReason;
    // Set while reading waits for the digest's thread to catch up.
    bool waitingForDigest = false;
    bool stalled = false;
    // Set when the transfer was ended by this side (a write that failed, a
    // stall, a body too long): the reason its "Failed: " line gives.
    QString abortReason;
    // Set with a reason when the body is not the expected one.
    bool bodyRefused = false;
    QHash<QString, QByteArray> expectedDigests;
    QHash<QString, qint64> expectedSizes;
    int failedTransfers = 0;
    int refusedBodies = 0;
    // Last, so that its thread ends before anything it may call into goes.
    BackgroundSha256 bodyDigest;
};
