// One HTTP transfer: its request, its reply, where its body goes (BodySink),
// its digest and what it needs to resume. A download queue creates one per
// URL, lets several run side by side and reads their outcomes in list order;
// the signed index's check fetches its two files through two of them into
// memory. A transfer never touches another.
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
    // The most bytes the body may have, whatever it announces; -1 for none.
    // A longer body is cut off as soon as it passes it and refused, and Qt's
    // read buffer for it is no larger.
    qint64 maxSize = -1;
    // Whether whoever asked checks the whole body afterwards (a signature):
    // like a digest, that tells a body without an announced length from one
    // cut short.
    bool checkedAfterwards = false;
};

// The speed a transfer shows: bytes per second as "<number> <unit>" with one
// decimal; finite for every input (an elapsed time below one millisecond
// counts as one millisecond).
QString speedText(qint64 bytesReceived, qint64 elapsedMilliseconds);

// A transfer succeeds only when the server answered 200 with an unencoded
// body that arrived whole: as long as its Content-Length when one came, and,
// where a digest is expected, with that SHA-256. A body without a length
// (chunked or ended by the closing of the connection) cannot be told from
// one cut short: it counts as whole only when a digest vouches for it, or
// whoever asked checks it afterwards (TransferTarget::checkedAfterwards). Every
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
// grow past what the queue's DiskBudget (BodyBound.h) allows it. A
// connection that breaks after bytes arrived is resumed at once, at most
// maxResumesInRun times; a stalled transfer or one that received nothing is
// left for the next run, so the stall bound stays the longest wait a file
// can cause. A body held in memory (a sink that writes no file) is bounded
// by the target's maxSize instead of the disk's bounds.
class Transfer : public QObject
{
    Q_OBJECT

public:
    // Where a transfer is. From AwaitingHeaders to DroppingBody a reply is
    // in flight; the five from Succeeded on are ends, and a transfer reaches
    // one of them once. A resume or a start over without Range goes back to
    // AwaitingHeaders with a new request.
    enum class Phase {
        // Made, not yet started.
        Idle,
        // A request is out; its status line and headers have not been taken.
        AwaitingHeaders,
        // The answer's body is the file's (from its first byte, or the rest
        // after kept bytes): it is written to the sink as it arrives.
        ReceivingBody,
        // As ReceivingBody, but reading waits for the digest's thread to
        // catch up: this side's wait, not a stall.
        ReceivingPaused,
        // The answer brings no body of the file (another status, a
        // redirect): its bytes are read and dropped.
        DroppingBody,
        // The body arrived whole; the digest's thread is still at its last
        // bytes.
        Verifying,
        // Checked and in place.
        Succeeded,
        // A body arrived that is not the one expected (another digest or
        // size, longer than its bound): the server sent something else.
        Refused,
        // The server answered with no body of the file (another status, a
        // redirect), and neither the stall bound nor cutOff ended that
        // answer: it has no file for this request.
        AnsweredWithoutFile,
        // Anything else: no answer, a broken or stalled connection, a cut
        // off, a bound of this side, a write that failed.
        Failed,
        // Dropped without a word: the program is ending.
        Abandoned,
    };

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
    // The outcome's line: "Succeeded." on the standard output, or "Failed: "
    // and the reason on the standard error stream.
    static QString succeededLine();
    static QString failedLine(const QString& reason);
    // The HTTP status of a reply, 0 when no answer came.
    static int httpStatus(const QNetworkReply* reply);

    // keepsBytes: the sink is a partial download whose bytes outlive a
    // failure. The digest and the budget are lent for the life of the
    // transfer; what it holds of the budget it gives back when it ends. A
    // sink that writes no file needs no budget (null).
    Transfer(QNetworkAccessManager& manager, BackgroundSha256& digest, const TransferTarget& target,
             std::unique_ptr<BodySink> sink, bool keepsBytes, DiskBudget* budget, int stallTimeoutMs);
    ~Transfer() override;

    // Sends the request: for the rest when the sink holds kept bytes.
    // keptLength and keptValidator describe them.
    void start(qint64 keptLength, const QByteArray& keptValidator, const QString& keptFilePath);
    // The program is ending: the reply is dropped without a word and what
    // arrived stays for the next run where the sink keeps bytes.
    void abandon();
    // The lent digest's thread has caught up as asked.
    void digestCaughtUp();
    // Ends the reply in flight now, failed with this reason: a bound of the
    // caller's own (a limit on several transfers together).
    void cutOff(const QString& reason);

    Phase phase() const { return phase_; }
    bool hasEnded() const { return phase_ >= Phase::Succeeded; }
    bool succeeded() const { return phase_ == Phase::Succeeded; }
    // Whether a body arrived whole but was not the one expected (another
    // digest or size): the server sent something else, not nothing.
    bool bodyRefused() const { return phase_ == Phase::Refused; }
    // Once failed: the reason its "Failed: " line gives (empty after a
    // redirect, which has its report instead), and the HTTP status of the
    // last answer (0 when none came).
    QString failureReason() const { return failure; }
    int answerStatus() const { return lastStatus; }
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
    // What this side did to the reply in flight, with the reason its line
    // gives; set before the reply is aborted, read when it finishes.
    struct Cut {
        enum class Kind {
            None,
            // No byte within the stall bound: what arrived may be resumed
            // next run.
            Stalled,
            // The caller's own bound (cutOff).
            CutOff,
            // The body is not the one expected: it passed its listed size or
            // maximum, or its range reaches past the listed size.
            Refused,
            // A bound of this side (the disk's) or a sink that failed.
            Failed,
            // An answer without the file whose body would not stop.
            EndlessAnswer,
            // The answer to a resume was something else: the file is asked
            // for once more, whole.
            AskWhole,
        };
        Kind kind = Kind::None;
        QString reason;
        explicit operator bool() const { return kind != Kind::None; }
    };
    // What a resume rests on, across the requests of this transfer.
    struct ResumeState {
        // The validator of the reply the file's first bytes came from (empty:
        // its bytes cannot be resumed).
        QByteArray validator;
        // Resumes after a broken connection so far in this run.
        int resumesInRun = 0;
        // The file was asked for once more from its first byte because a
        // resume was answered with something else: that happens once.
        bool askedWholeAgain = false;
    };
    // How a reply that brought no file ended.
    enum class ReplyEnd { Failed, Refused, Redirected };

    void sendRequest(qint64 offset);
    void replyHeadersArrived();
    void replyProgress(qint64 bytesReceived, qint64 bytesTotal);
    void replyReadyRead();
    void replyFinished();
    // The body starts again from its first byte; false (with the cut set)
    // when the sink cannot be emptied.
    bool startBodyOver();
    // Takes in what the reply has buffered, unless the digest is behind and
    // may not be outrun (evenIfDigestBehind unset). False with the cut set
    // when the reply must end.
    bool writeBufferedBody(QNetworkReply* from, bool evenIfDigestBehind);
    // Why a reply that Qt finished without error is not a whole body, or
    // empty; *end says whether that refuses the body.
    QString incompleteBodyReason(QNetworkReply* from, ReplyEnd* end);
    // Ends the reply in flight for this reason.
    void abortTransfer(Cut::Kind kind, const QString& reason);
    // The body arrived whole and its digest is done: checks and commits it.
    void finishVerifiedTransfer();
    // A reply that failed: resumed at once, or the transfer ends failed.
    void replyFailed(QNetworkReply* from, const QString& reason, ReplyEnd how);
    void end(Phase endPhase);
    // Gives back what the file held of the partial downloads folder's share.
    void releaseDiskShare();
    void addLine(FILE* stream, const QString& text) { lines.append({stream, text}); }

    QNetworkAccessManager& network;
    BackgroundSha256& bodyDigest;
    const TransferTarget what;
    std::unique_ptr<BodySink> sink;
    const bool keepsBytes;
    DiskBudget* const diskBudget;
    const BodyBound bound;
    // The bytes of the file that the budget counts as held in the partial
    // downloads folder.
    qint64 heldBytes = 0;
    const int stallTimeoutMs;

    Phase phase_ = Phase::Idle;
    ResumeState resume;
    Cut cut;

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
    // Why the current reply brings no body of the file, once its headers
    // said so.
    QString notTheFileReason;
    QString failure;
    int lastStatus = 0;
    QVector<ReportLine> lines;
    qint64 progressReceived = 0;
    qint64 progressTotal_ = -1;
    QString progressSpeed;
};
