// Both download queues against the tests' own loopback HTTP server: what ends
// up on disk, the lines on the standard streams, and the signals the window
// relies on.
#include "core/DownloadFile.h"
#include "core/DownloadManager.h"
#include "support/StreamCapture.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>

using Response = TestHttpServer::Response;
using Framing = TestHttpServer::Framing;
using Fault = TestHttpServer::Fault;

Q_DECLARE_METATYPE(TestHttpServer::Response)
Q_DECLARE_METATYPE(const QMetaObject*)

namespace {

// The order of the queue's signals as one list of words. Progress reports of
// a transfer vary in number and are left out; the end-of-queue report (empty
// speed text) is kept.
void recordSignals(DownloadQueue* queue, QStringList* log)
{
    QObject::connect(queue, &DownloadQueue::updateProgressLabel, queue,
                     [log](const QString& name) { log->append("label:" + name); });
    QObject::connect(queue, &DownloadQueue::updateProgress, queue,
                     [log](qint64 received, qint64 total, const QString& speed) {
                         if (speed.isEmpty())
                             log->append(QStringLiteral("progress:%1/%2").arg(received).arg(total));
                     });
    QObject::connect(queue, &DownloadQueue::finished, queue, [log] { log->append("finished"); });
    if (auto manager = qobject_cast<DownloadManager*>(queue)) {
        QObject::connect(manager, &DownloadManager::updateTotalProgress, manager,
                         [log](int count) { log->append("total:" + QString::number(count)); });
        QObject::connect(manager, &DownloadManager::activateStartButton, manager,
                         [log] { log->append("activate"); });
    }
}

std::unique_ptr<DownloadQueue> makeQueue(bool manager)
{
    if (manager)
        return std::make_unique<DownloadManager>();
    return std::make_unique<DownloadFile>();
}

const QStringList endOfManagerQueue{"finished", "label:Finished", "progress:100/100", "activate"};

QByteArray fileContents(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& name, const QByteArray& contents)
{
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

QByteArray patternedBody(int size)
{
    QByteArray body(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        body[i] = static_cast<char>('a' + i % 23);
    return body;
}

// Lowers the file size limit of this process for one test; writes beyond it
// then fail with EFBIG instead of killing the process.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved;
        lowered.rlim_cur = bytes;
        applied = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }
    bool ok() const { return applied; }

private:
    rlimit saved{};
    void (*previousHandler)(int) = nullptr;
    bool applied = false;
};

constexpr int transferTimeoutMs = 20000;

} // namespace

class tst_DownloadQueues : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void localFileNameOfUrl_data();
    void localFileNameOfUrl();
    void speedTextOfRate_data();
    void speedTextOfRate();
    void signalsInMetaObjectOrder_data();
    void signalsInMetaObjectOrder();

    void transferOutcome_data();
    void transferOutcome();
    void threeUrlsInOrder_data();
    void threeUrlsInOrder();
    void emptyListOnlyFinishes_data();
    void emptyListOnlyFinishes();
    void unusableNameSkippedAtOnce_data();
    void unusableNameSkippedAtOnce();
    void longRunOfUnopenableNames();
    void failedWriteIsAFailure();
    void stalledTransferHoldsTheQueue();

private:
    std::unique_ptr<QTemporaryDir> installation;
    QString previousDir;
    std::unique_ptr<TestHttpServer> server;
};

void tst_DownloadQueues::init()
{
    // The queues write below the current directory, as in the installation.
    installation = std::make_unique<QTemporaryDir>();
    QVERIFY(installation->isValid());
    QVERIFY(QDir(installation->path()).mkdir("install"));
    previousDir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(installation->filePath("install")));
    server = std::make_unique<TestHttpServer>();
    QVERIFY(server->listen());
}

void tst_DownloadQueues::cleanup()
{
    server.reset();
    QDir::setCurrent(previousDir);
    installation.reset();
}

void tst_DownloadQueues::localFileNameOfUrl_data()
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

void tst_DownloadQueues::localFileNameOfUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QCOMPARE(localFileName(QUrl::fromEncoded(url.toUtf8(), QUrl::TolerantMode)), name);
}

void tst_DownloadQueues::speedTextOfRate_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("milliseconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing yet") << qint64(0) << qint64(500) << "0.0 bytes/sec";
    QTest::newRow("fraction of a byte") << qint64(1) << qint64(3000) << "0.3 bytes/sec";
    QTest::newRow("just below 1 kB/s") << qint64(1023) << qint64(1000) << "1023.0 bytes/sec";
    QTest::newRow("exactly 1024 is kB/s") << qint64(1024) << qint64(1000) << "1.0 kB/s";
    QTest::newRow("kB/s") << qint64(1500) << qint64(1000) << "1.5 kB/s";
    QTest::newRow("exactly 1 MiB is MB/s") << qint64(1048576) << qint64(1000) << "1.0 MB/s";
    QTest::newRow("MB/s") << qint64(10485760) << qint64(4000) << "2.5 MB/s";
    QTest::newRow("whole number keeps its digits") << qint64(1000) << qint64(1000) << "1000.0 bytes/sec";
    QTest::newRow("zero time, zero bytes") << qint64(0) << qint64(0) << "0.0 bytes/sec";
    QTest::newRow("zero time counts as 1 ms") << qint64(2097152) << qint64(0) << "2000.0 MB/s";
}

void tst_DownloadQueues::speedTextOfRate()
{
    QFETCH(qint64, bytes);
    QFETCH(qint64, milliseconds);
    QFETCH(QString, text);
    QCOMPARE(speedText(bytes, milliseconds), text);
}

void tst_DownloadQueues::signalsInMetaObjectOrder_data()
{
    // The window connects with the string-based form, so names, argument
    // types and order are the interface.
    QTest::addColumn<const QMetaObject*>("metaObject");
    QTest::addColumn<QStringList>("signalList");
    // moc records qint64 by the type it stands for.
    const QStringList listQueue{"finished()", "updateProgress(qlonglong,qlonglong,QString)",
                                "updateProgressLabel(QString)"};
    QTest::newRow("DownloadFile") << &DownloadFile::staticMetaObject << listQueue;
    QTest::newRow("DownloadManager") << &DownloadManager::staticMetaObject
                                     << listQueue + QStringList{"activateStartButton()", "updateTotalProgress(int)"};
}

void tst_DownloadQueues::signalsInMetaObjectOrder()
{
    QFETCH(const QMetaObject*, metaObject);
    QFETCH(QStringList, signalList);
    QStringList found;
    QStringList privateSlots;
    for (int i = QObject::staticMetaObject.methodCount(); i < metaObject->methodCount(); ++i) {
        const QMetaMethod method = metaObject->method(i);
        if (method.methodType() == QMetaMethod::Signal)
            found.append(QString::fromLatin1(method.methodSignature()));
        else if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Private)
            privateSlots.append(QString::fromLatin1(method.methodSignature()));
    }
    QCOMPARE(found, signalList);
    QCOMPARE(privateSlots, (QStringList{"startNextDownload()", "downloadProgress(qlonglong,qlonglong)",
                                        "downloadFinished()", "downloadReadyRead()"}));
}

void tst_DownloadQueues::transferOutcome_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<bool>("refused");     // the URL names a port without a listener
    QTest::addColumn<bool>("counted");     // a success: "Succeeded.", kept file, count 1
    QTest::addColumn<QByteArray>("kept");  // the file's contents afterwards, when counted
    QTest::addColumn<QString>("errText");  // "{url}" and "{origin}" stand for the request's

    const QByteArray big = patternedBody(300000);
    QTest::newRow("200 with length") << Response::ok("hello") << false << true << QByteArray("hello") << "";
    QTest::newRow("200 without length") << Response::ok(big, Framing::CloseDelimited) << false << true << big << "";
    QTest::newRow("200 chunked") << Response::ok(big, Framing::Chunked) << false << true << big << "";
    QTest::newRow("304 is a success") << Response::withStatus(304) << false << true << QByteArray() << "";
    QTest::newRow("404") << Response::withStatus(404, "gone") << false << false << QByteArray()
                         << "Failed: Error transferring {url} - server replied: Not Found\n";
    QTest::newRow("500") << Response::withStatus(500, "oops") << false << false << QByteArray()
                         << "Failed: Error transferring {url} - server replied: Internal Server Error\n";
    QTest::newRow("301 absolute") << Response::redirect(301, "http://mirror.example/x.bin") << false << false
                                  << QByteArray()
                                  << "Request: {url} was redirected with code: 301\n"
                                     "Redirected to: http://mirror.example/x.bin\n";
    QTest::newRow("302 relative to the root") << Response::redirect(302, "/moved/file.txt") << false << false
                                              << QByteArray()
                                              << "Request: {url} was redirected with code: 302\n"
                                                 "Redirected to: {origin}/moved/file.txt\n";
    QTest::newRow("307 relative to the folder") << Response::redirect(307, "other.txt") << false << false
                                                << QByteArray()
                                                << "Request: {url} was redirected with code: 307\n"
                                                   "Redirected to: {origin}/other.txt\n";
    QTest::newRow("302 without Location") << Response::redirect(302, {}) << false << false << QByteArray()
                                          << "Request: {url} was redirected with code: 302\n";
    QTest::newRow("dropped mid-body") << Response::faulty(Fault::DropMidBody, big) << false << false
                                      << QByteArray() << "Failed: Connection closed\n";
    QTest::newRow("connection refused") << Response() << true << false << QByteArray()
                                        << "Failed: Connection refused\n";
}

void tst_DownloadQueues::transferOutcome()
{
    QFETCH(Response, response);
    QFETCH(bool, refused);
    QFETCH(bool, counted);
    QFETCH(QByteArray, kept);
    QFETCH(QString, errText);

    server->route("/file.txt", response);
    const QString origin = refused ? QStringLiteral("http://127.0.0.1:%1").arg(TestHttpServer::refusingPort())
                                   : server->url(QString());
    const QString url = origin + "/file.txt";
    // An older copy is there: a failure must not leave it (it is truncated
    // when the transfer begins), a success replaces it.
    writeFile("file.txt", "an older copy");

    DownloadManager queue;
    QStringList log;
    recordSignals(&queue, &log);
    QSignalSpy progress(&queue, &DownloadQueue::updateProgress);
    QSignalSpy finished(&queue, &DownloadQueue::finished);
    StreamCapture streams;
    queue.enqueueUrls({url});
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);
    streams.stop();

    QCOMPARE(QString::fromLocal8Bit(streams.out()),
             "Downloading " + url + "...\n" + (counted ? "Succeeded.\n" : ""));
    QCOMPARE(QString::fromLocal8Bit(streams.err()),
             QString(errText).replace("{url}", url).replace("{origin}", origin));
    QCOMPARE(QFile::exists("file.txt"), counted);
    if (counted)
        QCOMPARE(fileContents("file.txt"), kept);

    QStringList expectedLog{"label:file.txt"};
    if (counted)
        expectedLog << "total:1";
    QCOMPARE(log, expectedLog + endOfManagerQueue);

    if (counted && !kept.isEmpty()) {
        // The last report before the end of the queue has the whole body.
        const QList<QVariant> last = progress.at(progress.count() - 2);
        QCOMPARE(last.at(0).toLongLong(), qint64(kept.size()));
        QVERIFY2(QRegularExpression(R"(^\d+\.\d (bytes/sec|kB/s|MB/s)$)").match(last.at(2).toString()).hasMatch(),
                 qPrintable(last.at(2).toString()));
    }
}

void tst_DownloadQueues::threeUrlsInOrder_data()
{
    QTest::addColumn<bool>("manager");
    QTest::newRow("list queue") << false;
    QTest::newRow("game file queue") << true;
}

void tst_DownloadQueues::threeUrlsInOrder()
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
    QCOMPARE(server->requestedTargets(), (QByteArrayList{"/patchlist.txt", "/folders.txt", "/exceptions.txt"}));
    // Each line is flushed at once, so the two streams interleave in order.
    QCOMPARE(QString::fromLocal8Bit(streams.out()),
             "Downloading " + urls[0] + "...\nSucceeded.\n"
             "Downloading " + urls[1] + "...\nFailed: Error transferring " + urls[1]
                 + " - server replied: Not Found\n"
             "Downloading " + urls[2] + "...\nSucceeded.\n");
    QCOMPARE(fileContents("patchlist.txt"), QByteArray("list"));
    QVERIFY(!QFile::exists("folders.txt"));
    QCOMPARE(fileContents("exceptions.txt"), QByteArray("exceptions"));

    if (manager) {
        QCOMPARE(log, (QStringList{"label:patchlist.txt", "total:1", "label:folders.txt", "label:exceptions.txt",
                                   "total:2"} + endOfManagerQueue));
    } else {
        QCOMPARE(log, (QStringList{"label:patchlist.txt", "label:folders.txt", "label:exceptions.txt", "finished"}));
    }
}

void tst_DownloadQueues::emptyListOnlyFinishes_data()
{
    threeUrlsInOrder_data();
}

void tst_DownloadQueues::emptyListOnlyFinishes()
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

void tst_DownloadQueues::unusableNameSkippedAtOnce_data()
{
    QTest::addColumn<QString>("path");     // URL path, as encoded in the URL
    QTest::addColumn<QString>("name");     // the local name it gives
    QTest::addColumn<QString>("shownUrl"); // the URL as the line prints it
    QTest::addColumn<QString>("reason");

    const QString leaves = QStringLiteral("The name leaves the installation folder");
    QTest::newRow("folder missing") << "/missing/x.txt" << "missing/x.txt" << "/missing/x.txt"
                                    << "No such file or directory";
    QTest::newRow("parent segment") << "/../escape.txt" << "../escape.txt" << "/../escape.txt" << leaves;
    QTest::newRow("escaped parent segments") << "/a/%2e%2E/%2E%2e/escape.txt" << "a/../../escape.txt"
                                             << "/a/../../escape.txt" << leaves;
    QTest::newRow("escaped slash") << "/..%2Fescape.txt" << "../escape.txt" << "/..%2Fescape.txt" << leaves;
    QTest::newRow("absolute") << "//escape.txt" << "/escape.txt" << "//escape.txt" << leaves;
    QTest::newRow("backslash") << "/..%5Cescape.txt" << "..\\escape.txt" << "/..%5Cescape.txt" << leaves;
    QTest::newRow("drive letter") << "/C:/escape.txt" << "C:/escape.txt" << "/C:/escape.txt" << leaves;
}

void tst_DownloadQueues::unusableNameSkippedAtOnce()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, shownUrl);
    QFETCH(QString, reason);
    server->route("/good.txt", Response::ok("good"));

    DownloadManager queue;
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
    QVERIFY(!QFile::exists(installation->filePath("escape.txt")));
    QVERIFY(!QFile::exists("/escape.txt"));
}

void tst_DownloadQueues::longRunOfUnopenableNames()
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
    QCOMPARE(fileContents("good.txt"), QByteArray("good"));
}

void tst_DownloadQueues::failedWriteIsAFailure()
{
    // A full disk or a file size limit: the file must not be taken for a
    // complete download.
    const QByteArray big = patternedBody(256 * 1024);
    server->route("/big.bin", Response::ok(big));
    server->route("/small.txt", Response::ok("small"));
    const QString bigUrl = server->url("/big.bin");
    const QString smallUrl = server->url("/small.txt");

    DownloadManager queue;
    QStringList log;
    recordSignals(&queue, &log);
    QSignalSpy finished(&queue, &DownloadQueue::finished);
    {
        StreamCapture streams;
        FileSizeLimit limit(64 * 1024);
        QVERIFY(limit.ok());
        queue.enqueueUrls({bigUrl, smallUrl});
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);
        streams.stop();

        QCOMPARE(QString::fromLocal8Bit(streams.err()), QStringLiteral("Failed: File too large\n"));
        QCOMPARE(QString::fromLocal8Bit(streams.out()),
                 "Downloading " + bigUrl + "...\nDownloading " + smallUrl + "...\nSucceeded.\n");
    }
    QVERIFY(!QFile::exists("big.bin"));
    QCOMPARE(fileContents("small.txt"), QByteArray("small"));
    QCOMPARE(log, (QStringList{"label:big.bin", "label:small.txt", "total:1"} + endOfManagerQueue));
}

void tst_DownloadQueues::stalledTransferHoldsTheQueue()
{
    // No time-out of the queue's own: a server that never completes holds it,
    // and the next URL is not requested meanwhile.
    server->route("/slow.bin", Response::faulty(Fault::Stall, patternedBody(4096)));
    server->route("/next.txt", Response::ok("next"));

    auto queue = std::make_unique<DownloadFile>();
    QSignalSpy finished(queue.get(), &DownloadQueue::finished);
    StreamCapture streams;
    queue->enqueueUrls({server->url("/slow.bin"), server->url("/next.txt")});
    // What has arrived is on disk already, not held back until the end.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo("slow.bin").size(), qint64(2048), transferTimeoutMs);
    QTest::qWait(1500);
    streams.stop();

    QCOMPARE(finished.count(), 0);
    QCOMPARE(server->requestedTargets(), QByteArrayList{"/slow.bin"});
    QCOMPARE(streams.err(), QByteArray());
    // Going away with the transfer in flight must neither crash nor call into
    // the destroyed queue.
    queue.reset();
    QTest::qWait(50);
}

QTEST_GUILESS_MAIN(tst_DownloadQueues)
#include "tst_DownloadQueues.moc"
