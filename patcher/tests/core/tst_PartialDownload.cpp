// What arrived of a game file whose transfer did not finish
// (core/PartialDownload.cpp), against the tests' own loopback HTTP server:
// kept bytes resumed or started over, a cut transfer resumed in the run or
// left for the next one, bytes kept when the player closes the window, stale
// partials removed, and a partial downloads folder that cannot be used.
#include "core/DownloadManager.h"
#include "core/PartialDownload.h"
#include "support/DownloadSuite.h"
#include "support/FolderListing.h"
#include "support/PatternedBody.h"
#include "support/PlantedPartial.h"
#include "support/QueueRun.h"
#include "support/RangedResponse.h"
#include "support/StreamCapture.h"
#include "support/TestFiles.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <memory>

using Response = TestHttpServer::Response;
using Fault = TestHttpServer::Fault;

// Each pair of slots drives a real download queue through prepared server answers. It then
// compares what the server was asked for, what was printed and what lies on disk, because a wrong
// resume can still end in a correct file. A partial is a pair of files named by the SHA-256 the
// list gives: .part holds the bytes, .state the URL, validator and length. Expected digests must
// be set before URLs are queued, and the stream capture must start before then and stop before its
// text is read.
Q_DECLARE_METATYPE(TestHttpServer::Response)

class tst_PartialDownload : public DownloadSuite
{
    Q_OBJECT

private slots:
    void resumeOfAKeptPartial_data();
    void resumeOfAKeptPartial();
    void cutTransferResumed_data();
    void cutTransferResumed();
    void abandonedTransferKept();
    void closedWithSeveralInFlight();
    void stalePartialsRemoved();
    void unusablePartialFolder_data();
    void unusablePartialFolder();
};

// Each row pairs what an earlier run left on disk with one server behaviour. The rows differ in
// whether the kept bytes are continued, dropped for a whole transfer, or found wrong at the end.
void tst_PartialDownload::resumeOfAKeptPartial_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QByteArray>("kept");          // the bytes an earlier run left
    QTest::addColumn<QByteArray>("keptValidator"); // empty: no record beside them
    // An empty entry is a request for the whole file, so the list also fixes how many requests are
    // made.
    QTest::addColumn<QByteArrayList>("ranges");    // the Range header of each request
    QTest::addColumn<QString>("errText");
    // True when the new body must replace the older copy; false when that copy must survive the
    // failure.
    QTest::addColumn<bool>("counted");

    const QByteArray body = patternedBody(300000);
    const QByteArray head = body.left(100000);
    // The 100000 kept bytes have offsets 0 to 99999, so the first one missing is the byte whose
    // offset equals the kept length.
    const QByteArray asked = "bytes=100000-";
    QTest::newRow("206 from the kept byte") << rangedResponse(body) << head << QByteArray("\"v1\"")
                                            << QByteArrayList{asked} << "" << true;
    // The empty second argument leaves out the quoted validator, so the date added next is the
    // only one the server offers.
    Response lastModified = rangedResponse(body, {});
    lastModified.headers.append(qMakePair(QByteArray("Last-Modified"), QByteArray("Tue, 15 Dec 2026 10:00:00 GMT")));
    QTest::newRow("206, validated by date") << lastModified << head << QByteArray("Tue, 15 Dec 2026 10:00:00 GMT")
                                            << QByteArrayList{asked} << "" << true;
    Response offByTen = rangedResponse(body);
    // Asked from 100000, the server answers from 99990. Appending that would repeat ten bytes, so
    // the start has to be compared with the one asked for.
    offByTen.rangeStartError = -10;
    QTest::newRow("206 at another byte: once more, whole")
        << offByTen << head << QByteArray("\"v1\"") << QByteArrayList{asked, ""}
        << "Restarting file.bin from byte 0: the server answered from byte 99990\n" << true;
    // Started over, cut, resumed, and answered from another byte again: that
    // body is never appended, and nothing is kept.
    Response offByTenAgain = offByTen;
    offByTenAgain.fault = Fault::DropMidBody;
    offByTenAgain.faultAtByte = 5000;
    // The first two of the three requests are faulted: the one from byte 100000 and the whole one,
    // cut at 5000. The third starts at 4990 instead of 5000, and this second wrong start ends the
    // transfer instead of restarting it again.
    offByTenAgain.faultedRequests = 2;
    QTest::newRow("206 at another byte after starting over: refused")
        << offByTenAgain << head << QByteArray("\"v1\"") << QByteArrayList{asked, "", "bytes=5000-"}
        << "Restarting file.bin from byte 0: the server answered from byte 99990\n"
           "Resuming file.bin at byte 5000: Connection closed\n"
           "Failed: Asked from byte 5000, the server answered from byte 4990\n"
        << false;
    // The answer to the ranged request is already the whole file, so it is taken from byte 0 in
    // place of the kept bytes, with no second request and no error line.
    QTest::newRow("200: no range support") << Response::ok(body) << head << QByteArray("\"v1\"")
                                           << QByteArrayList{asked} << "" << true;
    // The record says "v0" while the server's file is "v1". The kept bytes belong to another
    // version and must not be joined to this one.
    QTest::newRow("200: the validator changed") << rangedResponse(body) << head << QByteArray("\"v0\"")
                                                << QByteArrayList{asked} << "" << true;
    // 300004 bytes are kept of a file whose last offset is 299999, so the range starts past the
    // end. Only a new request without a range can succeed.
    QTest::newRow("416: kept more than the file has")
        << rangedResponse(body) << body + "more" << QByteArray("\"v1\"") << QByteArrayList{"bytes=300004-", ""}
        << "Restarting file.bin from byte 0: the server answered 416 Range Not Satisfiable\n" << true;
    // Without a validator nothing ties the bytes to the server's present version, so no range is
    // asked for at all.
    QTest::newRow("bytes without a record") << rangedResponse(body) << head << QByteArray()
                                            << QByteArrayList{""} << "" << true;
    // The whole file is checked, kept bytes included.
    const QByteArray spoiled = QByteArray(100000, 'x');
    // Length and validator both fit, so the resume itself goes through and only the digest over
    // all 300000 bytes shows the damage.
    QTest::newRow("kept bytes that are not the file's")
        << rangedResponse(body) << spoiled << QByteArray("\"v1\"") << QByteArrayList{asked}
        << QString("Failed: SHA-256 of the body is " + sha256Hex(spoiled + body.mid(100000)) + ", the list gives "
                   + sha256Hex(body) + "\n")
        << false;
}

void tst_PartialDownload::resumeOfAKeptPartial()
{
    QFETCH(Response, response);
    QFETCH(QByteArray, kept);
    QFETCH(QByteArray, keptValidator);
    QFETCH(QByteArrayList, ranges);
    QFETCH(QString, errText);
    QFETCH(bool, counted);
    const QByteArray body = patternedBody(300000);
    server->route("/file.bin", response);
    const QString url = server->url("/file.bin");
    const QByteArray digest = sha256Hex(body);
    plantPartial(digest, kept, url, keptValidator);
    // A file already stands under the final name, so a failed row can show that it is replaced
    // only after the check has passed.
    writeFile("file.bin", "an older copy");

    DownloadManager queue;
    queue.setExpectedDigests({{url, digest}});
    QSignalSpy progress(&queue, &DownloadQueue::updateProgress);
    QSignalSpy finished(&queue, &DownloadQueue::finished);
    StreamCapture streams;
    queue.enqueueUrls({url});
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);
    streams.stop();

    QCOMPARE(server->requestedRanges(), ranges);
    QCOMPARE(QString::fromLocal8Bit(streams.err()), errText);
    QCOMPARE(readFile("file.bin"), counted ? body : QByteArray("an older copy"));
    // Whatever the outcome, nothing is left of the partial: used up or of no
    // use.
    QCOMPARE(entriesBelow("."), QStringList{"file.bin"});
    if (counted) {
        // The bars count the kept bytes too.
        const QList<QVariant> last = progress.at(progress.count() - 2);
        // In a resumed row, 100000 kept and 200000 received bytes must give 300000 of 300000.
        // After a restart the dropped bytes must not be counted on top.
        QCOMPARE(last.at(0).toLongLong(), qint64(body.size()));
        QCOMPARE(last.at(1).toLongLong(), qint64(body.size()));
    }
    // Picks the rows where the one ranged request was honoured: the server must then have sent
    // 200000 bytes, not the whole body. Rows answered with the full file are left out.
    if (ranges == QByteArrayList{"bytes=100000-"} && response.acceptsRanges && keptValidator != "\"v0\"")
        QCOMPARE(server->bodyBytesSent(), qint64(body.size() - 100000));
}

// Each row gives the outcome of a first run that is cut, then what the following run has to ask
// for.
void tst_PartialDownload::cutTransferResumed_data()
{
    QTest::addColumn<Response>("response");          // the first run's server
    QTest::addColumn<QByteArrayList>("firstRanges");
    QTest::addColumn<QString>("firstErr");
    QTest::addColumn<qint64>("keptLength");          // -1: nothing kept
    // An empty list means the first run finished the file. A list with one empty entry means a
    // next run that asks for the whole file.
    QTest::addColumn<QByteArrayList>("nextRanges");  // the next run's, against a sound server

    const QByteArray body = patternedBody(10000);
    Response dropping = rangedResponse(body);
    dropping.fault = Fault::DropMidBody;
    // The count starts anew with each answer's body, so every cut request still adds 1000 bytes:
    // the file grows to 1000, 2000, then 3000.
    dropping.faultAtByte = 1000;
    QTest::newRow("dropped every time: resumed twice, then left")
        << dropping << QByteArrayList{"", "bytes=1000-", "bytes=2000-"}
        << "Resuming file.bin at byte 1000: Connection closed\n"
           "Resuming file.bin at byte 2000: Connection closed\n"
           "Failed: Connection closed\n"
        << qint64(3000) << QByteArrayList{"bytes=3000-"};
    Response droppedOnce = dropping;
    // Only the first request is cut; the second delivers the remaining 9000 bytes and the run
    // succeeds.
    droppedOnce.faultedRequests = 1;
    QTest::newRow("dropped once: resumed in the run") << droppedOnce << QByteArrayList{"", "bytes=1000-"}
                                                      << "Resuming file.bin at byte 1000: Connection closed\n"
                                                      << qint64(-1) << QByteArrayList{};
    Response stalling = dropping;
    // Unlike a drop, a stall is not resumed within the run: one request, one failure line, and the
    // 1000 bytes stay for later.
    stalling.fault = Fault::Stall;
    QTest::newRow("stalled: left for the next run")
        << stalling << QByteArrayList{""}
        << QStringLiteral("Failed: No data received for %1 seconds\n").arg(stallBoundMs / 1000.0) << qint64(1000)
        << QByteArrayList{"bytes=1000-"};
    Response noValidator = dropping;
    // With no validator a later run could not tell whether the file had changed, so the cut
    // transfer is neither resumed nor kept.
    noValidator.headers.clear();
    QTest::newRow("dropped, no validator: as before") << noValidator << QByteArrayList{""}
                                                      << "Failed: Connection closed\n" << qint64(-1)
                                                      << QByteArrayList{""};
    Response refusedRange = droppedOnce;
    // The second request asks from byte 1000 but gets the whole file, so the first 1000 bytes have
    // to be discarded, not prefixed to it.
    refusedRange.acceptsRanges = false;
    QTest::newRow("dropped, no range support: whole again")
        << refusedRange << QByteArrayList{"", "bytes=1000-"} << "Resuming file.bin at byte 1000: Connection closed\n"
        << qint64(-1) << QByteArrayList{};
}

void tst_PartialDownload::cutTransferResumed()
{
    QFETCH(Response, response);
    QFETCH(QByteArrayList, firstRanges);
    QFETCH(QString, firstErr);
    QFETCH(qint64, keptLength);
    QFETCH(QByteArrayList, nextRanges);
    const QByteArray body = patternedBody(10000);
    const QString url = server->url("/file.bin");
    const QByteArray digest = sha256Hex(body);
    server->route("/file.bin", response);
    writeFile("file.bin", "an older copy");

    QCOMPARE(QString::fromLocal8Bit(runGameFileQueue(url, digest)), firstErr);
    QCOMPARE(server->requestedRanges(), firstRanges);
    const bool done = nextRanges.isEmpty();
    QCOMPARE(readFile("file.bin"), done ? body : QByteArray("an older copy"));
    const QString part = partialFolder + "/" + digest + ".part";
    if (keptLength >= 0) {
        QCOMPARE(readFile(part), body.left(int(keptLength)));
        // The bytes are of use only together with their record, so both files must be there.
        QVERIFY(QFile::exists(partialFolder + "/" + digest + ".state"));
    } else {
        QCOMPARE(entriesBelow("."), QStringList{"file.bin"});
    }
    if (done)
        return;

    // The next run, against a server that sends all it is asked for.
    server->route("/file.bin", rangedResponse(body, response.headers.isEmpty() ? QByteArray() : "\"v1\""));
    // The server's list still holds the first run's requests, so the next run's are read from this
    // position on.
    const int before = server->requestedRanges().size();
    QCOMPARE(runGameFileQueue(url, digest), QByteArray());
    QCOMPARE(server->requestedRanges().mid(before), nextRanges);
    QCOMPARE(readFile("file.bin"), body);
    QCOMPARE(entriesBelow("."), QStringList{"file.bin"});
}

void tst_PartialDownload::abandonedTransferKept()
{
    // The player closes the window while a file arrives: what arrived stays
    // for the next run.
    const QByteArray body = patternedBody(10000);
    Response stalling = rangedResponse(body);
    stalling.fault = Fault::Stall;
    stalling.faultAtByte = 4000;
    server->route("/file.bin", stalling);
    const QString url = server->url("/file.bin");
    const QByteArray digest = sha256Hex(body);
    {
        // Held by pointer so that the queue can be destroyed in mid-transfer while the streams are
        // still captured.
        auto queue = std::make_unique<DownloadManager>();
        queue->setExpectedDigests({{url, digest}});
        StreamCapture streams;
        queue->enqueueUrls({url});
        // Waits for the size on disk, not for a signal: the queue may go only once all 4000 bytes
        // are in the file, and before the stall limit would print a failure.
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(partialFolder + "/" + digest + ".part").size(), qint64(4000),
                                  transferTimeoutMs);
        // Destruction alone must leave a usable partial, and silently; the capture stops
        // afterwards so that a line printed here would be noticed.
        queue.reset();
        streams.stop();
        QCOMPARE(streams.err(), QByteArray());
    }
    QCOMPARE(readFile(partialFolder + "/" + digest + ".part"), body.left(4000));
    // The recorded length must equal the size of the .part file, here 4000, along with the URL and
    // validator the next run compares.
    QCOMPARE(readFile(partialFolder + "/" + digest + ".state"),
             "url " + url.toUtf8() + "\nvalidator \"v1\"\nlength 4000\n");
    QVERIFY(!QFile::exists("file.bin"));
}

void tst_PartialDownload::closedWithSeveralInFlight()
{
    // The player closes the window while three files arrive side by side:
    // each one's bytes stay, and the next run asks each for its rest only.
    QList<QByteArray> bodies;
    QStringList urls;
    QHash<QString, QByteArray> digests;
    for (int i = 0; i < 3; ++i) {
        // Sizes, cut points and validators differ per file (10000, 11000 and 12000 bytes, stopped
        // at 4000, 4500 and 5000), so state mixed up between transfers would show.
        bodies << patternedBody(10000 + i * 1000);
        Response stalling = rangedResponse(bodies.last(), "\"v" + QByteArray::number(i) + "\"");
        stalling.fault = Fault::Stall;
        stalling.faultAtByte = 4000 + i * 500;
        const QByteArray path = "/file" + QByteArray::number(i) + ".bin";
        server->route(path, stalling);
        urls << server->url(path);
        digests.insert(urls.last(), sha256Hex(bodies.last()));
    }
    auto partOf = [&](int i) { return partialFolder + "/" + digests.value(urls[i]) + ".part"; };
    {
        auto queue = std::make_unique<DownloadManager>();
        queue->setExpectedDigests(digests);
        StreamCapture streams;
        queue->enqueueUrls(urls);
        for (int i = 0; i < 3; ++i)
            QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(partOf(i)).size(), qint64(4000 + i * 500), transferTimeoutMs);
        queue.reset();
        streams.stop();
        QCOMPARE(streams.err(), QByteArray());
        // As one at a time: the first file was on its way.
        QCOMPARE(streams.out(), "Downloading " + urls[0].toUtf8() + "...\n");
    }
    for (int i = 0; i < 3; ++i) {
        QVERIFY(QFile::exists(partialFolder + "/" + digests.value(urls[i]) + ".state"));
        server->route("/file" + QByteArray::number(i) + ".bin",
                      rangedResponse(bodies[i], "\"v" + QByteArray::number(i) + "\""));
    }
    // Drops the interrupted run's requests, so the ranges read below are the next run's alone.
    server->forgetRequests();
    DownloadManager queue;
    queue.setExpectedDigests(digests);
    QCOMPARE(errorsOfRun(queue, urls), QByteArray());
    QByteArrayList ranges = server->requestedRanges();
    // Transfers running side by side reach the server in no fixed order. Sorting as text is enough
    // because the three offsets have four digits each.
    std::sort(ranges.begin(), ranges.end());
    QCOMPARE(ranges, (QByteArrayList{"bytes=4000-", "bytes=4500-", "bytes=5000-"}));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(readFile("file" + QString::number(i) + ".bin"), bodies[i]);
    // The last partial used up takes the folder with it.
    QVERIFY(!QFileInfo::exists(partialFolder));
}

// A partial stays only while its digest is still to be fetched, and its record only while it names
// the URL listed for that digest.
void tst_PartialDownload::stalePartialsRemoved()
{
    const QString listedUrl = "http://h/data/a.pak";
    const QByteArray listed = sha256Hex("a, as listed now");
    const QByteArray older = sha256Hex("a, as listed before");
    plantPartial(listed, "a, as", listedUrl, "\"v1\"");
    // Another URL's record under a listed digest: no longer its file.
    const QByteArray movedDigest = sha256Hex("b");
    plantPartial(movedDigest, "b", "http://h/data/moved.pak", "\"v1\"");
    plantPartial(older, "a, as", listedUrl, "\"v0\"");
    writeFile(partialFolder + "/notes.txt", "someone's");
    writeFile(partialFolder + "/" + listed + ".state.0badc0de.tarnwick-part", "url");
    // The upper-case digest must still match the lower-case file names, or a good partial would be
    // thrown away.
    const QHash<QString, QByteArray> toFetch{{listedUrl, listed.toUpper()}, {"http://h/b.pak", movedDigest}};

    PartialDownload::removeStale(toFetch);
    // For the moved digest only the record goes. Its bytes stay, but without a record they are not
    // resumed. The older digest's pair, the note and the leftover temporary file are all removed.
    QStringList left{listed + ".part", listed + ".state", movedDigest + ".part"};
    left.sort();
    QCOMPARE(QDir(partialFolder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                                           QDir::Name),
             left);
    // Nothing left to fetch: the folder goes too.
    PartialDownload::removeStale({});
    QVERIFY(!QFileInfo::exists(partialFolder));
    // Nor is a missing folder made.
    PartialDownload::removeStale(toFetch);
    QVERIFY(!QFileInfo::exists(partialFolder));
}

void tst_PartialDownload::unusablePartialFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a file") << "file" << "tarnwick-partial is not a folder";
#ifndef Q_OS_WIN
    // Left out on Windows, where QFile::link makes a shortcut file instead of a symbolic link.
    QTest::newRow("a link to a folder elsewhere") << "link" << "tarnwick-partial is a link or reparse point";
#endif
}

void tst_PartialDownload::unusablePartialFolder()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    // The link's target, which lets the end of the test show that nothing was written through the
    // link.
    const QString outside = QDir(installation->rootPath()).filePath("outside");
    QVERIFY(QDir().mkpath(outside));
    if (kind == "file")
        writeFile(partialFolder, "not a folder");
    else
        QVERIFY(QFile::link(outside, partialFolder));
    const QByteArray body = patternedBody(10000);
    Response droppedOnce = rangedResponse(body);
    droppedOnce.fault = Fault::DropMidBody;
    // A single drop would be resumed and succeed if the folder were usable, so the failure line
    // expected below proves that no resume was tried.
    droppedOnce.faultedRequests = 1;
    server->route("/file.bin", droppedOnce);
    server->route("/next.bin", Response::ok("next"));
    const QString url = server->url("/file.bin");
    const QString nextUrl = server->url("/next.bin");

    // Without the folder the queue works as without resume: the drop is a
    // failure, the next file still arrives, the line comes once.
    DownloadManager queue;
    queue.setExpectedDigests({{url, sha256Hex(body)}, {nextUrl, sha256Hex("next")}});
    QSignalSpy finished(&queue, &DownloadQueue::finished);
    StreamCapture streams;
    queue.enqueueUrls({url, nextUrl});
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);
    streams.stop();
    // The reason comes first and once for the run, then the first file's failure; the second file
    // adds nothing.
    QCOMPARE(QString::fromLocal8Bit(streams.err()),
             "Partial downloads are not kept: " + reason + "\nFailed: Connection closed\n");
    QVERIFY(!QFile::exists("file.bin"));
    QCOMPARE(readFile("next.bin"), QByteArray("next"));
    QVERIFY(entriesBelow(outside).isEmpty());
    PartialDownload::removeStale({});
    // The clean-up must leave the obstacle in place, even with nothing to fetch. exists() follows
    // a link to its target, so isSymLink() also covers a link whose target is gone.
    QVERIFY(QFileInfo(partialFolder).exists() || QFileInfo(partialFolder).isSymLink());
}

// The queue needs an event loop but no window, so a core application is enough.
QTEST_GUILESS_MAIN(tst_PartialDownload)
#include "tst_PartialDownload.moc"
