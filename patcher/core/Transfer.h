// One HTTP transfer of a download queue: its request, its reply, where its
// body goes (BodySink), its digest and what it needs to resume. The queue
// creates one per URL, lets several run side by side and reads their
// outcomes in list order; a transfer never touches another.
#pragma once

#include "core/BackgroundSha256.h"
#include "core/BodyBound.h"
#include "core/BodySink.h"
#include "core/RangeDecision.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVector>

#include <cstdio>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

// One line for a standard stream, written when the queue reports the
// transfer it belongs to.
struct ReportLine {
    FILE* stream;
    QString text;
};

// What a transfer fetches and what its body must be.
struct TransferTarget {
    QUrl url;
    QString urlText; // as given to enqueueUrls: the key of its digest
    QString fileName;
    QByteArray expectedDigest; // lower case; empty when none is listed
    qint64 expectedSize = -1;  // -1 when none is given
};

// The speed a transfer shows: bytes per second as "<number> <unit>" with one
// decimal; finite for every input (an elapsed time below one millisecond
// counts as one millisecond).
QString speedText(qint64 bytesReceived, qint64 elapsedMilliseconds);

// A transfer succeeds only when the server answered 200 with an unencoded
// body that arrived whole: as long as its Content-Length when one came, and,
// where a digest is expected, with that SHA-256. A body without a length
// (chunked or ended by the closing of the connection) cannot be told from
// one cut short: it counts as whole only when a digest vouches for it. Every
// other outcome is a failure, and a failure leaves the earlier file at that
// name exactly as it was. The SHA-256 is computed on a thread of its own
// while the body arrives (BackgroundSha256).
//
// A sink that keeps bytes (a partial download) may hold bytes of an earlier
// attempt: the transfer then asks only for the rest, "Range: bytes=N-" with
// "If-Range" carrying the validator (ETag, else Last-Modified) of the reply
// they came from. What is done with each reply, the first and every later
// one, is decideRange's (RangeDecision.h): a 206 from byte N is appended; a
// 200 starts the file over; any other answer starts it over once with a
// plain GET, and after that fails it. The whole file, kept bytes and new
// ones, must have the listed SHA-256 before it is put in place, and may not
// grow past what the queue's DiskBudget (BodyBound.h) allows it. A connection that breaks after bytes
// arrived is resumed at once, at most maxResumesInRun times; a stalled
// transfer or one that received nothing is left for the next run, so the
// stall bound stays the longest wait a file can cause.
class Transfer : public QObject
{
    Q_OBJECT

public:
    // A transfer that receives no byte for this long fails; a slow transfer
    // that keeps moving is never cut off.
    static constexpr int defaultStallTimeoutMs = 30000;
    // How often one transfer whose connection broke is resumed within a run.
    static constexpr int maxResumesInRun = 2;
    // The reason a transfer that hit the stall bound fails with.
    static QString stallReason(int stallTimeoutMs);
    // A GET that asks for the body unencoded: Qt would otherwise ask for gzip
    // and inflate it on the fly without telling a stream cut short from a
    // whole one; unencoded, the length the server announces is the length
    // that must arrive.
    static QNetworkRequest unencodedRequest(const QUrl& url);
    // Why this local name may not be written (it leaves the installation
    // folder, or a link lies on its way), or empty.
    static QString unwritableReason(const QString& fileName);
    // The line that names a file before its outcome: "Downloading URL...".
    static QString downloadingLine(const QUrl& url);
    // The HTTP status of a reply, 0 when no answer came.
    static int httpStatus(const QNetworkReply* reply);

    // keepsBytes: the sink is a partial download whose bytes outlive a
    // failure. The digest and the budget are lent for the life of the
    // transfer; what it holds of the budget it gives back when it ends.
    Transfer(QNetworkAccessManager& manager, BackgroundSha256& digest, const TransferTarget& target,
             std::unique_ptr<BodySink> sink, bool keepsBytes, DiskBudget& budget, int stallTimeoutMs);
    ~Transfer() override;

    // Sends the request: for the rest when the sink holds kept bytes.
    // keptLength and keptValidator describe them.
    void start(qint64 keptLength, const QByteArray& keptValidator, const QString& keptFilePath);
    // The program is ending: the reply is dropped without a word and what
    // arrived stays for the next run where the sink keeps bytes.
    void abandon();
    // The lent digest's thread has caught up as asked.
    void digestCaughtUp();

    bool succeeded() const { return success; }
    // Whether a body arrived whole but was not the one expected (another
    // digest or size): the server sent something else, not nothing.
    bool bodyRefused() const { return refused; }
    // The lines this transfer writes, in order.
    const QVector<ReportLine>& report() const { return lines; }
    // The last progress, as progressed sent it.
    qint64 lastReceived() const { return progressReceived; }
    qint64 lastTotal() const { return progressTotal_; }
    QString lastSpeed() const { return progressSpeed; }

signals:
    void progressed(qint64 bytesReceived, qint64 bytesTotal, QString speed);
    // Sent once, when the outcome is known and the file (on success) is in
    // place.
    void ended();

private:
    void sendRequest(qint64 offset);
    void replyHeadersArrived();
    void replyProgress(qint64 bytesReceived, qint64 bytesTotal);
    void replyReadyRead();
    void replyFinished();
    // The body starts again from its first byte; false (with abortReason)
    // when the sink cannot be emptied.
    bool startBodyOver();
    // Takes in what the reply has buffered, unless the digest is behind and
    // may not be outrun (evenIfDigestBehind unset).
    bool writeBufferedBody(QNetworkReply* from, bool evenIfDigestBehind);
    // Whether the body of the current reply is no body of the file: its
    // bytes are read and dropped.
    bool bodyIsNotTheFile() const { return headersHandled && bodyUse == BodyUse::NotTheFile; }
    // Why a reply that Qt finished without error is not a whole body, or empty.
    QString incompleteBodyReason(QNetworkReply* from);
    // Ends the reply in flight as failed with this reason.
    void abortTransfer(const QString& reason);
    // The body arrived whole and its digest is done: checks and commits it.
    void finishVerifiedTransfer();
    // A reply that failed: resumed at once, or the transfer ends failed.
    void replyFailed(QNetworkReply* from, const QString& failure, bool redirected);
    void end(bool succeeded);
    // Gives back what the file held of the partial downloads folder's share.
    void releaseDiskShare();
    void addLine(FILE* stream, const QString& text) { lines.append({stream, text}); }

    QNetworkAccessManager& network;
    BackgroundSha256& bodyDigest;
    const TransferTarget what;
    std::unique_ptr<BodySink> sink;
    const bool keepsBytes;
    DiskBudget& diskBudget;
    const BodyBound bound;
    // The bytes of the file that the budget counts as held in the partial
    // downloads folder.
    qint64 heldBytes = 0;
    const int stallTimeoutMs;

    QNetworkReply* reply = nullptr;
    // A reply whose body arrived whole while its digest was still behind.
    QNetworkReply* verifyingReply = nullptr;
    QElapsedTimer transferTimer;
    // Restarted by every byte that arrives; its timeout ends the reply.
    QTimer stallTimer;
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
    // Set when the current reply is dropped to start over without Range.
    QString restartReason;
    // Set while reading waits for the digest's thread to catch up.
    bool waitingForDigest = false;
    bool stalled = false;
    // Set when the reply was ended by this side (a write that failed, a
    // stall, a body too long): the reason its "Failed: " line gives.
    QString abortReason;
    bool refused = false;
    bool ended_ = false;
    bool success = false;
    QVector<ReportLine> lines;
    qint64 progressReceived = 0;
    qint64 progressTotal_ = -1;
    QString progressSpeed;
};
