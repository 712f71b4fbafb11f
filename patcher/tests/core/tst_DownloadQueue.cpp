// The queue behind both download queues (core/DownloadQueue.cpp) against the
// tests' own loopback HTTP server: the local name of a URL, the signals the
// window relies on and their order, the lines on the standard streams in list
// order however many transfers run side by side, names it cannot write, the
// sums for the total bar, and one digest fetched once.
#include "core/DownloadFile.h"
#include "core/DownloadManager.h"
#include "core/DownloadQueue.h"
#include "support/DownloadSuite.h"
#include "support/FolderListing.h"
#include "support/PatternedBody.h"
#include "support/QueueRun.h"
#include "support/QueueSignalLog.h"
#include "support/RangedResponse.h"
#include "support/StreamCapture.h"
#include "support/TestFiles.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <limits>
#include <memory>

using Response = TestHttpServer::Response;
using Framing = TestHttpServer::Framing;
using Fault = TestHttpServer::Fault;

Q_DECLARE_METATYPE(const QMetaObject*)

class tst_DownloadQueue : public DownloadSuite
{
    Q_OBJECT

private slots:
    void localFileNameOfUrl_data();
    void localFileNameOfUrl();
    void signalsInMetaObjectOrder_data();
    void signalsInMetaObjectOrder();
    void threeUrlsInOrder_data();
    void threeUrlsInOrder();
    void emptyListOnlyFinishes_data();
    void emptyListOnlyFinishes();
    void unusableNameSkippedAtOnce_data();
    void unusableNameSkippedAtOnce();
    void longRunOfUnopenableNames();
    void listedSizesPastTheLargestCount();
    void sameOutcomeSideBySide();
    void brokenConnectionSparesTheOthers();
    void reportOrderWhenALaterFileFinishesFirst();
    void oneDigestFetchedOnce_data();
    void oneDigestFetchedOnce();
};

void tst_DownloadQueue::localFileNameOfUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::newRow("list at the root") << "http://h/patchlist.txt" << "patchlist.txt";
    QTest::newRow("folders kept") << "http://h/data/maps/a.pak" << "data/maps/a.pak";
    QTest::newRow("escaped blank") << "http://h/my%20file.txt" << "my file.txt";
    QTest::newRow("escaped UTF-8") << "http://h/caf%C3%A9.txt" << QString::fromUtf8("café.txt");
    QTest::newRow("query ignored") << "http://h/a.txt?x=1" << "a.txt";
    QTest::newRow("root path") << "http://h/" << "download";
    QTest::newRow("no path") << "http://h" << "download";
}

void tst_DownloadQueue::localFileNameOfUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QCOMPARE(localFileName(QUrl::fromEncoded(url.toUtf8(), QUrl::TolerantMode)), name);
}

void tst_DownloadQueue::signalsInMetaObjectOrder_data()
{
    // The queues' signals, with their names, argument types and order, are
    // the interface the run and the window's observers are written against:
    // a change here is a change of that interface, not a detail.
    QTest::addColumn<const QMetaObject*>("metaObject");
    QTest::addColumn<QStringList>("signalList");
    // moc records qint64 by the type it stands for.
    const QStringList listQueue{"finished()", "updateProgress(qlonglong,qlonglong,QString)",
                                "updateProgressLabel(QString)"};
    QTest::newRow("DownloadFile") << &DownloadFile::staticMetaObject << listQueue;
    QTest::newRow("DownloadManager") << &DownloadManager::staticMetaObject
                                     << listQueue + QStringList{"activateStartButton()", "updateTotalProgress(int)",
                                                                "updateTotalBytes(qlonglong,qlonglong)"};
}

void tst_DownloadQueue::signalsInMetaObjectOrder()
{
    QFETCH(const QMetaObject*, metaObject);
    QFETCH(QStringList, signalList);
    QStringList found;
    for (int i = QObject::staticMetaObject.methodCount(); i < metaObject->methodCount(); ++i) {
        const QMetaMethod method = metaObject->method(i);
        if (method.methodType() == QMetaMethod::Signal)
            found.append(QString::fromLatin1(method.methodSignature()));
    }
    QCOMPARE(found, signalList);
}

void tst_DownloadQueue::threeUrlsInOrder_data()
{
    QTest::addColumn<bool>("manager");
    QTest::newRow("list queue") << false;
    QTest::newRow("game file queue") << true;
}

void tst_DownloadQueue::threeUrlsInOrder()
{
    QFETCH(bool, manager);
    server->route("/patchlist.txt", Response::ok("list"));
    server->route("/folders.txt", Response::withStatus(404));
    server->route("/exceptions.txt", Response::ok("exceptions"));
    const QStringList names{"patchlist.txt", "folders.txt", "exceptions.txt"};
    QStringList urls;
    for (const QString& name : names)
        urls << server->url("/" + name);

    const std::unique_ptr<DownloadQueue> queue = makeQueue(manager);
    queue->setExpectedDigests({{urls[0], sha256Hex("list")},
                               {urls[1], sha256Hex("not found")},
                               {urls[2], sha256Hex("exceptions")}});
    QStringList log;
    recordSignals(queue.get(), &log);
    QSignalSpy finished(queue.get(), &DownloadQueue::finished);
    StreamCapture streams(StreamCapture::Mode::Combined);
    queue->enqueueUrls(urls);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);
    // Nothing more arrives once the queue has run empty.
    QTest::qWait(50);
    streams.stop();

    QCOMPARE(finished.count(), 1);
    // Each URL is asked for once; side by side, the requests may reach the
    // server in another order than they were sent.
    QByteArrayList requested = server->requestedTargets();
    std::sort(requested.begin(), requested.end());
    QCOMPARE(requested, (QByteArrayList{"/exceptions.txt", "/folders.txt", "/patchlist.txt"}));
    // Each line is flushed at once, so the two streams interleave in order.
    QCOMPARE(QString::fromLocal8Bit(streams.out()),
             "Downloading " + urls[0] + "...\nSucceeded.\n"
             "Downloading " + urls[1] + "...\nFailed: Error transferring " + urls[1]
                 + " - server replied: Not Found\n"
             "Downloading " + urls[2] + "...\nSucceeded.\n");
    QCOMPARE(readFile("patchlist.txt"), QByteArray("list"));
    QVERIFY(!QFile::exists("folders.txt"));
    QCOMPARE(readFile("exceptions.txt"), QByteArray("exceptions"));
    QVERIFY(!queue->everyTransferSucceeded());

    if (manager) {
        QCOMPARE(log, (QStringList{"label:patchlist.txt", "total:1", "label:folders.txt", "label:exceptions.txt",
                                   "total:2"} + endOfManagerQueue));
    } else {
        QCOMPARE(log, (QStringList{"label:patchlist.txt", "label:folders.txt", "label:exceptions.txt", "finished"}));
    }
}

void tst_DownloadQueue::emptyListOnlyFinishes_data()
{
    threeUrlsInOrder_data();
}

void tst_DownloadQueue::emptyListOnlyFinishes()
{
    QFETCH(bool, manager);
    const std::unique_ptr<DownloadQueue> queue = makeQueue(manager);
    QStringList log;
    recordSignals(queue.get(), &log);
    queue->enqueueUrls({});
    // Deferred to the event loop, so a caller connecting after the call sees it.
    QVERIFY(log.isEmpty());
    QTest::qWait(50);
    QCOMPARE(log, QStringList{"finished"});
    QVERIFY(server->requestedTargets().isEmpty());
}

void tst_DownloadQueue::unusableNameSkippedAtOnce_data()
{
    QTest::addColumn<QString>("path");     // URL path, as encoded in the URL
    QTest::addColumn<QString>("name");     // the local name it gives
    QTest::addColumn<QString>("shownUrl"); // the URL as the line prints it
    QTest::addColumn<QString>("reason");

    const QString leaves = QStringLiteral("The name leaves the installation folder");
    // The system's own words for the missing folder.
#ifdef Q_OS_WIN
    const QString noFolder = QStringLiteral("Path not found.");
    // Windows takes "\\" for a separator: the name is shown with "/".
    const QString backslashName = QStringLiteral("../escape.txt");
#else
    const QString noFolder = QStringLiteral("No such file or directory");
    const QString backslashName = QStringLiteral("..\\escape.txt");
#endif
    QTest::newRow("folder missing") << "/missing/x.txt" << "missing/x.txt" << "/missing/x.txt" << noFolder;
    QTest::newRow("parent segment") << "/../escape.txt" << "../escape.txt" << "/../escape.txt" << leaves;
    QTest::newRow("escaped parent segments") << "/a/%2e%2E/%2E%2e/escape.txt" << "a/../../escape.txt"
                                             << "/a/../../escape.txt" << leaves;
    QTest::newRow("escaped slash") << "/..%2Fescape.txt" << "../escape.txt" << "/..%2Fescape.txt" << leaves;
    QTest::newRow("absolute") << "//escape.txt" << "/escape.txt" << "//escape.txt" << leaves;
    QTest::newRow("backslash") << "/..%5Cescape.txt" << backslashName << "/..%5Cescape.txt" << leaves;
    QTest::newRow("drive letter") << "/C:/escape.txt" << "C:/escape.txt" << "/C:/escape.txt" << leaves;
}

void tst_DownloadQueue::unusableNameSkippedAtOnce()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, shownUrl);
    QFETCH(QString, reason);
    server->route("/good.txt", Response::ok("good"));

    DownloadManager queue;
    queue.setExpectedDigests({{server->url(path), sha256Hex("x")}, {server->url("/good.txt"), sha256Hex("good")}});
    QStringList log;
    recordSignals(&queue, &log);
    // A timer posted when the unusable name is announced fires only once
    // control is back in the event loop: the next URL must start before that.
    connect(&queue, &DownloadQueue::updateProgressLabel, this, [&log, name](const QString& label) {
        if (label == name)
            QTimer::singleShot(0, [&log] { log.append("event loop"); });
    });
    QSignalSpy finished(&queue, &DownloadQueue::finished);
    StreamCapture streams;
    queue.enqueueUrls({server->url(path), server->url("/good.txt")});
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);
    streams.stop();

    QCOMPARE(QString::fromLocal8Bit(streams.err()),
             QStringLiteral("Problem opening save file '%1' for download '%2': %3\n")
                 .arg(name, server->url(shownUrl), reason));
    QCOMPARE(QString::fromLocal8Bit(streams.out()),
             "Downloading " + server->url("/good.txt") + "...\nSucceeded.\n");
    QCOMPARE(server->requestedTargets(), QByteArrayList{"/good.txt"});
    QCOMPARE(log, (QStringList{"label:" + name, "label:good.txt", "event loop", "total:1"} + endOfManagerQueue));
    QVERIFY(!QFile::exists(QDir(installation->rootPath()).filePath("escape.txt")));
    QVERIFY(!QFile::exists("/escape.txt"));
}

void tst_DownloadQueue::longRunOfUnopenableNames()
{
    // Each skipped name starts the next in the same call; done by recursion,
    // this many would overflow the stack.
    constexpr int unopenable = 100000;
    server->route("/good.txt", Response::ok("good"));
    QStringList urls;
    urls.reserve(unopenable + 1);
    for (int i = 0; i < unopenable; ++i)
        urls << server->url(QStringLiteral("/missing/f%1").arg(i));
    urls << server->url("/good.txt");

    DownloadFile queue;
    QSignalSpy finished(&queue, &DownloadQueue::finished);
    QSignalSpy labels(&queue, &DownloadQueue::updateProgressLabel);
    StreamCapture streams;
    queue.enqueueUrls(urls);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    streams.stop();

    QCOMPARE(labels.count(), unopenable + 1);
    QCOMPARE(streams.err().count('\n'), unopenable);
    QVERIFY(streams.err().startsWith("Problem opening save file 'missing/f0' for download '"
                                     + server->url("/missing/f0").toLatin1() + "': "));
    QCOMPARE(server->requestedTargets(), QByteArrayList{"/good.txt"});
    QCOMPARE(readFile("good.txt"), QByteArray("good"));
}

// Listed sizes that a server sets at will: the sums for the total bar stop
// at the largest count instead of turning negative.
void tst_DownloadQueue::listedSizesPastTheLargestCount()
{
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    server->route("/a.bin", Response::withStatus(404));
    server->route("/b.bin", Response::withStatus(404));
    const QStringList urls{server->url("/a.bin"), server->url("/b.bin")};
    DownloadManager queue;
    queue.setExpectedDigests({{urls[0], sha256Hex("a")}, {urls[1], sha256Hex("b")}});
    queue.setExpectedSizes({{urls[0], largest}, {urls[1], largest - 1}});
    QList<QPair<qint64, qint64>> totals;
    connect(&queue, &DownloadManager::updateTotalBytes, this,
            [&](qint64 done, qint64 total) { totals.append({done, total}); });
    QVERIFY(errorsOfRun(queue, urls).count("Failed: ") == 2);
    QVERIFY(!totals.isEmpty());
    for (const auto& [done, total] : totals)
        QVERIFY(done >= 0 && done <= total && total == largest);
    QCOMPARE(totals.last().first, largest);
}

void tst_DownloadQueue::sameOutcomeSideBySide()
{
    // Every kind of outcome among files that succeed, run one at a time and
    // six at a time: scripts that read the output must not tell them apart.
    const QByteArray big = patternedBody(200 * 1024);
    Response dropped = rangedResponse(big);
    dropped.fault = Fault::DropMidBody;
    dropped.faultedRequests = 1;
    Response stalled = rangedResponse(patternedBody(8000));
    stalled.fault = Fault::Stall;
    stalled.faultAtByte = 3000;
    struct Case {
        const char* path;
        Response response;
        QByteArray listedBody; // what the list's digest is of
    };
    const QList<Case> cases{
        {"/ok1.txt", Response::ok("one"), "one"},
        {"/gone.txt", Response::withStatus(404, "no"), "gone"},
        {"/ok2.txt", Response::ok("two", Framing::Chunked), "two"},
        {"/cut.bin", dropped, big},
        {"/ok3.txt", Response::ok("three"), "three"},
        {"/stalled.bin", stalled, stalled.body},
        {"/ok4.txt", Response::ok("four"), "four"},
        {"/wrong.txt", Response::ok("not the listed body"), "listed body"},
        {"/ok5.txt", Response::ok("five"), "five"},
        {"/moved.txt", Response::redirect(302, "/elsewhere.txt"), "moved"},
        {"/missing/ok6.txt", Response::ok("six"), "six"},
        {"/ok7.txt", Response::ok("seven"), "seven"},
    };
    QStringList urls;
    QHash<QString, QByteArray> digests;
    for (const Case& c : cases) {
        server->route(c.path, c.response);
        urls << server->url(c.path);
        digests.insert(urls.last(), sha256Hex(c.listedBody));
    }

    struct Run {
        QByteArray out;
        QStringList errLines;
        QStringList log;
        QStringList files;
        QList<QByteArray> contents;
        bool allSucceeded = false;
    };
    auto run = [&](int transfers, Run& result) {
        server->forgetRequests();
        const QFileInfoList left =
            QDir(".").entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : left)
            QVERIFY(entry.isDir() ? QDir(entry.filePath()).removeRecursively() : QFile::remove(entry.filePath()));
        writeFile("gone.txt", "an older copy");
        DownloadManager queue;
        queue.setStallTimeout(stallBoundMs);
        queue.setMaxTransfers(transfers);
        queue.setExpectedDigests(digests);
        recordSignals(&queue, &result.log);
        QSignalSpy finished(&queue, &DownloadQueue::finished);
        StreamCapture streams;
        queue.enqueueUrls(urls);
        QVERIFY(QTest::qWaitFor([&] { return finished.count() == 1; }, transferTimeoutMs));
        streams.stop();
        result.out = streams.out();
        result.errLines = QString::fromLocal8Bit(streams.err()).split('\n', Qt::SkipEmptyParts);
        result.errLines.sort();
        result.files = entriesBelow(".");
        for (const QString& file : result.files)
            result.contents << (QFileInfo(file).isFile() ? readFile(file) : QByteArray());
        result.allSucceeded = queue.everyTransferSucceeded();
    };
    Run one;
    Run six;
    run(1, one);
    if (QTest::currentTestFailed())
        return;
    run(6, six);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(six.out, one.out);
    QVERIFY2(six.errLines == one.errLines,
             qPrintable("six at a time:\n" + six.errLines.join('\n') + "\none at a time:\n" + one.errLines.join('\n')));
    QCOMPARE(six.log, one.log);
    QCOMPARE(six.files, one.files);
    QCOMPARE(six.contents, one.contents);
    QCOMPARE(six.allSucceeded, one.allSucceeded);
    // And the outcome is the one each case asks for.
    QCOMPARE(readFile("cut.bin"), big);
    QCOMPARE(readFile("gone.txt"), QByteArray("an older copy"));
    QVERIFY(!QFile::exists("wrong.txt"));
    QVERIFY(!QFile::exists("moved.txt"));
    QVERIFY(!one.allSucceeded);
    QCOMPARE(one.log.filter("total:").size(), 7);
    QCOMPARE(one.errLines.filter("Failed: ").size(), 3);
    QCOMPARE(one.errLines.filter("Resuming cut.bin").size(), 1);
    QCOMPARE(one.errLines.filter("Problem opening save file 'missing/ok6.txt'").size(), 1);
}

void tst_DownloadQueue::brokenConnectionSparesTheOthers()
{
    // More transfers than Qt opens connections to one server for one
    // network manager (six): the last two would wait inside Qt for a
    // connection. One connection breaks mid-body meanwhile: it is resumed,
    // and the files after it arrive as if it had not broken, each asked for
    // once. (A request also waits inside Qt while its connection is being
    // made, which comes to the same where connecting is slow, as under
    // Wine.)
    const QByteArray big = patternedBody(200 * 1024);
    Response dropped = rangedResponse(big);
    dropped.fault = Fault::DropMidBody;
    dropped.faultedRequests = 1;
    QList<QPair<QByteArray, Response>> routes;
    QList<QByteArray> bodies;
    // Five slow bodies hold their connections while the cut one breaks.
    for (int i = 1; i <= 5; ++i) {
        bodies << patternedBody(1600 + i);
        routes.append({"/slow" + QByteArray::number(i) + ".bin", Response::trickle(bodies.last(), 40)});
    }
    bodies << big;
    routes.append({"/cut.bin", dropped});
    for (int i = 1; i <= 2; ++i) {
        bodies << "waiting " + QByteArray::number(i);
        routes.append({"/waiting" + QByteArray::number(i) + ".txt", Response::ok(bodies.last())});
    }
    QStringList urls;
    QHash<QString, QByteArray> digests;
    QByteArray expectedOut;
    for (int i = 0; i < routes.size(); ++i) {
        server->route(routes[i].first, routes[i].second);
        urls << server->url(QString::fromLatin1(routes[i].first));
        digests.insert(urls.last(), sha256Hex(bodies[i]));
        const QByteArray downloading = "Downloading " + urls.last().toUtf8() + "...\n";
        // The resumed request is named again, as one at a time names it.
        expectedOut += downloading + (routes[i].first == "/cut.bin" ? downloading : QByteArray()) + "Succeeded.\n";
    }

    DownloadManager queue;
    queue.setStallTimeout(stallBoundMs);
    queue.setMaxTransfers(int(urls.size()));
    queue.setExpectedDigests(digests);
    QSignalSpy finished(&queue, &DownloadQueue::finished);
    StreamCapture streams;
    queue.enqueueUrls(urls);
    QVERIFY(QTest::qWaitFor([&] { return finished.count() == 1; }, transferTimeoutMs));
    streams.stop();
    QCOMPARE(QString::fromLocal8Bit(streams.err()),
             QStringLiteral("Resuming cut.bin at byte 102400: Connection closed\n"));
    QCOMPARE(streams.out(), expectedOut);
    for (int i = 0; i < routes.size(); ++i)
        QCOMPARE(readFile(QString::fromLatin1(routes[i].first.mid(1))), bodies[i]);
    QVERIFY(queue.everyTransferSucceeded());
    QByteArrayList expectedTargets;
    for (const auto& route : routes)
        expectedTargets << route.first;
    expectedTargets << "/cut.bin";
    QCOMPARE(TestHttpServer::sortedWithinStages(server->requestedTargets()),
             TestHttpServer::sortedWithinStages(expectedTargets));
}

void tst_DownloadQueue::reportOrderWhenALaterFileFinishesFirst()
{
    const QByteArray slowBody = patternedBody(4096);
    server->route("/slow.bin", Response::trickle(slowBody, 50));
    server->route("/quick.txt", Response::ok("quick"));
    const QString slowUrl = server->url("/slow.bin");
    const QString quickUrl = server->url("/quick.txt");

    DownloadManager queue;
    queue.setExpectedDigests({{slowUrl, sha256Hex(slowBody)}, {quickUrl, sha256Hex("quick")}});
    QStringList log;
    recordSignals(&queue, &log);
    QStringList progressOf;
    connect(&queue, &DownloadQueue::updateProgress, this, [&](qint64, qint64 total, const QString& speed) {
        if (!speed.isEmpty())
            progressOf << QString::number(total);
    });
    queue.setExpectedSizes({{slowUrl, slowBody.size()}, {quickUrl, 5}});
    QSignalSpy totalBytes(&queue, &DownloadManager::updateTotalBytes);
    QSignalSpy finished(&queue, &DownloadQueue::finished);
    StreamCapture streams;
    queue.enqueueUrls({slowUrl, quickUrl});
    // The quick file is in place while the slow one still arrives, and
    // nothing of it is reported yet.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists("quick.txt"), transferTimeoutMs);
    QVERIFY(!QFile::exists("slow.bin"));
    QCOMPARE(log, QStringList{"label:slow.bin"});
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);
    streams.stop();

    QCOMPARE(QString::fromLocal8Bit(streams.out()),
             "Downloading " + slowUrl + "...\nSucceeded.\nDownloading " + quickUrl + "...\nSucceeded.\n");
    QCOMPARE(log, (QStringList{"label:slow.bin", "total:1", "label:quick.txt", "total:2"} + endOfManagerQueue));
    // The file bar followed the first file of the list only; the total bar
    // the bytes of both, never back, up to all of them.
    QVERIFY(!progressOf.isEmpty());
    QVERIFY(!progressOf.contains("5"));
    qint64 previous = 0;
    for (const QList<QVariant>& report : totalBytes) {
        QVERIFY(report.at(0).toLongLong() >= previous);
        QCOMPARE(report.at(1).toLongLong(), qint64(slowBody.size() + 5));
        previous = report.at(0).toLongLong();
    }
    QCOMPARE(previous, qint64(slowBody.size() + 5));
}

void tst_DownloadQueue::oneDigestFetchedOnce_data()
{
    QTest::addColumn<bool>("firstFails");
    QTest::addColumn<int>("transfers");
    QTest::newRow("first in place, one at a time") << false << 1;
    QTest::newRow("first in place, side by side") << false << 6;
    QTest::newRow("first failed, side by side") << true << 6;
}

void tst_DownloadQueue::oneDigestFetchedOnce()
{
    QFETCH(bool, firstFails);
    QFETCH(int, transfers);
    const QByteArray body = patternedBody(50000);
    QVERIFY(QDir().mkpath("maps"));
    server->route("/a.pak", firstFails ? Response::withStatus(404) : Response::ok(body));
    server->route("/maps/b.pak", Response::ok(body));
    server->route("/maps/c.pak", Response::ok(body));
    server->route("/d.txt", Response::ok("d"));
    const QStringList urls{server->url("/a.pak"), server->url("/maps/b.pak"), server->url("/d.txt"),
                           server->url("/maps/c.pak")};
    DownloadManager queue;
    queue.setMaxTransfers(transfers);
    queue.setExpectedDigests({{urls[0], sha256Hex(body)}, {urls[1], sha256Hex(body)}, {urls[2], sha256Hex("d")},
                              {urls[3], sha256Hex(body)}});
    QStringList log;
    recordSignals(&queue, &log);
    QSignalSpy finished(&queue, &DownloadQueue::finished);
    StreamCapture streams;
    queue.enqueueUrls(urls);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);
    streams.stop();

    QByteArrayList requested = server->requestedTargets();
    std::sort(requested.begin(), requested.end());
    QCOMPARE(requested, firstFails ? (QByteArrayList{"/a.pak", "/d.txt", "/maps/b.pak"})
                                   : (QByteArrayList{"/a.pak", "/d.txt"}));
    QCOMPARE(readFile("a.pak"), firstFails ? QByteArray("<absent>") : body);
    QCOMPARE(readFile("maps/b.pak"), body);
    QCOMPARE(readFile("maps/c.pak"), body);
    QByteArray expectedOut;
    for (int i = 0; i < 4; ++i)
        expectedOut += "Downloading " + urls[i].toUtf8() + "...\n" + (firstFails && i == 0 ? "" : "Succeeded.\n");
    QCOMPARE(streams.out(), expectedOut);
    QCOMPARE(log.filter("total:").size(), firstFails ? 3 : 4);
}

QTEST_GUILESS_MAIN(tst_DownloadQueue)
#include "tst_DownloadQueue.moc"
