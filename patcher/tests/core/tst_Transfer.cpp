// One HTTP transfer of a download queue (core/Transfer.cpp) against the tests'
// own loopback HTTP server: the speed it shows, what counts as a success and
// the line every other outcome writes, a write that fails, and the stall
// bound.
#include "core/DownloadManager.h"
#include "core/Transfer.h"
#include "support/DownloadSuite.h"
#include "support/FileSizeLimit.h"
#include "support/FolderListing.h"
#include "support/PatternedBody.h"
#include "support/QueueRun.h"
#include "support/QueueSignalLog.h"
#include "support/StreamCapture.h"
#include "support/TestFiles.h"
#include "support/TestHttpServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using Response = TestHttpServer::Response;
using Framing = TestHttpServer::Framing;
using Fault = TestHttpServer::Fault;

// A data table keeps its cells as QVariant values, so Response is declared as a metatype here for
// addColumn<Response>() and QFETCH to carry one from a row to the test.
Q_DECLARE_METATYPE(TestHttpServer::Response)

class tst_Transfer : public DownloadSuite
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each
    // row that one adds; failedWriteIsAFailure has no table and runs once.
    void speedTextOfRate_data();
    void speedTextOfRate();
    void transferOutcome_data();
    void transferOutcome();
    void failedWriteIsAFailure();
    void stallBound_data();
    void stallBound();
};

// The rate is bytes times 1000 over milliseconds, and its size picks the unit: below 1024
// bytes/sec, from 1024 kB/s, from 1048576 MB/s. One decimal is shown, even when it is zero.
void tst_Transfer::speedTextOfRate_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("milliseconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing yet") << qint64(0) << qint64(500) << "0.0 bytes/sec";
    // One byte in 3 seconds is 0.333 bytes a second: the division must not be done in whole
    // numbers, or this would show as 0.0.
    QTest::newRow("fraction of a byte") << qint64(1) << qint64(3000) << "0.3 bytes/sec";
    QTest::newRow("just below 1 kB/s") << qint64(1023) << qint64(1000) << "1023.0 bytes/sec";
    QTest::newRow("exactly 1024 is kB/s") << qint64(1024) << qint64(1000) << "1.0 kB/s";
    QTest::newRow("kB/s") << qint64(1500) << qint64(1000) << "1.5 kB/s";
    QTest::newRow("exactly 1 MiB is MB/s") << qint64(1048576) << qint64(1000) << "1.0 MB/s";
    // 10485760 bytes in 4 seconds are 2621440 a second, which over 1048576 gives 2.5.
    QTest::newRow("MB/s") << qint64(10485760) << qint64(4000) << "2.5 MB/s";
    QTest::newRow("whole number keeps its digits") << qint64(1000) << qint64(1000) << "1000.0 bytes/sec";
    QTest::newRow("zero time, zero bytes") << qint64(0) << qint64(0) << "0.0 bytes/sec";
    // Taken as 1 ms, 2097152 bytes make 2097152000 a second, or 2000 times 1048576. Without that
    // floor the rate would be a division by zero.
    QTest::newRow("zero time counts as 1 ms") << qint64(2097152) << qint64(0) << "2000.0 MB/s";
}

void tst_Transfer::speedTextOfRate()
{
    QFETCH(qint64, bytes);
    QFETCH(qint64, milliseconds);
    QFETCH(QString, text);
    QCOMPARE(speedText(bytes, milliseconds), text);
}

// Each row pairs one server reply with the whole outcome expected of it. The rows differ in what
// vouches for the body: a game file needs a listed digest that matches, a list needs an announced
// length.
void tst_Transfer::transferOutcome_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<bool>("refused");      // the URL names a port without a listener
    QTest::addColumn<bool>("listQueue");    // DownloadFile, no digest; else DownloadManager
    QTest::addColumn<QByteArray>("listed"); // the digest given; empty: the body's, "none": no entry
    QTest::addColumn<bool>("counted");      // a success: "Succeeded.", body in place, count 1
    QTest::addColumn<QString>("errText");   // "{url}" and "{origin}" stand for the request's

    const QByteArray big = patternedBody(300000);
    // Told apart from an empty cell: empty has transferOutcome compute the digest of the reply's
    // own body, while this word has it give the queue no digests at all.
    const QByteArray none = "none";
    // A 200 whose body arrives whole (and with the listed digest) replaces
    // the earlier file.
    QTest::newRow("200 with length") << Response::ok("hello") << false << false << QByteArray() << true << "";
    // The closed connection is the only end mark of this body, so a cut one would look the same;
    // the matching digest is what makes it a success.
    QTest::newRow("200 without length, digest vouches") << Response::ok(big, Framing::CloseDelimited) << false
                                                         << false << QByteArray() << true << "";
    QTest::newRow("200 chunked") << Response::ok(big, Framing::Chunked) << false << false << QByteArray() << true
                                 << "";
    // The hex digits of the digest are compared without regard to case.
    QTest::newRow("digest listed in capitals") << Response::ok("hello") << false << false
                                               << sha256Hex("hello").toUpper() << true << "";
    QTest::newRow("list with length") << Response::ok("hello") << false << true << none << true << "";

    // Everything else leaves the earlier file as it was.
    QTest::newRow("404") << Response::withStatus(404, "gone") << false << false << QByteArray() << false
                         << "Failed: Error transferring {url} - server replied: Not Found\n";
    QTest::newRow("500") << Response::withStatus(500, "oops") << false << false << QByteArray() << false
                         << "Failed: Error transferring {url} - server replied: Internal Server Error\n";
    // The empty Response is never served: with refused set, the URL leads to a port where nothing
    // listens.
    QTest::newRow("outage: connection refused") << Response() << true << false << QByteArray() << false
                                                << "Failed: Connection refused\n";
    // Unlike 404 and 500, statuses such as this one are no error to Qt, so the queue has to check
    // the status itself; a success takes more than a reply without an error.
    QTest::newRow("304") << Response::withStatus(304) << false << false << QByteArray() << false
                         << "Failed: Unexpected HTTP status 304 Not Modified\n";
    QTest::newRow("204") << Response::withStatus(204) << false << false << QByteArray() << false
                         << "Failed: Unexpected HTTP status 204 No Content\n";
    // The digest listed is that of the three bytes sent, so it matches and the refusal rests on
    // the status alone. The range says 0-2 of 5: accepting it would put a fragment in place as the
    // whole file.
    Response partial = Response::withStatus(206, "hel");
    partial.headers.append(qMakePair(QByteArray("Content-Range"), QByteArray("bytes 0-2/5")));
    QTest::newRow("206") << partial << false << false << sha256Hex("hel") << false
                         << "Failed: Unexpected HTTP status 206 Partial Content\n";
    // Here too the listed digest fits the body, so that only the status can refuse it.
    QTest::newRow("300") << Response::withStatus(300, "choose") << false << false << sha256Hex("choose") << false
                         << "Failed: Unexpected HTTP status 300 Multiple Choices\n";
    QTest::newRow("wrong digest") << Response::ok("tampered") << false << false << sha256Hex("hello") << false
                                  << QString("Failed: SHA-256 of the body is " + sha256Hex("tampered")
                                             + ", the list gives " + sha256Hex("hello") + "\n");
    // Refused before a request is made: transferOutcome expects no "Downloading" line for this
    // row, though the label is still announced.
    QTest::newRow("no digest listed for a game file") << Response::ok("hello") << false << false << none << false
                                                      << "Failed: No digest is listed for file.txt\n";
    // The announced length exposes the cut, so the line is about the connection and the digest is
    // not reached.
    QTest::newRow("body shorter than its length") << Response::faulty(Fault::DropMidBody, big) << false << false
                                                  << QByteArray() << false << "Failed: Connection closed\n";
    QTest::newRow("list shorter than its length") << Response::faulty(Fault::DropMidBody, big) << false << true
                                                  << none << false << "Failed: Connection closed\n";
    // Qt ends these two quietly at the closed connection: the digest tells.
    // Two chunks of 1000 bytes, cut in the second's size line.
    const QByteArray twoChunks = patternedBody(2000);
    // Only the first chunk was complete, so the digest reported is that of the first 1000 bytes of
    // 2000.
    QTest::newRow("chunked body cut short")
        << Response::faulty(Fault::DropMidBody, twoChunks, Framing::Chunked) << false << false << QByteArray()
        << false
        << QString("Failed: SHA-256 of the body is " + sha256Hex(twoChunks.left(1000)) + ", the list gives "
                   + sha256Hex(twoChunks) + "\n");
    // The server stops at half, so the digest reported is that of the first 150000 bytes of
    // 300000.
    QTest::newRow("close-delimited body cut short")
        << Response::faulty(Fault::DropMidBody, big, Framing::CloseDelimited) << false << false << QByteArray()
        << false
        << QString("Failed: SHA-256 of the body is " + sha256Hex(big.left(big.size() / 2)) + ", the list gives "
                   + sha256Hex(big) + "\n");
    // A list has no digest: only an announced length shows it whole.
    const QString noLength = "Failed: The reply announced no length, so a body cut short cannot be told from a "
                             "whole one\n";
    QTest::newRow("list without length") << Response::ok("hello", Framing::CloseDelimited) << false << true << none
                                         << false << noLength;
    // Chunked framing announces no length either. The same reply is a success for a game file,
    // whose digest can vouch for it.
    QTest::newRow("list chunked") << Response::ok(big, Framing::Chunked) << false << true << none << false
                                  << noLength;
    // Half a gzip stream of a list, with its length: asked for no encoding,
    // the queue refuses one rather than take what inflates for the whole.
    Response halfGzip = Response::ok(QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x4b\xce\xcf\x4b\xcb\x4c"
                                                "\x57\xc8\xc9", 19));
    // The length announced is that of the compressed bytes and they all arrive, so the length
    // check alone would pass this cut stream.
    halfGzip.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    QTest::newRow("half a gzip stream") << halfGzip << false << true << none << false
                                        << "Failed: Unexpected content encoding gzip\n";
    // Redirects are reported, not followed: the file counts as failed and its earlier copy stays.
    // The second line gives the target as an absolute URL.
    QTest::newRow("301 absolute") << Response::redirect(301, "http://mirror.example/x.bin") << false << false
                                  << QByteArray() << false
                                  << "Request: {url} was redirected with code: 301\n"
                                     "Redirected to: http://mirror.example/x.bin\n";
    QTest::newRow("302 relative to the root") << Response::redirect(302, "/moved/file.txt") << false << false
                                              << QByteArray() << false
                                              << "Request: {url} was redirected with code: 302\n"
                                                 "Redirected to: {origin}/moved/file.txt\n";
    // Resolved against the request's folder. The request is for /file.txt, so other.txt becomes
    // {origin}/other.txt.
    QTest::newRow("307 relative to the folder") << Response::redirect(307, "other.txt") << false << false
                                                << QByteArray() << false
                                                << "Request: {url} was redirected with code: 307\n"
                                                   "Redirected to: {origin}/other.txt\n";
    // With no target to name, the second line is left out.
    QTest::newRow("302 without Location") << Response::redirect(302, {}) << false << false << QByteArray() << false
                                          << "Request: {url} was redirected with code: 302\n";
}

// Runs a queue of one file over an earlier copy of it, then checks every trace the transfer
// leaves: both output streams, the file, its folder, the success flag, the signals in order and
// the last progress report.
void tst_Transfer::transferOutcome()
{
    QFETCH(Response, response);
    QFETCH(bool, refused);
    QFETCH(bool, listQueue);
    QFETCH(QByteArray, listed);
    QFETCH(bool, counted);
    QFETCH(QString, errText);

    server->route("/file.txt", response);
    // Kept apart from the URL because the redirect rows need it to fill in "{origin}".
    const QString origin = refused ? QStringLiteral("http://127.0.0.1:%1").arg(TestHttpServer::refusingPort())
                                   : server->url(QString());
    const QString url = origin + "/file.txt";
    // Differs from every body served, so reading the file afterwards tells whether it was
    // replaced.
    const QByteArray earlier = "an older copy";
    writeFile("file.txt", earlier);

    const std::unique_ptr<DownloadQueue> queue = makeQueue(!listQueue);
    // For "none" the call is skipped, so the queue has no entry for this URL. Otherwise an empty
    // cell becomes the digest of response.body, which is the full body even in rows where the
    // server cuts it short.
    if (listed != "none")
        queue->setExpectedDigests({{url, listed.isEmpty() ? sha256Hex(response.body) : listed}});
    QStringList log;
    // The log and the spies are connected before anything is enqueued, so that no early signal is
    // missed.
    recordSignals(queue.get(), &log);
    QSignalSpy progress(queue.get(), &DownloadQueue::updateProgress);
    QSignalSpy finished(queue.get(), &DownloadQueue::finished);
    StreamCapture streams;
    queue->enqueueUrls({url});
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);
    streams.stop();

    // A list queue asks without a digest, a manager queue does not. For a manager queue with
    // "none", standard output must therefore stay empty.
    const bool requested = listQueue || listed != "none";
    QCOMPARE(QString::fromLocal8Bit(streams.out()),
             (requested ? "Downloading " + url + "...\n" : QString()) + (counted ? "Succeeded.\n" : ""));
    const QString err = QString::fromLocal8Bit(streams.err());
    // When the close arrives in the same read as the cut size line, Qt
    // reports the closed connection instead of ending the body quietly:
    // failed either way, which is what matters.
    if (!(QByteArray(QTest::currentDataTag()) == "chunked body cut short" && err == "Failed: Connection closed\n"))
        QCOMPARE(err, QString(errText).replace("{url}", url).replace("{origin}", origin));
    // Replaced whole or not at all, and no temporary file left beside it.
    QCOMPARE(readFile("file.txt"), counted ? response.body : earlier);
    // The listing is exact, so a temporary file or a partial download's folder left behind would
    // fail it.
    QCOMPARE(entriesBelow("."), QStringList{"file.txt"});
    QCOMPARE(queue->everyTransferSucceeded(), counted);

    if (listQueue) {
        // A list queue reports no total, whether its file succeeded or failed.
        QCOMPARE(log, (QStringList{"label:file.txt", "finished"}));
    } else {
        QStringList expectedLog{"label:file.txt"};
        // The total counts successes only, so a failed file adds no entry. The closing signals of
        // a manager queue follow in both cases.
        if (counted)
            expectedLog << "total:1";
        QCOMPARE(log, expectedLog + endOfManagerQueue);
    }

    // Leaves out the five-byte "hello" rows; the 300000-byte bodies that succeed are checked.
    if (counted && response.body.size() > 5) {
        // The last report of the transfer has the whole body.
        const QList<QVariant> last = progress.at(progress.count() - (listQueue ? 1 : 2));
        // A manager queue sends one more progress report after the transfer's own, so its last one
        // is second from the end; in a list queue it is the very last.
        QCOMPARE(last.at(0).toLongLong(), qint64(response.body.size()));
        // The rate depends on the machine, so only its form is checked: digits, one decimal and
        // one of the three units of speedText.
        QVERIFY2(QRegularExpression(R"(^\d+\.\d (bytes/sec|kB/s|MB/s)$)").match(last.at(2).toString()).hasMatch(),
                 qPrintable(last.at(2).toString()));
    }
}

// Two files share one queue: the first outgrows the limit while it is written, the second fits.
// The failure must cost only the first file, and the queue must go on to its end.
void tst_Transfer::failedWriteIsAFailure()
{
#ifdef Q_OS_WIN
    QSKIP("Windows has no file size limit of a process to make a write fail");
#else
    // A full disk or a file size limit: the file must not be taken for a
    // complete download, and the earlier copy stays.
    const QByteArray big = patternedBody(256 * 1024);
    server->route("/big.bin", Response::ok(big));
    server->route("/small.txt", Response::ok("small"));
    const QString bigUrl = server->url("/big.bin");
    const QString smallUrl = server->url("/small.txt");
    writeFile("big.bin", "an older copy");

    DownloadManager queue;
    queue.setExpectedDigests({{bigUrl, sha256Hex(big)}, {smallUrl, sha256Hex("small")}});
    QStringList log;
    recordSignals(&queue, &log);
    QSignalSpy finished(&queue, &DownloadQueue::finished);
    {
        StreamCapture streams;
        // 64 KiB is a quarter of the big body, so its write fails partway, while the five bytes of
        // small.txt stay far below.
        FileSizeLimit limit(64 * 1024);
        QVERIFY(limit.ok());
        queue.enqueueUrls({bigUrl, smallUrl});
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);
        streams.stop();

        // This is the system's own text for the failed write, passed on after "Failed: ". One line
        // only: the small file adds none.
        QCOMPARE(QString::fromLocal8Bit(streams.err()), QStringLiteral("Failed: File too large\n"));
        QCOMPARE(QString::fromLocal8Bit(streams.out()),
                 "Downloading " + bigUrl + "...\nDownloading " + smallUrl + "...\nSucceeded.\n");
    }
    QCOMPARE(readFile("big.bin"), QByteArray("an older copy"));
    QCOMPARE(readFile("small.txt"), QByteArray("small"));
    // The bytes written before the failure are gone as well; neither a temporary file nor a
    // partial download remains.
    QCOMPARE(entriesBelow("."), (QStringList{"big.bin", "small.txt"}));
    // Both files are announced, but the total is 1, for small.txt alone.
    QCOMPARE(log, (QStringList{"label:big.bin", "label:small.txt", "total:1"} + endOfManagerQueue));
#endif
}

// Two kinds of slowness, each with one transfer at a time and with up to six: silence after half
// the body must fail, slow but steady data must not. The bound is on the time without data, not on
// the whole transfer.
void tst_Transfer::stallBound_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<bool>("counted");
    QTest::addColumn<int>("transfers");
    const QByteArray body = patternedBody(4096);
    for (int transfers : {1, 6}) {
        const QByteArray suffix = transfers == 1 ? ", one at a time" : ", side by side";
        QTest::newRow("stalled after half the body" + suffix) << Response::faulty(Fault::Stall, body) << false
                                                             << transfers;
        // Moving the whole time, for longer than the bound in all.
        QTest::newRow("trickling" + suffix) << Response::trickle(body, stallBoundMs / 5) << true << transfers;
    }
}

// The slow file is queued ahead of a quick one. One at a time, the moment the quick one is
// requested shows when the slow one ended; side by side, the quick one must not wait for it.
void tst_Transfer::stallBound()
{
    QFETCH(Response, response);
    QFETCH(bool, counted);
    QFETCH(int, transfers);
    server->route("/slow.bin", response);
    server->route("/next.txt", Response::ok("next"));
    const QString slowUrl = server->url("/slow.bin");
    const QString nextUrl = server->url("/next.txt");
    writeFile("slow.bin", "an older copy");

    QElapsedTimer clock;
    // Stays -1 if next.txt is never requested, which then fails the lower limit at the end.
    qint64 nextRequestedAt = -1;
    connect(server.get(), &TestHttpServer::requestReceived, this, [&](const QByteArray& target) {
        // The count starts when the server sees the slow request, not when the queue starts, so
        // time spent setting up is left out.
        if (target == "/slow.bin")
            clock.start();
        else
            nextRequestedAt = clock.elapsed();
    });
    DownloadManager queue;
    queue.setStallTimeout(stallBoundMs);
    queue.setMaxTransfers(transfers);
    // The slow file's digest is that of its full body, in the stalled rows too, so their failure
    // has to come from the stall bound and its own line.
    queue.setExpectedDigests({{slowUrl, sha256Hex(response.body)}, {nextUrl, sha256Hex("next")}});
    QSignalSpy finished(&queue, &DownloadQueue::finished);
    StreamCapture streams;
    queue.enqueueUrls({slowUrl, nextUrl});
    if (transfers > 1) {
        // The slow file holds up nothing but its own report: the next one
        // is in place long before the stall bound.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists("next.txt"), stallBoundMs / 2);
        // next.txt is in place, yet the queue is not finished: that signal waits for the slow file
        // as well.
        QCOMPARE(finished.count(), 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);
    streams.stop();

    // Divided by 1000.0, not 1000, so that a bound that is no whole number of seconds keeps its
    // fraction in the expected line.
    QCOMPARE(QString::fromLocal8Bit(streams.err()),
             counted ? QString() : QStringLiteral("Failed: No data received for %1 seconds\n").arg(stallBoundMs / 1000.0));
    // The stalled half must not reach the target: the older copy stays, as after any other
    // failure.
    QCOMPARE(readFile("slow.bin"), counted ? response.body : QByteArray("an older copy"));
    QCOMPARE(readFile("next.txt"), QByteArray("next"));
    QCOMPARE(entriesBelow("."), (QStringList{"next.txt", "slow.bin"}));
    // The trickle takes 16 pieces of a fifth of the bound each; the stall ends
    // one bound after its last byte, with time to spare for a busy machine.
    // (Qt's timers may fire up to a twentieth early.)
    QCOMPARE(QString::fromLocal8Bit(streams.out()),
             "Downloading " + slowUrl + "...\n" + (counted ? "Succeeded.\n" : "") + "Downloading " + nextUrl
                 + "...\nSucceeded.\n");
    // Side by side the second request does not wait for the first transfer to end, so its time
    // says nothing about the bound.
    if (transfers > 1)
        return;
    // One tenth below the bound allows for early timers. The trickle passes with room to spare: 16
    // pieces at a fifth of the bound make about 3.2 bounds.
    QVERIFY2(nextRequestedAt >= stallBoundMs * 9 / 10, qPrintable(QString::number(nextRequestedAt)));
    // Only the stall has an upper limit: it should end soon after one bound, whereas the trickle
    // already needs about 3.2.
    if (!counted)
        QVERIFY2(nextRequestedAt < 4 * stallBoundMs, qPrintable(QString::number(nextRequestedAt)));
}

// The guiless main runs the tests with an event loop but without a display. The class is declared
// in a source file, so its moc output has to be included below.
QTEST_GUILESS_MAIN(tst_Transfer)
#include "tst_Transfer.moc"
