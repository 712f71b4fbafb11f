// Both download queues against the tests' own loopback HTTP server: what ends
// up on disk, the lines on the standard streams, and the signals the window
// relies on.
#include "core/BodyBound.h"
#include "core/ByteCount.h"
#include "core/DownloadFile.h"
#include "core/DownloadManager.h"
#include "core/PartialDownload.h"
#include "core/ProgressRange.h"
#include "core/RangeDecision.h"
#include "core/ReplacementFile.h"
#include "core/Transfer.h"
#include "lists/PatcherOwnFiles.h"
#include "support/FolderListing.h"
#include "support/StreamCapture.h"
#include "support/TestFiles.h"
#include "support/TestHttpServer.h"
#include "support/WorkingFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <csignal>
#include <memory>
#include <limits>
#ifndef Q_OS_WIN
#include <sys/resource.h>
#include <unistd.h>
#endif

using Response = TestHttpServer::Response;
using Framing = TestHttpServer::Framing;
using Fault = TestHttpServer::Fault;

// addColumn and QFETCH keep their values in the meta-type system, so a type used as a test column
// has to be declared to it. These are the types of the response, use and metaObject columns below.
Q_DECLARE_METATYPE(TestHttpServer::Response)
Q_DECLARE_METATYPE(BodyUse)
Q_DECLARE_METATYPE(const QMetaObject*)

namespace {

// The order of the queue's signals as one list of words. Progress reports of
// a transfer vary in number and are left out; the end-of-queue report (empty
// speed text) is kept.
void recordSignals(DownloadQueue* queue, QStringList* log)
{
    // Queue and lambdas live in one thread, so these connections are direct and the log has the
    // order of emission. The queue is also the context object, so the connections end with it. The
    // log is held by bare pointer and has to stay alive for as long as the queue can emit.
    QObject::connect(queue, &DownloadQueue::updateProgressLabel, queue,
                     [log](const QString& name) { log->append("label:" + name); });
    QObject::connect(queue, &DownloadQueue::updateProgress, queue,
                     [log](qint64 received, qint64 total, const QString& speed) {
                         // A transfer's reports carry a speed text such as "1.5 kB/s" and are
                         // dropped here. The game file queue's closing report has none, so it
                         // becomes the one entry "progress:100/100".
                         if (speed.isEmpty())
                             log->append(QStringLiteral("progress:%1/%2").arg(received).arg(total));
                     });
    QObject::connect(queue, &DownloadQueue::finished, queue, [log] { log->append("finished"); });
    // The cast gives null for a DownloadFile, so the log of a list queue can hold no "total:" or
    // "activate" entry. Tests compare whole logs, so recording these two for a manager shows both
    // that they come and where they come among the others.
    if (auto manager = qobject_cast<DownloadManager*>(queue)) {
        QObject::connect(manager, &DownloadManager::updateTotalProgress, manager,
                         [log](int count) { log->append("total:" + QString::number(count)); });
        QObject::connect(manager, &DownloadManager::activateStartButton, manager,
                         [log] { log->append("activate"); });
    }
}

// Lets one test body run over both queues through their common base: true gives the game file
// queue, false the list queue. Signals that only the manager has are reached by the cast in
// recordSignals.
std::unique_ptr<DownloadQueue> makeQueue(bool manager)
{
    if (manager)
        return std::make_unique<DownloadManager>();
    return std::make_unique<DownloadFile>();
}

// What a game file queue emits once its last file is reported, in this order. "finished" comes
// first, so a test that waits for it and then compares the log relies on the other three following
// before the event loop hands control back to the wait.
const QStringList endOfManagerQueue{"finished", "label:Finished", "progress:100/100", "activate"};

QByteArray patternedBody(int size)
{
    // The letters repeat every 23 bytes, so a piece joined at a wrong offset changes the digest
    // unless the error is a multiple of 23. In the test whose server starts ten bytes early, byte
    // 99990 is 'j' (99990 % 23 = 9) where byte 100000 is 't' (100000 % 23 = 19). The loop writes
    // every byte, so the array may start uninitialized.
    QByteArray body(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        body[i] = static_cast<char>('a' + i % 23);
    return body;
}

#ifndef Q_OS_WIN
// Lowers the file size limit of this process for one test; writes beyond it
// then fail with EFBIG instead of killing the process.
class FileSizeLimit
{
public:
    // The order matters: the old limit is read first so that it can be given back, and SIGXFSZ is
    // ignored before the limit drops, since its default action ends the process at the first write
    // past the limit.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved;
        // Only the soft limit is lowered. The hard one stays as it was, which lets a process
        // without privileges raise the soft limit again in the destructor.
        lowered.rlim_cur = bytes;
        applied = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        // Undone in reverse: the limit is raised before the signal gets its former handler back,
        // so there is no moment with a low limit and the default action together.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }
    // False when the system refused the lower limit. A test has to check it, since without the
    // limit the write it expects to fail would go through.
    bool ok() const { return applied; }

private:
    rlimit saved{};
    void (*previousHandler)(int) = nullptr;
    bool applied = false;
};

#endif

// Built from data and size, so the name needs no terminating zero. The path is relative and means
// the folder below the current directory, which init() makes the installation folder of the
// running test.
const QString partialFolder = QString::fromLatin1(partialDownloadFolderName.data(),
                                                  int(partialDownloadFolderName.size()));

// What an earlier run left of a download: its bytes and, unless the
// validator is empty, the record that lets the next attempt resume it.
void plantPartial(const QByteArray& digestHex, const QByteArray& bytes, const QString& url,
                  const QByteArray& validator)
{
    // Both files are named by the digest of the whole file, not by its URL or local name. The
    // record has three lines, and its length is the number of bytes planted: for five bytes,
    // "length 5". abandonedTransferKept checks that the queue itself writes this same form.
    writeFile(partialFolder + "/" + digestHex + ".part", bytes);
    if (!validator.isEmpty())
        writeFile(partialFolder + "/" + digestHex + ".state",
                  "url " + url.toUtf8() + "\nvalidator " + validator + "\nlength " + QByteArray::number(bytes.size())
                      + "\n");
}

// The bytes of every file below the working folder.
qint64 bytesBelowWorkingFolder()
{
    // Adds up file lengths, not occupied blocks, so a sparse file counts in full. Hidden and
    // system files are included, since the partial downloads and temporary files of a transfer
    // have to count as well.
    qint64 total = 0;
    QDirIterator files(".", QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        total += files.fileInfo().size();
    }
    return total;
}

// A small volume of the test's own: room bytes above the margin are free at
// the start, and every byte added below the working folder since takes from
// them, whatever the real volume holds.
FreeSpaceProbe smallVolume(qint64 room)
{
    // What lies in the folder at this call is the zero point, so files a test plants have to be
    // there before it. With 4 MiB of room and 1 MiB written since, the probe answers the margin
    // plus 3 MiB; once more than 4 MiB are added it answers less than the margin. The values are
    // captured by copy, so the probe outlives this call.
    const qint64 usedAtStart = bytesBelowWorkingFolder();
    return [=] { return freeSpaceMargin + room - (bytesBelowWorkingFolder() - usedAtStart); };
}

Response rangedResponse(const QByteArray& body, const QByteArray& etag = "\"v1\"")
{
    // A server that a transfer can be resumed from: it answers ranges and names a validator. An
    // empty etag leaves the header out, for a test that wants a Last-Modified date in its place.
    Response response = Response::ok(body);
    response.acceptsRanges = true;
    if (!etag.isEmpty())
        response.headers.append(qMakePair(QByteArray("ETag"), etag));
    return response;
}

// An upper limit for a run that hangs. The waits end as soon as their condition holds, so a
// passing test does not pay for it. It has to stay well above the stall bound, as some runs go
// through a stall and then fetch more.
constexpr int transferTimeoutMs = 20000;
// The stall bound the tests set, instead of the queue's 30 seconds.
constexpr int stallBoundMs = 1500;

// One run of a queue over these URLs, to its end; what it wrote to the
// standard error stream.
QByteArray errorsOfRun(DownloadQueue& queue, const QStringList& urls)
{
    // The spy is attached before the URLs go in, so the end of the run cannot be missed. The
    // function returns a value, which rules out the QTRY macros (they return nothing on failure);
    // a timeout therefore gives a text that matches no expected output, and the caller's
    // comparison fails with it in plain sight.
    QSignalSpy finished(&queue, &DownloadQueue::finished);
    StreamCapture streams;
    queue.enqueueUrls(urls);
    if (!QTest::qWaitFor([&] { return finished.count() == 1; }, transferTimeoutMs))
        return "<the queue did not finish>";
    streams.stop();
    return streams.err();
}

// One run of the game file queue over one URL, to its end; what it wrote to
// the standard error stream.
QByteArray runGameFileQueue(const QString& url, const QByteArray& digest)
{
    // The queue lives for this one call. A second call with the same URL therefore stands for the
    // next start of the patcher: nothing is carried over in memory, and a resume can rest only on
    // what lies in the partial downloads folder.
    DownloadManager queue;
    queue.setStallTimeout(stallBoundMs);
    queue.setExpectedDigests({{url, digest}});
    return errorsOfRun(queue, {url});
}

} // namespace

// Qt Test runs the private slots as tests, with the rows of the function of the same name ending
// in _data where there is one. init() and cleanup() go around each row, so no row sees the files,
// the routes or the request log of another.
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
    void stallBound_data();
    void stallBound();
    void linksGetNothingWritten_data();
    void linksGetNothingWritten();
    void linkSwappedInAfterTheLookByName();
    void rangeDecision_data();
    void rangeDecision();
    void boundedBody_data();
    void boundedBody();
    void transfersInFlightShareThePartialCap();
    void twinCopiesKeepTheMargin_data();
    void twinCopiesKeepTheMargin();
    void listedSizesPastTheLargestCount();
    void byteCountForAPlayer_data();
    void byteCountForAPlayer();
    void resumeOfAKeptPartial_data();
    void resumeOfAKeptPartial();
    void cutTransferResumed_data();
    void cutTransferResumed();
    void abandonedTransferKept();
    void sameOutcomeSideBySide();
    void brokenConnectionSparesTheOthers();
    void reportOrderWhenALaterFileFinishesFirst();
    void closedWithSeveralInFlight();
    void oneDigestFetchedOnce_data();
    void oneDigestFetchedOnce();
    void stalePartialsRemoved();
    void unusablePartialFolder_data();
    void unusablePartialFolder();
    void progressTotalOfAResumedBody_data();
    void progressTotalOfAResumedBody();
    void progressRangeFitsTheBar_data();
    void progressRangeFitsTheBar();
    void progressOfAFileOver2GiB();

private:
    std::unique_ptr<WorkingFolder> installation;
    std::unique_ptr<TestHttpServer> server;
};

// A check that fails here makes Qt Test skip the test function itself, so no test runs without its
// folder and its server.
void tst_DownloadQueues::init()
{
    // The queues write below the current directory, as in the installation.
    installation = std::make_unique<WorkingFolder>(QStringLiteral("install"));
    // False also when the folder was made but could not be entered. Going on would let the queues
    // write into whatever directory the test program was started from.
    QVERIFY(installation->isValid());
    server = std::make_unique<TestHttpServer>();
    // No port is given, so the system picks a free one and several test programs can run at the
    // same time. Tests have to build their URLs with server->url() for that reason.
    QVERIFY(server->listen());
}

void tst_DownloadQueues::cleanup()
{
    // Runs after a failed test too. The queues are locals of the test functions and are gone by
    // now; the server goes next, and the folder last, which leaves the current directory before it
    // is deleted.
    server.reset();
    installation.reset();
}

// The local name is the decoded path without its first slash. Folders in it stay, so a name can
// reach below the installation folder, and what a decoded path may not do is tested in
// unusableNameSkippedAtOnce.
void tst_DownloadQueues::localFileNameOfUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::newRow("list at the root") << "http://h/patchlist.txt" << "patchlist.txt";
    QTest::newRow("folders kept") << "http://h/data/maps/a.pak" << "data/maps/a.pak";
    QTest::newRow("escaped blank") << "http://h/my%20file.txt" << "my file.txt";
    QTest::newRow("escaped UTF-8") << "http://h/caf%C3%A9.txt" << QString::fromUtf8("café.txt");
    QTest::newRow("query ignored") << "http://h/a.txt?x=1" << "a.txt";
    // A path that is empty once the first slash is gone names no file, so both this row and the
    // next get a fixed name instead of an empty one.
    QTest::newRow("root path") << "http://h/" << "download";
    QTest::newRow("no path") << "http://h" << "download";
}

void tst_DownloadQueues::localFileNameOfUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    // The URL is parsed from its encoded form, as a list or a link would give it. Escapes such as
    // %20 are therefore still escapes when localFileName sees them, and decoding them is part of
    // what is compared.
    QCOMPARE(localFileName(QUrl::fromEncoded(url.toUtf8(), QUrl::TolerantMode)), name);
}

void tst_DownloadQueues::speedTextOfRate_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("milliseconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing yet") << qint64(0) << qint64(500) << "0.0 bytes/sec";
    // One byte in 3000 ms is a third of a byte per second, shown with one decimal as 0.3. The rate
    // is not cut to whole bytes first, which would give 0.0.
    QTest::newRow("fraction of a byte") << qint64(1) << qint64(3000) << "0.3 bytes/sec";
    // The unit changes at 1024, not at 1000: 1023 bytes in a second still read as bytes, and the
    // next row, one byte more, is already 1.0 kB/s.
    QTest::newRow("just below 1 kB/s") << qint64(1023) << qint64(1000) << "1023.0 bytes/sec";
    QTest::newRow("exactly 1024 is kB/s") << qint64(1024) << qint64(1000) << "1.0 kB/s";
    QTest::newRow("kB/s") << qint64(1500) << qint64(1000) << "1.5 kB/s";
    QTest::newRow("exactly 1 MiB is MB/s") << qint64(1048576) << qint64(1000) << "1.0 MB/s";
    // 10485760 bytes are 10 times 1048576; over 4 seconds that is 2.5.
    QTest::newRow("MB/s") << qint64(10485760) << qint64(4000) << "2.5 MB/s";
    // Guards the number format: a general format with few digits would turn 1000 into an exponent
    // form, and this row wants the digits written out.
    QTest::newRow("whole number keeps its digits") << qint64(1000) << qint64(1000) << "1000.0 bytes/sec";
    QTest::newRow("zero time, zero bytes") << qint64(0) << qint64(0) << "0.0 bytes/sec";
    // A reply can be measured before the clock has moved. Zero milliseconds are taken as one, so
    // there is no division by zero: 2097152 bytes in 1 ms are 2 MB a millisecond, 2000.0 MB/s.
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
    // Each expected list gives the signatures in the order in which the meta-object numbers them.
    // Inserting, reordering or retyping a signal in a queue's header therefore fails here, even
    // though the code still compiles.
    QTest::addColumn<QStringList>("signalList");
    // moc records qint64 by the type it stands for.
    const QStringList listQueue{"finished()", "updateProgress(qlonglong,qlonglong,QString)",
                                "updateProgressLabel(QString)"};
    QTest::newRow("DownloadFile") << &DownloadFile::staticMetaObject << listQueue;
    // A class's method indices follow those of its base, so the three signals both queues share
    // come first and the manager's own three after them.
    QTest::newRow("DownloadManager") << &DownloadManager::staticMetaObject
                                     << listQueue + QStringList{"activateStartButton()", "updateTotalProgress(int)",
                                                                "updateTotalBytes(qlonglong,qlonglong)"};
}

void tst_DownloadQueues::signalsInMetaObjectOrder()
{
    QFETCH(const QMetaObject*, metaObject);
    QFETCH(QStringList, signalList);
    QStringList found;
    // Starts behind the methods of QObject, whose own signals, such as destroyed, would otherwise
    // head the list. The rest of the range covers the common base and the class itself.
    for (int i = QObject::staticMetaObject.methodCount(); i < metaObject->methodCount(); ++i) {
        const QMetaMethod method = metaObject->method(i);
        // Slots and invokable methods are numbered among the others and are left out, so adding
        // one does not disturb this test.
        if (method.methodType() == QMetaMethod::Signal)
            found.append(QString::fromLatin1(method.methodSignature()));
    }
    QCOMPARE(found, signalList);
}

// Each row is one reply and what has to come of it: the file replaced whole and counted, or the
// earlier copy untouched and the reason on the error stream. The transferOutcome function runs all
// of them through the same steps.
void tst_DownloadQueues::transferOutcome_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<bool>("refused");      // the URL names a port without a listener
    QTest::addColumn<bool>("listQueue");    // DownloadFile, no digest; else DownloadManager
    QTest::addColumn<QByteArray>("listed"); // the digest given; empty: the body's, "none": no entry
    QTest::addColumn<bool>("counted");      // a success: "Succeeded.", body in place, count 1
    QTest::addColumn<QString>("errText");   // "{url}" and "{origin}" stand for the request's

    const QByteArray big = patternedBody(300000);
    // An empty digest column already means "that of the body", so a row without any digest needs a
    // word of its own. It cannot be mistaken for a digest, which has 64 hexadecimal digits.
    const QByteArray none = "none";
    // A 200 whose body arrives whole (and with the listed digest) replaces
    // the earlier file.
    QTest::newRow("200 with length") << Response::ok("hello") << false << false << QByteArray() << true << "";
    // Nothing in this reply says how long the body is; it ends when the connection closes. A game
    // file is accepted all the same, because its digest shows that nothing is missing. The same
    // framing fails for a list further down.
    QTest::newRow("200 without length, digest vouches") << Response::ok(big, Framing::CloseDelimited) << false
                                                         << false << QByteArray() << true << "";
    QTest::newRow("200 chunked") << Response::ok(big, Framing::Chunked) << false << false << QByteArray() << true
                                 << "";
    // Digests are compared without regard to case. sha256Hex gives small letters, so the capitals
    // come only from the list's side.
    QTest::newRow("digest listed in capitals") << Response::ok("hello") << false << false
                                               << sha256Hex("hello").toUpper() << true << "";
    // A list has no digest, so what vouches for it is that as many bytes came as the reply
    // announced.
    QTest::newRow("list with length") << Response::ok("hello") << false << true << none << true << "";

    // Everything else leaves the earlier file as it was.
    QTest::newRow("404") << Response::withStatus(404, "gone") << false << false << QByteArray() << false
                         << "Failed: Error transferring {url} - server replied: Not Found\n";
    QTest::newRow("500") << Response::withStatus(500, "oops") << false << false << QByteArray() << false
                         << "Failed: Error transferring {url} - server replied: Internal Server Error\n";
    // The response of this row is not used, as the URL points at a port where nothing listens. The
    // message has no URL in it, unlike the ones for an HTTP error status.
    QTest::newRow("outage: connection refused") << Response() << true << false << QByteArray() << false
                                                << "Failed: Connection refused\n";
    // Qt does not count this status, nor the 204, 206 and 300 below, as a network error. The queue
    // has to look at the status itself, and the text in the expected line is its own.
    QTest::newRow("304") << Response::withStatus(304) << false << false << QByteArray() << false
                         << "Failed: Unexpected HTTP status 304 Not Modified\n";
    QTest::newRow("204") << Response::withStatus(204) << false << false << QByteArray() << false
                         << "Failed: Unexpected HTTP status 204 No Content\n";
    Response partial = Response::withStatus(206, "hel");
    partial.headers.append(qMakePair(QByteArray("Content-Range"), QByteArray("bytes 0-2/5")));
    // The digest given is that of the three bytes sent, so the digest check would pass. The
    // refusal rests on the status alone: a plain GET must not be answered with a part.
    QTest::newRow("206") << partial << false << false << sha256Hex("hel") << false
                         << "Failed: Unexpected HTTP status 206 Partial Content\n";
    // As with the 206, the listed digest matches the body, so only the status can turn this reply
    // away.
    QTest::newRow("300") << Response::withStatus(300, "choose") << false << false << sha256Hex("choose") << false
                         << "Failed: Unexpected HTTP status 300 Multiple Choices\n";
    QTest::newRow("wrong digest") << Response::ok("tampered") << false << false << sha256Hex("hello") << false
                                  << QString("Failed: SHA-256 of the body is " + sha256Hex("tampered")
                                             + ", the list gives " + sha256Hex("hello") + "\n");
    // Refused before any request is made: the test expects no "Downloading" line for this row, and
    // the message names the local file rather than the URL.
    QTest::newRow("no digest listed for a game file") << Response::ok("hello") << false << false << none << false
                                                      << "Failed: No digest is listed for file.txt\n";
    // Half of the 300000 announced bytes arrive. The reply has no ETag or Last-Modified, so the
    // transfer cannot be resumed and the closed connection is final at once.
    QTest::newRow("body shorter than its length") << Response::faulty(Fault::DropMidBody, big) << false << false
                                                  << QByteArray() << false << "Failed: Connection closed\n";
    QTest::newRow("list shorter than its length") << Response::faulty(Fault::DropMidBody, big) << false << true
                                                  << none << false << "Failed: Connection closed\n";
    // Qt ends these two quietly at the closed connection: the digest tells.
    // Two chunks of 1000 bytes, cut in the second's size line.
    const QByteArray twoChunks = patternedBody(2000);
    // The digest in the expected line is that of the first 1000 bytes: the first chunk came whole,
    // and the cut falls before any byte of the second.
    QTest::newRow("chunked body cut short")
        << Response::faulty(Fault::DropMidBody, twoChunks, Framing::Chunked) << false << false << QByteArray()
        << false
        << QString("Failed: SHA-256 of the body is " + sha256Hex(twoChunks.left(1000)) + ", the list gives "
                   + sha256Hex(twoChunks) + "\n");
    QTest::newRow("close-delimited body cut short")
        << Response::faulty(Fault::DropMidBody, big, Framing::CloseDelimited) << false << false << QByteArray()
        << false
        << QString("Failed: SHA-256 of the body is " + sha256Hex(big.left(big.size() / 2)) + ", the list gives "
                   + sha256Hex(big) + "\n");
    // A list has no digest: only an announced length shows it whole.
    const QString noLength = "Failed: The reply announced no length, so a body cut short cannot be told from a "
                             "whole one\n";
    // All five bytes do arrive here. The list is refused still, because the queue has no means to
    // know that they are all.
    QTest::newRow("list without length") << Response::ok("hello", Framing::CloseDelimited) << false << true << none
                                         << false << noLength;
    QTest::newRow("list chunked") << Response::ok(big, Framing::Chunked) << false << true << none << false
                                  << noLength;
    // Half a gzip stream of a list, with its length: asked for no encoding,
    // the queue refuses one rather than take what inflates for the whole.
    Response halfGzip = Response::ok(QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x4b\xce\xcf\x4b\xcb\x4c"
                                                "\x57\xc8\xc9", 19));
    // The body goes out with its correct Content-Length, so the length check that vouches for a
    // list would let it pass. Only the encoding header gives it away.
    halfGzip.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    QTest::newRow("half a gzip stream") << halfGzip << false << true << none << false
                                        << "Failed: Unexpected content encoding gzip\n";
    // A redirect is reported and not followed: the request counts as failed, and the named host is
    // not contacted. The target is printed as a full URL, resolved against the request's own where
    // the header gives less.
    QTest::newRow("301 absolute") << Response::redirect(301, "http://mirror.example/x.bin") << false << false
                                  << QByteArray() << false
                                  << "Request: {url} was redirected with code: 301\n"
                                     "Redirected to: http://mirror.example/x.bin\n";
    // A Location that starts with a slash replaces the whole path: for a request to
    // {origin}/file.txt it becomes {origin}/moved/file.txt.
    QTest::newRow("302 relative to the root") << Response::redirect(302, "/moved/file.txt") << false << false
                                              << QByteArray() << false
                                              << "Request: {url} was redirected with code: 302\n"
                                                 "Redirected to: {origin}/moved/file.txt\n";
    // Without a slash the target is taken relative to the folder of the request. That is the root
    // here, so "other.txt" becomes {origin}/other.txt.
    QTest::newRow("307 relative to the folder") << Response::redirect(307, "other.txt") << false << false
                                                << QByteArray() << false
                                                << "Request: {url} was redirected with code: 307\n"
                                                   "Redirected to: {origin}/other.txt\n";
    // With no header there is no target to print, so the second line is missing and the status
    // line alone marks the failure.
    QTest::newRow("302 without Location") << Response::redirect(302, {}) << false << false << QByteArray() << false
                                          << "Request: {url} was redirected with code: 302\n";
}

void tst_DownloadQueues::transferOutcome()
{
    QFETCH(Response, response);
    QFETCH(bool, refused);
    QFETCH(bool, listQueue);
    QFETCH(QByteArray, listed);
    QFETCH(bool, counted);
    QFETCH(QString, errText);

    server->route("/file.txt", response);
    // A refused row asks the port without a listener. The URL is also the key of the digest and
    // part of the expected lines, so all three are built from this one origin.
    const QString origin = refused ? QStringLiteral("http://127.0.0.1:%1").arg(TestHttpServer::refusingPort())
                                   : server->url(QString());
    const QString url = origin + "/file.txt";
    const QByteArray earlier = "an older copy";
    // Stands where the download will land. It is what tells "replaced whole" from "left alone": a
    // queue that opened the target itself and then failed would have emptied or cut it.
    writeFile("file.txt", earlier);

    const std::unique_ptr<DownloadQueue> queue = makeQueue(!listQueue);
    // An empty column is filled with the digest of the body the server means to send, so for a
    // reply that is cut short it is the digest of the whole body, as a real list would have it.
    if (listed != "none")
        queue->setExpectedDigests({{url, listed.isEmpty() ? sha256Hex(response.body) : listed}});
    QStringList log;
    recordSignals(queue.get(), &log);
    QSignalSpy progress(queue.get(), &DownloadQueue::updateProgress);
    QSignalSpy finished(queue.get(), &DownloadQueue::finished);
    StreamCapture streams;
    queue->enqueueUrls({url});
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);
    streams.stop();

    // A list is fetched without a digest; a game file without one is turned down before it is
    // asked for, and then the output has no "Downloading" line.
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
    // Nothing but the target may be left below the folder: no temporary file and no partial
    // downloads folder. None of these replies has a validator, so there is nothing worth keeping
    // for a resume.
    QCOMPARE(entriesBelow("."), QStringList{"file.txt"});
    QCOMPARE(queue->everyTransferSucceeded(), counted);

    if (listQueue) {
        QCOMPARE(log, (QStringList{"label:file.txt", "finished"}));
    } else {
        QStringList expectedLog{"label:file.txt"};
        // The count rises with files in place, so a failed file leaves no "total:" entry at all,
        // not even one with an unchanged number.
        if (counted)
            expectedLog << "total:1";
        QCOMPARE(log, expectedLog + endOfManagerQueue);
    }

    // Holds for the successful rows with the 300000-byte body; the short ones are not asked for
    // progress. The manager's very last report is the 100 of 100 that ends its queue, so the
    // transfer's own last one is the one before it; a list queue has no such closing report.
    if (counted && response.body.size() > 5) {
        // The last report of the transfer has the whole body.
        const QList<QVariant> last = progress.at(progress.count() - (listQueue ? 1 : 2));
        QCOMPARE(last.at(0).toLongLong(), qint64(response.body.size()));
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
    // The failure sits in the middle on purpose: the third file has to be fetched, counted and
    // reported as if nothing had happened before it.
    server->route("/folders.txt", Response::withStatus(404));
    server->route("/exceptions.txt", Response::ok("exceptions"));
    const QStringList names{"patchlist.txt", "folders.txt", "exceptions.txt"};
    QStringList urls;
    for (const QString& name : names)
        urls << server->url("/" + name);

    const std::unique_ptr<DownloadQueue> queue = makeQueue(manager);
    // Both queues are given digests. The one for the missing file is never compared, since a 404
    // ends that transfer first; it is there because the game file queue does not request a file
    // without one.
    queue->setExpectedDigests({{urls[0], sha256Hex("list")},
                               {urls[1], sha256Hex("not found")},
                               {urls[2], sha256Hex("exceptions")}});
    QStringList log;
    recordSignals(queue.get(), &log);
    QSignalSpy finished(queue.get(), &DownloadQueue::finished);
    // Both streams go into one capture, which makes the place of the "Failed:" line between the
    // "Downloading" lines part of the comparison. With separate captures that order would be lost.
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
        // The labels follow the order of the list. The second count is 2 and comes after the third
        // label, since the missing file adds nothing.
        QCOMPARE(log, (QStringList{"label:patchlist.txt", "total:1", "label:folders.txt", "label:exceptions.txt",
                                   "total:2"} + endOfManagerQueue));
    } else {
        QCOMPARE(log, (QStringList{"label:patchlist.txt", "label:folders.txt", "label:exceptions.txt", "finished"}));
    }
}

void tst_DownloadQueues::emptyListOnlyFinishes_data()
{
    // Takes over the column and the two rows of the other test, so both tests run over the same
    // pair of queues.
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
    // A fixed wait rather than one for the signal: the test also has to see that nothing follows.
    QTest::qWait(50);
    // Even the game file queue sends the one signal only. The label, the full progress bar and the
    // activated button belong to a queue that had files, so a window that needs them after an
    // empty list must not wait for them here.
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
    // The system's own words for the missing folder.
#ifdef Q_OS_WIN
    const QString noFolder = QStringLiteral("Path not found.");
    // Windows takes "\\" for a separator: the name is shown with "/".
    const QString backslashName = QStringLiteral("../escape.txt");
#else
    const QString noFolder = QStringLiteral("No such file or directory");
    const QString backslashName = QStringLiteral("..\\escape.txt");
#endif
    // The queue does not create missing folders for a file, so the system's own message for
    // opening it is expected. The other rows are turned down for the name itself, whatever exists
    // on disk.
    QTest::newRow("folder missing") << "/missing/x.txt" << "missing/x.txt" << "/missing/x.txt" << noFolder;
    QTest::newRow("parent segment") << "/../escape.txt" << "../escape.txt" << "/../escape.txt" << leaves;
    // The escapes are decoded before the name is judged, so dots written as %2e in either case
    // count as dots. Entering "a" and leaving it twice ends one level above the installation
    // folder.
    QTest::newRow("escaped parent segments") << "/a/%2e%2E/%2E%2e/escape.txt" << "a/../../escape.txt"
                                             << "/a/../../escape.txt" << leaves;
    // %2F stays escaped in the URL that is printed, yet in the local name it is a real separator.
    // The check has to work on the decoded name: in the URL, "..%2Fescape.txt" is a single
    // harmless-looking segment.
    QTest::newRow("escaped slash") << "/..%2Fescape.txt" << "../escape.txt" << "/..%2Fescape.txt" << leaves;
    // One slash is dropped from the path to form the local name; the second one remains and makes
    // the name absolute.
    QTest::newRow("absolute") << "//escape.txt" << "/escape.txt" << "//escape.txt" << leaves;
    // Refused on every system, also where a backslash is an ordinary character in a file name. The
    // same list then gives the same result everywhere.
    QTest::newRow("backslash") << "/..%5Cescape.txt" << backslashName << "/..%5Cescape.txt" << leaves;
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
    queue.setExpectedDigests({{server->url(path), sha256Hex("x")}, {server->url("/good.txt"), sha256Hex("good")}});
    QStringList log;
    recordSignals(&queue, &log);
    // A timer posted when the unusable name is announced fires only once
    // control is back in the event loop: the next URL must start before that.
    connect(&queue, &DownloadQueue::updateProgressLabel, this, [&log, name](const QString& label) {
        // The label of the skipped name is emitted while the queue is still working on it. If the
        // log shows "event loop" after "label:good.txt", the queue went from one URL to the next
        // without returning to the loop.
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
    // The skipped name cost no request: it is judged before anything is asked of the server.
    QCOMPARE(server->requestedTargets(), QByteArrayList{"/good.txt"});
    QCOMPARE(log, (QStringList{"label:" + name, "label:good.txt", "event loop", "total:1"} + endOfManagerQueue));
    // The installation folder is a subfolder of the temporary one, so a file written through "../"
    // would land exactly here. The next check covers the absolute name.
    QVERIFY(!QFile::exists(QDir(installation->rootPath()).filePath("escape.txt")));
    QVERIFY(!QFile::exists("/escape.txt"));
}

void tst_DownloadQueues::longRunOfUnopenableNames()
{
    // Each skipped name starts the next in the same call; done by recursion,
    // this many would overflow the stack.
    constexpr int unopenable = 100000;
    // One good file stands at the very end. It arrives only if the queue got through all the names
    // before it and can still start a transfer.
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
    // More time than elsewhere, as 100000 names are each announced and each print a line before
    // the first request goes out.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    streams.stop();

    // Every name is announced and has its own error line, so the run is not shortened by dropping
    // repeats; the last label is that of the good file.
    QCOMPARE(labels.count(), unopenable + 1);
    QCOMPARE(streams.err().count('\n'), unopenable);
    QVERIFY(streams.err().startsWith("Problem opening save file 'missing/f0' for download '"
                                     + server->url("/missing/f0").toLatin1() + "': "));
    QCOMPARE(server->requestedTargets(), QByteArrayList{"/good.txt"});
    QCOMPARE(readFile("good.txt"), QByteArray("good"));
}

void tst_DownloadQueues::failedWriteIsAFailure()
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
        // The limit holds for the whole process, so the block confines it to the run and its
        // comparisons. It is declared last and is therefore lifted first, before the capture ends.
        StreamCapture streams;
        FileSizeLimit limit(64 * 1024);
        QVERIFY(limit.ok());
        queue.enqueueUrls({bigUrl, smallUrl});
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);
        streams.stop();

        QCOMPARE(QString::fromLocal8Bit(streams.err()), QStringLiteral("Failed: File too large\n"));
        // The failure went to the other stream, so the big file has its "Downloading" line and
        // nothing after it, and the next file follows directly.
        QCOMPARE(QString::fromLocal8Bit(streams.out()),
                 "Downloading " + bigUrl + "...\nDownloading " + smallUrl + "...\nSucceeded.\n");
    }
    QCOMPARE(readFile("big.bin"), QByteArray("an older copy"));
    QCOMPARE(readFile("small.txt"), QByteArray("small"));
    // The bytes written before the failure are gone as well. The response has no validator, so
    // they could not be resumed and no partial downloads folder may stay behind.
    QCOMPARE(entriesBelow("."), (QStringList{"big.bin", "small.txt"}));
    QCOMPARE(log, (QStringList{"label:big.bin", "label:small.txt", "total:1"} + endOfManagerQueue));
#endif
}

void tst_DownloadQueues::stallBound_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<bool>("counted");
    QTest::addColumn<int>("transfers");
    const QByteArray body = patternedBody(4096);
    // With one transfer the second file has to wait for the slow one; with six it must not. The
    // trickle sends a piece every 300 ms, far inside the 1500 ms bound, but takes about 16 times
    // 300 ms in all, so a bound on the whole transfer instead of on the silence would fail it.
    for (int transfers : {1, 6}) {
        const QByteArray suffix = transfers == 1 ? ", one at a time" : ", side by side";
        QTest::newRow("stalled after half the body" + suffix) << Response::faulty(Fault::Stall, body) << false
                                                             << transfers;
        // Moving the whole time, for longer than the bound in all.
        QTest::newRow("trickling" + suffix) << Response::trickle(body, stallBoundMs / 5) << true << transfers;
    }
}

void tst_DownloadQueues::stallBound()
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
    qint64 nextRequestedAt = -1;
    // The clock starts when the server sees the slow request, which keeps the queue's own start-up
    // out of the measurement. With one transfer at a time, the arrival of the next request marks
    // the end of the slow one.
    connect(server.get(), &TestHttpServer::requestReceived, this, [&](const QByteArray& target) {
        if (target == "/slow.bin")
            clock.start();
        else
            nextRequestedAt = clock.elapsed();
    });
    DownloadManager queue;
    queue.setStallTimeout(stallBoundMs);
    queue.setMaxTransfers(transfers);
    queue.setExpectedDigests({{slowUrl, sha256Hex(response.body)}, {nextUrl, sha256Hex("next")}});
    QSignalSpy finished(&queue, &DownloadQueue::finished);
    StreamCapture streams;
    queue.enqueueUrls({slowUrl, nextUrl});
    if (transfers > 1) {
        // The slow file holds up nothing but its own report: the next one
        // is in place long before the stall bound.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists("next.txt"), stallBoundMs / 2);
        // The second file is on disk, yet the run is not over: its end waits for the slow file,
        // whose report comes first.
        QCOMPARE(finished.count(), 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);
    streams.stop();

    QCOMPARE(QString::fromLocal8Bit(streams.err()),
             counted ? QString() : QStringLiteral("Failed: No data received for %1 seconds\n").arg(stallBoundMs / 1000.0));
    QCOMPARE(readFile("slow.bin"), counted ? response.body : QByteArray("an older copy"));
    QCOMPARE(readFile("next.txt"), QByteArray("next"));
    QCOMPARE(entriesBelow("."), (QStringList{"next.txt", "slow.bin"}));
    // The trickle takes 16 pieces of a fifth of the bound each; the stall ends
    // one bound after its last byte, with time to spare for a busy machine.
    // (Qt's timers may fire up to a twentieth early.)
    QCOMPARE(QString::fromLocal8Bit(streams.out()),
             "Downloading " + slowUrl + "...\n" + (counted ? "Succeeded.\n" : "") + "Downloading " + nextUrl
                 + "...\nSucceeded.\n");
    // Side by side, the next request goes out at once, so the time measured says nothing about the
    // stall bound.
    if (transfers > 1)
        return;
    // At least 1350 ms for a bound of 1500, and below, for the stalled body, less than 6000. The
    // lower limit shows that the queue did not give up early, the upper one that it was the bound
    // that ended the wait.
    QVERIFY2(nextRequestedAt >= stallBoundMs * 9 / 10, qPrintable(QString::number(nextRequestedAt)));
    if (!counted)
        QVERIFY2(nextRequestedAt < 4 * stallBoundMs, qPrintable(QString::number(nextRequestedAt)));
}

void tst_DownloadQueues::linksGetNothingWritten_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");    // the local name requested
    QTest::addColumn<bool>("counted");
    QTest::newRow("symbolic link to a folder") << "folder link" << "linked/file.txt" << false;
    QTest::newRow("symbolic link to a file") << "file link" << "file.txt" << false;
    QTest::newRow("dangling symbolic link") << "dangling link" << "file.txt" << false;
    // Replaced by the rename: the other name keeps its contents.
    QTest::newRow("hard link") << "hard link" << "file.txt" << true;
}

void tst_DownloadQueues::linksGetNothingWritten()
{
#ifdef Q_OS_WIN
    QSKIP("links on Windows are the Windows file rules suite's business");
#else
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(bool, counted);
    // Outside the installation folder, where a link inside it may point.
    const QString outside = QDir(installation->rootPath()).filePath("outside");
    // The folder is a sibling of the installation folder inside the temporary root, so a stray
    // write can be looked for and is deleted with everything else.
    QVERIFY(QDir().mkpath(outside));
    const QString outsideFile = outside + "/file.txt";
    if (kind == "folder link") {
        QVERIFY(QFile::link(outside, "linked"));
    } else if (kind == "file link") {
        writeFile(outsideFile, "outside");
        QVERIFY(QFile::link(outsideFile, "file.txt"));
    } else if (kind == "dangling link") {
        QVERIFY(QFile::link(outsideFile, "file.txt"));
    } else {
        writeFile(outsideFile, "outside");
        // QFile::link makes symbolic links, so the hard link comes from the system call. Both
        // names then mean the same file, and writing into it in place would show up outside.
        QCOMPARE(::link(QFile::encodeName(outsideFile).constData(), "file.txt"), 0);
    }
    // Taken after the links and files are set up, so the comparison at the end finds any name the
    // queue adds outside. For the dangling link that would be the link's missing target.
    const QStringList before = entriesBelow(outside);
    server->route("/" + name.toUtf8(), Response::ok("from the server"));
    server->route("/next.txt", Response::ok("next"));
    const QString url = server->url("/" + name);

    DownloadManager queue;
    queue.setExpectedDigests({{url, sha256Hex("from the server")}, {server->url("/next.txt"), sha256Hex("next")}});
    QSignalSpy finished(&queue, &DownloadQueue::finished);
    StreamCapture streams;
    queue.enqueueUrls({url, server->url("/next.txt")});
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);
    streams.stop();

    QCOMPARE(entriesBelow(outside), before);
    // The temporary file a download is written to before its rename has this suffix. None may be
    // left, neither from the refused file nor from the two renamed ones.
    QVERIFY(entriesBelow(".").filter(ReplacementFile::temporarySuffix()).isEmpty());
    // The other two kinds put no file outside, so there is nothing to read; for them the list of
    // names above is the check.
    if (kind != "dangling link" && kind != "folder link")
        QCOMPARE(readFile(outsideFile), QByteArray("outside"));
    QCOMPARE(readFile("next.txt"), QByteArray("next"));
    QCOMPARE(queue.everyTransferSucceeded(), counted);
    if (counted) {
        QCOMPARE(readFile(name), QByteArray("from the server"));
        QCOMPARE(streams.err(), QByteArray());
    } else {
        QCOMPARE(QString::fromLocal8Bit(streams.err()),
                 QStringLiteral("Problem opening save file '%1' for download '%2': A link or reparse point lies "
                                "on the way to the file\n")
                     .arg(name, url));
        // A link on the way is found before the request is sent, so the server sees the second
        // file only.
        QCOMPARE(server->requestedTargets(), QByteArrayList{"/next.txt"});
    }
#endif
}

// The writes are judged through the handles they act on, not by the look by
// name before them: a link swapped in under a name that the look passed
// carries nothing elsewhere. A folder is held from the file's creation to its
// rename, so one swapped for a link meanwhile still gets the file; one swapped
// before is refused.
void tst_DownloadQueues::linkSwappedInAfterTheLookByName()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX links, swapped by the test");
#else
    const QString outside = QDir(installation->rootPath()).filePath("outside");
    QVERIFY(QDir().mkpath(outside));
    const QString linkReason = QStringLiteral("A link or reparse point lies on the way to the file");
    // Moves the real folder to another name and puts a link to the outside folder in its place.
    // Whoever opens the path afterwards ends up outside, while a handle opened before still means
    // the moved folder. A check that fails in here leaves only the lambda.
    const auto swapForLink = [&](const QString& folder, const QString& aside) {
        QVERIFY(QFile::rename(folder, aside));
        QVERIFY(QFile::link(outside, folder));
    };

    // Swapped after the look, before the file is created: refused.
    QVERIFY(QDir().mkpath("data"));
    // An empty reason means that the look by name found nothing against the file. The swap comes
    // right after it, so the refusal below has to come from opening the file.
    QCOMPARE(Transfer::unwritableReason("data/new.pak"), QString());
    swapForLink("data", "data-before");
    ReplacementFile refused;
    QVERIFY(!refused.open("data/new.pak"));
    QCOMPARE(refused.errorString(), linkReason);
    // Removes the link, not the folder it points to, and frees the name for the next part.
    QVERIFY(QFile::remove("data"));

    // Swapped while the body is written: the rename stays in the folder held.
    QVERIFY(QDir().mkpath("data"));
    ReplacementFile held;
    QVERIFY(held.open("data/new.pak"));
    QVERIFY(held.write("body", 4));
    swapForLink("data", "data-held");
    QVERIFY2(held.commit(), qPrintable(held.errorString()));
    // The file is found under the name the folder was moved to: the commit went through the folder
    // held since open(), and the link at the old name was not followed.
    QCOMPARE(readFile("data-held/new.pak"), QByteArray("body"));
    QVERIFY(QFile::remove("data"));

    // A partial download: its folder swapped while it is written, the
    // target's folder swapped before it is put in place.
    const QByteArray digest = sha256Hex("part");
    QVERIFY(QDir().mkpath("game"));
    PartialDownload partial;
    // Called before open(), as is done again further down after the folder's name was freed. An
    // empty answer says that the partial downloads folder can be used.
    QVERIFY2(PartialDownload::folderUnusableReason(true).isEmpty(), "partial folder");
    QVERIFY(partial.open(digest, "http://x/game/a.pak", true));
    QVERIFY(partial.write("part", 4));
    // Written out here, the name is that of the partial downloads folder. The four bytes are in
    // the file by now, so putting it in place has to take it from the moved folder.
    swapForLink("tarnwick-partial", "partial-held");
    QVERIFY2(partial.putInPlace("game/a.pak"), qPrintable(partial.errorString()));
    QCOMPARE(readFile("game/a.pak"), QByteArray("part"));
    // The partial was moved and not copied, so its folder is empty once the file is in place, with
    // no record left either.
    QVERIFY(QDir("partial-held").isEmpty());
    QVERIFY(QFile::remove("tarnwick-partial"));

    QVERIFY(PartialDownload::folderUnusableReason(true).isEmpty());
    QVERIFY(partial.open(digest, "http://x/game/b.pak", true));
    QVERIFY(partial.write("part", 4));
    // This time the target's folder is swapped before putInPlace opens it. Nothing holds that
    // folder yet, so the link is met on the way and the file is refused, with the reason in the
    // object.
    swapForLink("game", "game-before");
    QVERIFY(!partial.putInPlace("game/b.pak"));
    QCOMPARE(partial.errorString(), linkReason);

    // The sum of all four parts: whatever was refused or put in place, no file came to lie behind
    // the links.
    QCOMPARE(entriesBelow(outside), QStringList());
#endif
}

void tst_DownloadQueues::rangeDecision_data()
{
    QTest::addColumn<qint64>("offset");          // the byte asked from; 0: a plain GET
    QTest::addColumn<bool>("askedWholeAgain");   // the file was asked for whole once already
    QTest::addColumn<qint64>("listedSize");      // -1: none
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<bool>("hasValidator");
    QTest::addColumn<BodyUse>("use");
    QTest::addColumn<bool>("resumable");
    QTest::addColumn<QString>("reason");

    // Rows are typed by their columns, so each value has to arrive as exactly the column's type.
    // The parameters see to that and allow the rows to be written with plain literals and {} for
    // an empty text.
    const auto row = [](const char* name, qint64 offset, bool again, qint64 size, int status,
                        const QByteArray& range, bool validator, BodyUse use, bool resumable, const QString& reason) {
        QTest::newRow(name) << offset << again << size << status << range << validator << use << resumable << reason;
    };
    using U = BodyUse;
    // A plain GET: the file, or no file.
    row("GET: 200", 0, false, -1, 200, {}, true, U::Whole, true, {});
    // The body is taken either way; the validator decides only whether a later cut can be resumed,
    // since without one the next request could not ask for the rest of the same file.
    row("GET: 200 without a validator cannot be resumed", 0, false, -1, 200, {}, false, U::Whole, false, {});
    row("GET: 206 nobody asked for", 0, false, -1, 206, "bytes 0-9/100", true, U::NotTheFile, false,
        "Unexpected HTTP status 206 Partial Content");
    row("GET: 404", 0, false, -1, 404, {}, true, U::NotTheFile, false, "Unexpected HTTP status 404 Not Found");
    // Nothing was asked from an offset, so the plain message is expected although the file was
    // already asked for whole: that flag changes the outcome of ranged requests only.
    row("GET: 304", 0, true, -1, 304, {}, true, U::NotTheFile, false, "Unexpected HTTP status 304 Not Modified");
    // A resume from byte 100.
    row("resume: 206 from the byte asked", 100, false, -1, 206, "bytes 100-199/200", true, U::Rest, true, {});
    // "*" stands for a total the server does not know, which is no reason to refuse the range. The
    // reply has no validator of its own, yet the transfer stays resumable: the one the range was
    // asked with still holds.
    row("resume: 206, length unknown", 100, false, -1, 206, "bytes 100-199/*", false, U::Rest, true, {});
    row("resume: 200, the file changed", 100, false, -1, 200, {}, true, U::Whole, true, {});
    row("resume: 200 without a validator", 100, false, -1, 200, {}, false, U::Whole, false, {});
    // Bytes 90 to 99 are already there, so appending this body at byte 100 would spoil the file.
    // The range is not trimmed to fit; the file is asked for again from the start.
    row("resume: 206 from another byte", 100, false, -1, 206, "bytes 90-199/200", true, U::AskWhole, false,
        "the server answered from byte 90");
    row("resume: 206 without a readable range", 100, false, -1, 206, "bytes 100-", true, U::AskWhole, false,
        "the server answered 206 with no range that can be read");
    row("resume: 206 ending before it starts", 100, false, -1, 206, "bytes 100-50/200", true, U::AskWhole, false,
        "the server answered 206 with no range that can be read");
    // More bytes are kept than the file has, as when it shrank on the server. What is kept is of
    // no use, and a request for the whole file can still succeed.
    row("resume: 416", 100, false, -1, 416, "bytes */50", true, U::AskWhole, false,
        "the server answered 416 Range Not Satisfiable");
    // An error in answer to a range is not yet taken as the answer for the file: one plain request
    // follows, and its status counts.
    row("resume: error status", 100, false, -1, 500, {}, true, U::AskWhole, false,
        "the server answered 500 Internal Server Error");
    row("resume: redirect", 100, false, -1, 302, {}, true, U::AskWhole, false, "the server answered 302 Found");
    // The same after the file was asked for whole once in this run: no
    // second start, and nothing of such a body is taken.
    row("asked whole before, 206 from the byte asked", 100, true, -1, 206, "bytes 100-199/200", true, U::Rest,
        true, {});
    // A 200 is the whole file whatever was asked, so it is welcome here too. Only replies that
    // would call for another start from zero turn into failures.
    row("asked whole before, 200", 100, true, -1, 200, {}, true, U::Whole, true, {});
    // The same reply led to AskWhole above. Asking again for a file that was already started over
    // could go on without end, so now it is a failure, with the offset asked for in its reason.
    row("asked whole before, 206 from another byte", 100, true, -1, 206, "bytes 90-199/200", true, U::NotTheFile,
        false, "Asked from byte 100, the server answered from byte 90");
    row("asked whole before, 416", 100, true, -1, 416, "bytes */50", true, U::NotTheFile, false,
        "Asked from byte 100, the server answered 416 Range Not Satisfiable");
    row("asked whole before, error status", 100, true, -1, 500, {}, true, U::NotTheFile, false,
        "Asked from byte 100, the server answered 500 Internal Server Error");
    // A listed size: a range past it cannot be the listed file.
    row("size: range ends at the last listed byte", 100, false, 200, 206, "bytes 100-199/200", true, U::Rest, true,
        {});
    row("size: range, length unknown, within", 100, false, 200, 206, "bytes 100-199/*", true, U::Rest, true, {});
    // Byte positions count from 0, so a file of 150 bytes ends at byte 149 and a range up to 199
    // cannot belong to it. The reply is refused from its header, before the body is read.
    row("size: range ends beyond it", 100, false, 150, 206, "bytes 100-199/*", true, U::Refuse, false,
        "The server's range ends at byte 199 of *, the listed size is 150");
    // Here the total gives it away: the range itself ends at byte 199, the last of 200, but it is
    // a part of a file of 300.
    row("size: range of a longer file", 100, false, 200, 206, "bytes 100-199/300", true, U::Refuse, false,
        "The server's range ends at byte 199 of 300, the listed size is 200");
    // The size speaks against the file itself and not against the range, so the outcome does not
    // depend on whether the file was asked for whole before.
    row("size: asked whole before, range ends beyond it", 100, true, 150, 206, "bytes 100-199/200", true, U::Refuse,
        false, "The server's range ends at byte 199 of 200, the listed size is 150");
}

void tst_DownloadQueues::rangeDecision()
{
    QFETCH(qint64, offset);
    QFETCH(bool, askedWholeAgain);
    QFETCH(qint64, listedSize);
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(bool, hasValidator);
    QFETCH(BodyUse, use);
    QFETCH(bool, resumable);
    QFETCH(QString, reason);
    static const QHash<int, QByteArray> phrases{{200, "OK"}, {206, "Partial Content"}, {302, "Found"},
                                               {304, "Not Modified"}, {404, "Not Found"},
                                               {416, "Range Not Satisfiable"}, {500, "Internal Server Error"}};
    // Owns the bytes that the view in RangeReply points to, so it has to live until the decision
    // is made. The same goes for contentRange.
    const QByteArray phrase = phrases.value(status);
    const RangeDecision decision =
        decideRange(RangeRequest{offset, askedWholeAgain, listedSize},
                    RangeReply{status, std::string_view(phrase.constData(), size_t(phrase.size())),
                               std::string_view(contentRange.constData(), size_t(contentRange.size())),
                               hasValidator});
    // Compared as numbers, since QCOMPARE can print those when they differ.
    QCOMPARE(int(decision.use), int(use));
    QCOMPARE(decision.resumable, resumable);
    QCOMPARE(QString::fromStdString(decision.reason), reason);
}

void tst_DownloadQueues::boundedBody_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<qint64>("kept");        // bytes an earlier run kept, with their record
    QTest::addColumn<qint64>("listedSize");  // -1: none
    QTest::addColumn<QString>("bound");      // "", "margin", "cap" or "small volume": what else bounds the file
    QTest::addColumn<QString>("errText");

    // A server that sends without end has to be cut off by something: the listed size, the room on
    // the volume, or the room in the partial downloads folder. Each row leaves one of them to do
    // it and expects that one's message.
    QTest::newRow("endless, with a listed size") << Response::endless("\"v1\"") << qint64(0) << qint64(100000)
                                                 << "" << "Failed: The body is longer than the listed 100000 bytes\n";
    // A range that claims to end inside the size, then goes on: the kept
    // bytes count.
    Response lyingRange = Response::endless("\"v1\"");
    // Set by hand, as the server's own range support would give an honest answer. 60000 kept bytes
    // and 40000 more make up the listed 100000, so the header passes, and the byte after them has
    // to stop the transfer. Counting only the bytes of this reply would let 60000 too many
    // through.
    lyingRange.status = 206;
    lyingRange.headers.append(qMakePair(QByteArray("Content-Range"), QByteArray("bytes 60000-99999/100000")));
    QTest::newRow("endless after kept bytes, with a listed size")
        << lyingRange << qint64(60000) << qint64(100000) << ""
        << "Failed: The body is longer than the listed 100000 bytes\n";
    // An honest server with a file twice the listed size. Asked from byte 60000 it announces a
    // range up to byte 199999, which is refused before any of it is stored.
    Response longerFile = rangedResponse(patternedBody(200000));
    QTest::newRow("a range beyond the listed size")
        << longerFile << qint64(60000) << qint64(100000) << ""
        << "Failed: The server's range ends at byte 199999 of 200000, the listed size is 100000\n";
    // The size is the server's word without keys: it never lifts the margin.
    QTest::newRow("endless, 1 TiB listed, on a small volume: the margin")
        << Response::endless("\"v1\"") << qint64(0) << (qint64(1) << 40) << "small volume"
        << "Failed: Less than 512 MiB would be left free on the installation's volume by this file\n";
    QTest::newRow("endless, no size: the free-space margin")
        << Response::endless("\"v1\"") << qint64(0) << qint64(-1) << "margin"
        << "Failed: Less than {margin} would be left free on the installation's volume by this file, which has no "
           "listed size\n";
    QTest::newRow("endless, no size: the partial folder at its cap")
        << Response::endless("\"v1\"") << qint64(0) << qint64(-1) << "cap"
        << "Failed: The partial downloads would take more than 16 GiB with this file, which has no listed size\n";
}

void tst_DownloadQueues::boundedBody()
{
    QFETCH(Response, response);
    QFETCH(qint64, kept);
    QFETCH(qint64, listedSize);
    QFETCH(QString, bound);
    QFETCH(QString, errText);
    // An earlier file of the same queue, a file the bounded one would
    // replace, and what an earlier run kept of another file: all stay.
    server->route("/first.txt", Response::ok("first"));
    server->route("/file.bin", response);
    const QString firstUrl = server->url("/first.txt");
    const QString url = server->url("/file.bin");
    // No response here has this digest, so a body that slipped past its bound would end in a
    // digest failure with another message.
    const QByteArray digest = sha256Hex("the listed file");
    writeFile("file.bin", "an older copy");
    const QByteArray otherDigest = sha256Hex("another file");
    const QString otherPart = partialFolder + "/" + otherDigest + ".part";
    plantPartial(otherDigest, "other", server->url("/other.bin"), "\"v1\"");
    // The record names the validator the endless response sends, so the queue resumes at byte
    // 60000 instead of starting over.
    if (kept > 0)
        plantPartial(digest, patternedBody(int(kept)), url, "\"v1\"");
    if (bound == "cap") {
        // Sparse: the cap's worth of kept bytes occupies next to nothing.
        QFile other(otherPart);
        // Opened for reading and writing, which keeps the contents; resize then only lengthens the
        // file. It ends 4 MiB below the cap, so the endless body reaches the cap after no more
        // than that.
        QVERIFY(other.open(QIODevice::ReadWrite));
        if (!other.resize(partialFolderCap - 4 * 1024 * 1024))
            QSKIP("no sparse file of the cap's size here");
    }

    DownloadManager queue;
    queue.setStallTimeout(stallBoundMs);
    queue.setExpectedDigests({{firstUrl, sha256Hex("first")}, {url, digest}});
    if (listedSize >= 0)
        queue.setExpectedSizes({{url, listedSize}});
    QString margin;
    if (bound == "margin") {
        // The volume's free space less a few megabytes: whatever else the
        // machine writes meanwhile, the body ends within them.
        const qint64 marginBytes = (freeBytesOnVolumeOf(".") - 16 * 1024 * 1024) & ~qint64(0xfffff);
        // The mask cuts the margin down to whole MiB: with 1000.5 MiB free, 984.5 remain after
        // taking off 16, and 984 is used. The body thus has between 16 and 17 MiB to run. On a
        // volume with less than 17 MiB free the margin could come out as zero or less, and the
        // test says so here.
        QVERIFY(marginBytes > 0);
        queue.setFreeSpaceMargin(marginBytes);
        margin = QString::fromStdString(byteCountText(marginBytes));
    }
    // Called after the older copy and the partials were planted, so they belong to the zero point
    // and the whole 4 MiB are left for the files of this run.
    if (bound == "small volume")
        queue.setFreeSpaceProbe(smallVolume(4 * 1024 * 1024));
    QSignalSpy finished(&queue, &DownloadQueue::finished);
    StreamCapture streams;
    queue.enqueueUrls({firstUrl, url});
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);
    streams.stop();

    QCOMPARE(QString::fromLocal8Bit(streams.err()), QString(errText).replace("{margin}", margin));
    QCOMPARE(readFile("first.txt"), QByteArray("first"));
    QCOMPARE(readFile("file.bin"), QByteArray("an older copy"));
    // Nothing of the refused body is kept; what was kept of another stays.
    QStringList left{otherDigest + ".part", otherDigest + ".state"};
    // The partial of the refused file is gone together with its record, also in the rows where it
    // held 60000 good bytes. Otherwise the next run would resume a body that was just found not to
    // be the listed file.
    QCOMPARE(QDir(partialFolder).entryList(QDir::Files | QDir::Hidden, QDir::Name), left);
    // In the cap row this file was lengthened to nearly 16 GiB and is not read back.
    if (bound != "cap")
        QCOMPARE(readFile(otherPart), QByteArray("other"));
}

// Six transfers without a size at once, each sent 1 MiB and then stalled,
// with room for 3.5 MiB below the partial downloads folder's cap: the cap
// counts what every transfer in flight holds, so some of them are cut off
// and the folder never holds more than the cap, however they interleave.
void tst_DownloadQueues::transfersInFlightShareThePartialCap()
{
    constexpr qint64 MiB = 1024 * 1024;
    const QByteArray otherDigest = sha256Hex("another file");
    plantPartial(otherDigest, "other", server->url("/other.bin"), "\"v1\"");
    {
        // Sparse: the cap's worth of kept bytes occupies next to nothing.
        QFile other(partialFolder + "/" + otherDigest + ".part");
        QVERIFY(other.open(QIODevice::ReadWrite));
        // The record counts towards the cap like the partials, so its size is taken off too. What
        // remains is 3.5 MiB (7 * MiB / 2).
        const qint64 record = QFileInfo(partialFolder + "/" + otherDigest + ".state").size();
        if (!other.resize(partialFolderCap - 7 * MiB / 2 - record))
            QSKIP("no sparse file of the cap's size here");
    }
    QStringList urls;
    QHash<QString, QByteArray> digests;
    for (int i = 0; i < 6; ++i) {
        // The digit at the end gives each body its own digest. Equal bodies would be fetched once
        // and copied, and there would not be six transfers in flight.
        const QByteArray body = patternedBody(int(2 * MiB)) + QByteArray::number(i);
        Response response = Response::faulty(Fault::Stall, body);
        response.faultAtByte = MiB;
        // The validator makes the stalled bytes worth keeping, which the counts at the end rely
        // on.
        response.headers.append(qMakePair(QByteArray("ETag"), QByteArray("\"v1\"")));
        const QByteArray path = "/file" + QByteArray::number(i) + ".bin";
        server->route(path, response);
        urls << server->url(path);
        digests.insert(urls.last(), sha256Hex(body));
    }

    DownloadManager queue;
    queue.setStallTimeout(stallBoundMs);
    queue.setExpectedDigests(digests);
    const QString err = QString::fromLocal8Bit(errorsOfRun(queue, urls));
    // Three when all bytes come in time; a transfer that stalls before its
    // megabyte is in leaves room for one more.
    const int cutOff = err.count("Failed: The partial downloads would take more than 16 GiB with this file, "
                                 "which has no listed size\n");
    const int stalled = err.count("Failed: " + Transfer::stallReason(stallBoundMs) + "\n");
    // With 3.5 MiB of room, three transfers get their 1 MiB and stall, and the others are cut off
    // as the fourth megabyte does not fit. The exact split depends on timing, so the check asks
    // for at least one cut and for each of the six to have failed in one of the two ways.
    QVERIFY2(cutOff >= 1 && cutOff + stalled == 6, qPrintable(err));
    // The stalled ones keep their bytes for the next run, within the cap.
    qint64 folderBytes = 0;
    for (const QFileInfo& file : QDir(partialFolder).entryInfoList(QDir::Files | QDir::Hidden))
        folderBytes += file.size();
    QVERIFY(folderBytes <= partialFolderCap);
    // One for the planted file and one for each stalled transfer. Those cut off at the cap have
    // given their bytes back.
    QCOMPARE(QDir(partialFolder).entryList({"*.part"}, QDir::Files).size(), 1 + stalled);
}

void tst_DownloadQueues::twinCopiesKeepTheMargin_data()
{
    QTest::addColumn<bool>("listed");
    QTest::addColumn<QString>("errText");
    QTest::newRow("with a listed size")
        << true << "Failed: Less than 512 MiB would be left free on the installation's volume by this file\n";
    QTest::newRow("without a listed size")
        << false << "Failed: Less than 512 MiB would be left free on the installation's volume by this file, "
                    "which has no listed size\n";
}

// One digest at two names, on a volume with room for one and a half copies:
// the first is fetched, its copy is cut off at the margin and leaves nothing.
void tst_DownloadQueues::twinCopiesKeepTheMargin()
{
    QFETCH(bool, listed);
    QFETCH(QString, errText);
    const QByteArray body = patternedBody(2 * 1024 * 1024);
    server->route("/a.pak", Response::ok(body));
    server->route("/b.pak", Response::ok(body));
    const QStringList urls{server->url("/a.pak"), server->url("/b.pak")};

    DownloadManager queue;
    queue.setExpectedDigests({{urls[0], sha256Hex(body)}, {urls[1], sha256Hex(body)}});
    if (listed)
        queue.setExpectedSizes({{urls[0], body.size()}, {urls[1], body.size()}});
    // Room for 3 MiB with bodies of 2 MiB: the first file fits and leaves 1 MiB, so its copy would
    // go below the margin halfway through.
    queue.setFreeSpaceProbe(smallVolume(3 * body.size() / 2));
    QCOMPARE(QString::fromLocal8Bit(errorsOfRun(queue, urls)), errText);
    // The second name is served from the first file on disk and not from the server, and the
    // margin has to hold for such a local copy just as for a download.
    QCOMPARE(server->requestedTargets(), QByteArrayList{"/a.pak"});
    QCOMPARE(readFile("a.pak"), body);
    QCOMPARE(entriesBelow("."), QStringList{"a.pak"});
}

// Listed sizes that a server sets at will: the sums for the total bar stop
// at the largest count instead of turning negative.
void tst_DownloadQueues::listedSizesPastTheLargestCount()
{
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    server->route("/a.bin", Response::withStatus(404));
    server->route("/b.bin", Response::withStatus(404));
    const QStringList urls{server->url("/a.bin"), server->url("/b.bin")};
    DownloadManager queue;
    queue.setExpectedDigests({{urls[0], sha256Hex("a")}, {urls[1], sha256Hex("b")}});
    // Added up as they are, the two sizes would overflow a signed 64-bit count. Both files fail
    // with a 404, so no byte of them is ever written.
    queue.setExpectedSizes({{urls[0], largest}, {urls[1], largest - 1}});
    QList<QPair<qint64, qint64>> totals;
    connect(&queue, &DownloadManager::updateTotalBytes, this,
            [&](qint64 done, qint64 total) { totals.append({done, total}); });
    QVERIFY(errorsOfRun(queue, urls).count("Failed: ") == 2);
    QVERIFY(!totals.isEmpty());
    for (const auto& [done, total] : totals)
        QVERIFY(done >= 0 && done <= total && total == largest);
    // The bar still ends full: files that failed are counted as done with their listed size, and
    // that sum too stops at the largest count.
    QCOMPARE(totals.last().first, largest);
}

void tst_DownloadQueues::byteCountForAPlayer_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("roundUp");
    QTest::addColumn<QString>("text");
    constexpr qint64 KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
    QTest::newRow("none") << qint64(0) << false << "0 bytes";
    QTest::newRow("one") << qint64(1) << true << "1 byte";
    QTest::newRow("below a KiB") << qint64(1023) << true << "1023 bytes";
    QTest::newRow("a KiB and a half") << KiB * 3 / 2 << false << "1.5 KiB";
    QTest::newRow("the margin") << 512 * MiB << false << "512 MiB";
    QTest::newRow("the cap") << 16 * GiB << false << "16 GiB";
    // From 100 of a unit on, whole numbers are shown. Free space is rounded down and needed space
    // up, so the one byte over 1000 MiB reads as 1000 when it is free and as 1001 when it is
    // needed: the figures do not suggest that a file fits when it does not.
    QTest::newRow("free, rounded down") << 1000 * MiB + 1 << false << "1000 MiB";
    QTest::newRow("needed, rounded up") << 1000 * MiB + 1 << true << "1001 MiB";
    // 1.25 GiB lies between two tenths: 1.2 when rounded down, 1.3 when rounded up in the next
    // row.
    QTest::newRow("a tenth, down") << GiB * 5 / 4 << false << "1.2 GiB";
    QTest::newRow("a tenth, up") << GiB * 5 / 4 << true << "1.3 GiB";
    // One byte less than 1024 GiB rounds up to 1024, which has to be carried into the next unit
    // and not be printed as "1024 GiB".
    QTest::newRow("up into the next unit") << 1024 * GiB - 1 << true << "1 TiB";
    // Just below 100 a decimal is still in use, but rounding up reaches 100, where it is dropped:
    // the text is not "100.0 MiB".
    QTest::newRow("up to a hundred") << 100 * MiB - 1 << true << "100 MiB";
    // The largest count is 2^63 - 1, one byte short of 8 EiB, so the two directions differ here as
    // well, and neither may overflow on the way.
    QTest::newRow("largest count, down") << std::numeric_limits<qint64>::max() << false << "7.9 EiB";
    QTest::newRow("largest count, up") << std::numeric_limits<qint64>::max() << true << "8 EiB";
    QTest::newRow("negative") << qint64(-5) << false << "0 bytes";
}

void tst_DownloadQueues::byteCountForAPlayer()
{
    QFETCH(qint64, bytes);
    QFETCH(bool, roundUp);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(byteCountText(bytes, roundUp ? ByteRounding::Up : ByteRounding::Down)), text);
}

void tst_DownloadQueues::resumeOfAKeptPartial_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QByteArray>("kept");          // the bytes an earlier run left
    QTest::addColumn<QByteArray>("keptValidator"); // empty: no record beside them
    QTest::addColumn<QByteArrayList>("ranges");    // the Range header of each request
    QTest::addColumn<QString>("errText");
    QTest::addColumn<bool>("counted");

    // The file has 300000 bytes and an earlier run kept the first 100000, so a resume asks from
    // byte 100000, the first one missing. Each row says which Range headers the server has to see,
    // with an empty one for a plain GET.
    const QByteArray body = patternedBody(300000);
    const QByteArray head = body.left(100000);
    const QByteArray asked = "bytes=100000-";
    QTest::newRow("206 from the kept byte") << rangedResponse(body) << head << QByteArray("\"v1\"")
                                            << QByteArrayList{asked} << "" << true;
    // Without an ETag the record holds the date, and the next request sends that in If-Range. It
    // has to be the header's own text, as the server compares it with what it sends itself.
    Response lastModified = rangedResponse(body, {});
    lastModified.headers.append(qMakePair(QByteArray("Last-Modified"), QByteArray("Tue, 15 Dec 2026 10:00:00 GMT")));
    QTest::newRow("206, validated by date") << lastModified << head << QByteArray("Tue, 15 Dec 2026 10:00:00 GMT")
                                            << QByteArrayList{asked} << "" << true;
    Response offByTen = rangedResponse(body);
    // Asked for byte 100000, this server answers from 99990 and says so in its header. The queue
    // sees the mismatch, drops what was kept and asks once more without a range, which the server
    // answers in full.
    offByTen.rangeStartError = -10;
    QTest::newRow("206 at another byte: once more, whole")
        << offByTen << head << QByteArray("\"v1\"") << QByteArrayList{asked, ""}
        << "Restarting file.bin from byte 0: the server answered from byte 99990\n" << true;
    // Started over, cut, resumed, and answered from another byte again: that
    // body is never appended, and nothing is kept.
    Response offByTenAgain = offByTen;
    offByTenAgain.fault = Fault::DropMidBody;
    offByTenAgain.faultAtByte = 5000;
    offByTenAgain.faultedRequests = 2;
    // The first two requests carry the fault. The first is given up for its range, the second
    // starts from zero and is cut after 5000 bytes, and the third resumes there and is answered
    // from byte 4990. The file was already started over in this run, so the third reply is a
    // failure and not one more start.
    QTest::newRow("206 at another byte after starting over: refused")
        << offByTenAgain << head << QByteArray("\"v1\"") << QByteArrayList{asked, "", "bytes=5000-"}
        << "Restarting file.bin from byte 0: the server answered from byte 99990\n"
           "Resuming file.bin at byte 5000: Connection closed\n"
           "Failed: Asked from byte 5000, the server answered from byte 4990\n"
        << false;
    QTest::newRow("200: no range support") << Response::ok(body) << head << QByteArray("\"v1\"")
                                           << QByteArrayList{asked} << "" << true;
    // The record says v0 and the server has v1, so If-Range does not match and the whole new file
    // comes with status 200. The kept bytes are of the old file and are replaced, not added to.
    QTest::newRow("200: the validator changed") << rangedResponse(body) << head << QByteArray("\"v0\"")
                                                << QByteArrayList{asked} << "" << true;
    // 300004 bytes are kept of a file of 300000, so the range starts past its end.
    QTest::newRow("416: kept more than the file has")
        << rangedResponse(body) << body + "more" << QByteArray("\"v1\"") << QByteArrayList{"bytes=300004-", ""}
        << "Restarting file.bin from byte 0: the server answered 416 Range Not Satisfiable\n" << true;
    // Without a record there is no telling which version of the file the bytes are from, so the
    // request goes out without a range.
    QTest::newRow("bytes without a record") << rangedResponse(body) << head << QByteArray()
                                            << QByteArrayList{""} << "" << true;
    // The whole file is checked, kept bytes included.
    const QByteArray spoiled = QByteArray(100000, 'x');
    // The resume itself goes well; the digest over kept and new bytes together shows the damage.
    // The partial is then deleted, or each later run would resume from the same bad bytes and fail
    // again.
    QTest::newRow("kept bytes that are not the file's")
        << rangedResponse(body) << spoiled << QByteArray("\"v1\"") << QByteArrayList{asked}
        << QString("Failed: SHA-256 of the body is " + sha256Hex(spoiled + body.mid(100000)) + ", the list gives "
                   + sha256Hex(body) + "\n")
        << false;
}

void tst_DownloadQueues::resumeOfAKeptPartial()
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
    writeFile("file.bin", "an older copy");

    DownloadManager queue;
    queue.setExpectedDigests({{url, digest}});
    QSignalSpy progress(&queue, &DownloadQueue::updateProgress);
    QSignalSpy finished(&queue, &DownloadQueue::finished);
    StreamCapture streams;
    queue.enqueueUrls({url});
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);
    streams.stop();

    // Compares the number of requests as well as their ranges, so a needless extra request fails
    // the row.
    QCOMPARE(server->requestedRanges(), ranges);
    QCOMPARE(QString::fromLocal8Bit(streams.err()), errText);
    QCOMPARE(readFile("file.bin"), counted ? body : QByteArray("an older copy"));
    // Whatever the outcome, nothing is left of the partial: used up or of no
    // use.
    QCOMPARE(entriesBelow("."), QStringList{"file.bin"});
    if (counted) {
        // The bars count the kept bytes too.
        const QList<QVariant> last = progress.at(progress.count() - 2);
        QCOMPARE(last.at(0).toLongLong(), qint64(body.size()));
        QCOMPARE(last.at(1).toLongLong(), qint64(body.size()));
    }
    // The rows with a single ranged request that the server really answered with a part. There it
    // has to have sent 200000 bytes, which shows that the kept ones were not transferred again.
    if (ranges == QByteArrayList{"bytes=100000-"} && response.acceptsRanges && keptValidator != "\"v0\"")
        QCOMPARE(server->bodyBytesSent(), qint64(body.size() - 100000));
}

void tst_DownloadQueues::cutTransferResumed_data()
{
    QTest::addColumn<Response>("response");          // the first run's server
    QTest::addColumn<QByteArrayList>("firstRanges");
    QTest::addColumn<QString>("firstErr");
    QTest::addColumn<qint64>("keptLength");          // -1: nothing kept
    QTest::addColumn<QByteArrayList>("nextRanges");  // the next run's, against a sound server

    const QByteArray body = patternedBody(10000);
    // The drop comes after 1000 bytes of each reply, not at byte 1000 of the file. A plain GET
    // therefore ends at 1000, the resume from there at 2000, and the one after it at 3000, which
    // is where the run gives up and leaves the bytes for the next.
    Response dropping = rangedResponse(body);
    dropping.fault = Fault::DropMidBody;
    dropping.faultAtByte = 1000;
    QTest::newRow("dropped every time: resumed twice, then left")
        << dropping << QByteArrayList{"", "bytes=1000-", "bytes=2000-"}
        << "Resuming file.bin at byte 1000: Connection closed\n"
           "Resuming file.bin at byte 2000: Connection closed\n"
           "Failed: Connection closed\n"
        << qint64(3000) << QByteArrayList{"bytes=3000-"};
    // The fault applies to the first request only, so the resume at byte 1000 brings the remaining
    // 9000 bytes and the run succeeds; the line about resuming is all that shows of it.
    Response droppedOnce = dropping;
    droppedOnce.faultedRequests = 1;
    QTest::newRow("dropped once: resumed in the run") << droppedOnce << QByteArrayList{"", "bytes=1000-"}
                                                      << "Resuming file.bin at byte 1000: Connection closed\n"
                                                      << qint64(-1) << QByteArrayList{};
    // A stall is not resumed within the run, unlike a closed connection: the file fails after one
    // bound, and its 1000 bytes wait for the next run.
    Response stalling = dropping;
    stalling.fault = Fault::Stall;
    QTest::newRow("stalled: left for the next run")
        << stalling << QByteArrayList{""}
        << QStringLiteral("Failed: No data received for %1 seconds\n").arg(stallBoundMs / 1000.0) << qint64(1000)
        << QByteArrayList{"bytes=1000-"};
    // With no ETag there is nothing to ask the rest of the same file by, so the drop is final,
    // nothing is kept, and the next run starts with a plain GET.
    Response noValidator = dropping;
    noValidator.headers.clear();
    QTest::newRow("dropped, no validator: as before") << noValidator << QByteArrayList{""}
                                                      << "Failed: Connection closed\n" << qint64(-1)
                                                      << QByteArrayList{""};
    // The resume is answered with status 200 and the whole file. Those bytes replace the first
    // 1000 instead of following them, and the file is still complete within the run.
    Response refusedRange = droppedOnce;
    refusedRange.acceptsRanges = false;
    QTest::newRow("dropped, no range support: whole again")
        << refusedRange << QByteArrayList{"", "bytes=1000-"} << "Resuming file.bin at byte 1000: Connection closed\n"
        << qint64(-1) << QByteArrayList{};
}

void tst_DownloadQueues::cutTransferResumed()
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
    // A row without ranges for a next run is one whose first run already succeeded.
    const bool done = nextRanges.isEmpty();
    QCOMPARE(readFile("file.bin"), done ? body : QByteArray("an older copy"));
    const QString part = partialFolder + "/" + digest + ".part";
    if (keptLength >= 0) {
        QCOMPARE(readFile(part), body.left(int(keptLength)));
        QVERIFY(QFile::exists(partialFolder + "/" + digest + ".state"));
    } else {
        QCOMPARE(entriesBelow("."), QStringList{"file.bin"});
    }
    if (done)
        return;

    // The next run, against a server that sends all it is asked for.
    server->route("/file.bin", rangedResponse(body, response.headers.isEmpty() ? QByteArray() : "\"v1\""));
    // The server's log goes on from the first run, so only what was added after this point belongs
    // to the second.
    const int before = server->requestedRanges().size();
    // No error output at all: the second run finds the partial, asks for what its row says and
    // completes the file.
    QCOMPARE(runGameFileQueue(url, digest), QByteArray());
    QCOMPARE(server->requestedRanges().mid(before), nextRanges);
    QCOMPARE(readFile("file.bin"), body);
    QCOMPARE(entriesBelow("."), QStringList{"file.bin"});
}

void tst_DownloadQueues::abandonedTransferKept()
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
        // Held by pointer so that the test can destroy the queue in the middle of a transfer, as
        // closing the window does.
        auto queue = std::make_unique<DownloadManager>();
        queue->setExpectedDigests({{url, digest}});
        StreamCapture streams;
        queue->enqueueUrls({url});
        // The bytes have to be seen on disk while the transfer is still open. No stall bound is
        // set here: the queue's own 30 seconds are longer than this wait, so the stall does not
        // end the transfer first.
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(partialFolder + "/" + digest + ".part").size(), qint64(4000),
                                  transferTimeoutMs);
        queue.reset();
        streams.stop();
        // Closing is no failure of the file, so no line is written for it.
        QCOMPARE(streams.err(), QByteArray());
    }
    QCOMPARE(readFile(partialFolder + "/" + digest + ".part"), body.left(4000));
    // The record is complete when the queue is gone, and its length agrees with the 4000 bytes
    // beside it. This is the form plantPartial writes for the other tests.
    QCOMPARE(readFile(partialFolder + "/" + digest + ".state"),
             "url " + url.toUtf8() + "\nvalidator \"v1\"\nlength 4000\n");
    QVERIFY(!QFile::exists("file.bin"));
}

void tst_DownloadQueues::sameOutcomeSideBySide()
{
    // Every kind of outcome among files that succeed, run one at a time and
    // six at a time: scripts that read the output must not tell them apart.
    const QByteArray big = patternedBody(200 * 1024);
    // Cut once at half, byte 102400 of 204800, and then resumed, so this file is among those that
    // succeed.
    Response dropped = rangedResponse(big);
    dropped.fault = Fault::DropMidBody;
    dropped.faultedRequests = 1;
    // Never completes. It has a validator, so its first 3000 bytes and their record stay and are
    // part of the files compared between the two runs.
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
        // For two cases the list's digest is of something other than what the server sends:
        // "/wrong.txt" has to fail on it, and "/gone.txt" and "/moved.txt" need one only to be
        // requested at all.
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
        // Also sets the count of faults back, so that "/cut.bin" is dropped in the second run as
        // it was in the first.
        server->forgetRequests();
        const QFileInfoList left =
            QDir(".").entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // The first run leaves finished files and the stalled file's partial. With the partial
        // still there the second run would resume instead of starting anew, and the two could not
        // be compared.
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
        // Failures may be found in another order when transfers overlap, so the error lines are
        // compared as a sorted set. The standard output and the signals are not sorted: their
        // order has to be the same.
        result.errLines.sort();
        result.files = entriesBelow(".");
        // A folder in the list gets an empty entry, which keeps the contents in step with the
        // names.
        for (const QString& file : result.files)
            result.contents << (QFileInfo(file).isFile() ? readFile(file) : QByteArray());
        result.allSucceeded = queue.everyTransferSucceeded();
    };
    Run one;
    Run six;
    run(1, one);
    // A failed QVERIFY in the lambda returns from the lambda only. Without this check the test
    // would go on and compare a run that did not finish.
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
    // The five files ok1 to ok5, ok7, and cut.bin after its resume. The three "Failed:" lines
    // below are those of the 404, the stall and the wrong digest; the redirect and the missing
    // folder have messages of their own.
    QCOMPARE(one.log.filter("total:").size(), 7);
    QCOMPARE(one.errLines.filter("Failed: ").size(), 3);
    QCOMPARE(one.errLines.filter("Resuming cut.bin").size(), 1);
    QCOMPARE(one.errLines.filter("Problem opening save file 'missing/ok6.txt'").size(), 1);
}

void tst_DownloadQueues::brokenConnectionSparesTheOthers()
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
        // Lengths from 1601 to 1605 give the five bodies different digests, so each is really
        // fetched and holds a connection. At 40 ms a piece, 16 pieces keep it for about 0.6
        // seconds.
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
    // All eight at once. Five slow files and the cut one fill the six connections, so the last two
    // are the ones that would have to queue behind the broken one.
    queue.setMaxTransfers(int(urls.size()));
    queue.setExpectedDigests(digests);
    QSignalSpy finished(&queue, &DownloadQueue::finished);
    StreamCapture streams;
    queue.enqueueUrls(urls);
    QVERIFY(QTest::qWaitFor([&] { return finished.count() == 1; }, transferTimeoutMs));
    streams.stop();
    // Half of 204800 bytes. It is the only line, so the break touched no other transfer.
    QCOMPARE(QString::fromLocal8Bit(streams.err()),
             QStringLiteral("Resuming cut.bin at byte 102400: Connection closed\n"));
    QCOMPARE(streams.out(), expectedOut);
    for (int i = 0; i < routes.size(); ++i)
        QCOMPARE(readFile(QString::fromLatin1(routes[i].first.mid(1))), bodies[i]);
    QVERIFY(queue.everyTransferSucceeded());
    QByteArrayList expectedTargets;
    for (const auto& route : routes)
        expectedTargets << route.first;
    // The resume is a second request for the same target; every other target appears once.
    expectedTargets << "/cut.bin";
    // The requests arrive in no fixed order, so both lists are sorted in the same way before they
    // are compared.
    QCOMPARE(TestHttpServer::sortedWithinStages(server->requestedTargets()),
             TestHttpServer::sortedWithinStages(expectedTargets));
}

void tst_DownloadQueues::reportOrderWhenALaterFileFinishesFirst()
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
        // Notes which file the bar was following by the total it was given: 4096 for the slow
        // file, 5 for the quick one. The closing report of the queue has no speed text and is left
        // out.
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
    // One label and no count: the finished second file is held back until the first one in the
    // list has been reported.
    QCOMPARE(log, QStringList{"label:slow.bin"});
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);
    streams.stop();

    QCOMPARE(QString::fromLocal8Bit(streams.out()),
             "Downloading " + slowUrl + "...\nSucceeded.\nDownloading " + quickUrl + "...\nSucceeded.\n");
    QCOMPARE(log, (QStringList{"label:slow.bin", "total:1", "label:quick.txt", "total:2"} + endOfManagerQueue));
    // The file bar followed the first file of the list only; the total bar
    // the bytes of both, never back, up to all of them.
    QVERIFY(!progressOf.isEmpty());
    // The quick file was complete before its turn came, so it was reported without ever moving the
    // file bar.
    QVERIFY(!progressOf.contains("5"));
    qint64 previous = 0;
    for (const QList<QVariant>& report : totalBytes) {
        // Both files feed this bar at the same time, and still a report may not be lower than the
        // one before. The total is 4101 throughout, since both sizes were listed before the start.
        QVERIFY(report.at(0).toLongLong() >= previous);
        QCOMPARE(report.at(1).toLongLong(), qint64(slowBody.size() + 5));
        previous = report.at(0).toLongLong();
    }
    QCOMPARE(previous, qint64(slowBody.size() + 5));
}

void tst_DownloadQueues::closedWithSeveralInFlight()
{
    // The player closes the window while three files arrive side by side:
    // each one's bytes stay, and the next run asks each for its rest only.
    QList<QByteArray> bodies;
    QStringList urls;
    QHash<QString, QByteArray> digests;
    for (int i = 0; i < 3; ++i) {
        bodies << patternedBody(10000 + i * 1000);
        // Each file has its own validator, length and cut, at 4000, 4500 and 5000 bytes. A record
        // or an offset mixed up between transfers would show in the ranges or the contents of the
        // next run.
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
        // Waits until all three have stalled with their bytes on disk, so the close below finds
        // three open transfers whatever order they got there in.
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
    // Leaves only the requests of the second run to be compared below.
    server->forgetRequests();
    DownloadManager queue;
    queue.setExpectedDigests(digests);
    QCOMPARE(errorsOfRun(queue, urls), QByteArray());
    QByteArrayList ranges = server->requestedRanges();
    std::sort(ranges.begin(), ranges.end());
    // Sorted, as the three requests may arrive in any order. No plain GET is among them, so none
    // of the files started over.
    QCOMPARE(ranges, (QByteArrayList{"bytes=4000-", "bytes=4500-", "bytes=5000-"}));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(readFile("file" + QString::number(i) + ".bin"), bodies[i]);
    // With its last partial used up, the folder itself is removed.
    QVERIFY(!QFileInfo::exists(partialFolder));
}

void tst_DownloadQueues::oneDigestFetchedOnce_data()
{
    QTest::addColumn<bool>("firstFails");
    QTest::addColumn<int>("transfers");
    QTest::newRow("first in place, one at a time") << false << 1;
    QTest::newRow("first in place, side by side") << false << 6;
    QTest::newRow("first failed, side by side") << true << 6;
}

void tst_DownloadQueues::oneDigestFetchedOnce()
{
    QFETCH(bool, firstFails);
    QFETCH(int, transfers);
    const QByteArray body = patternedBody(50000);
    // The queue does not make folders for its files, so the test has to. Without it b.pak and
    // c.pak would be skipped as names that cannot be opened.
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
    // Three names share one digest. When the first arrives, the other two are made from it without
    // a request; when it fails, the next name is fetched in its place and the third is made from
    // that one.
    QCOMPARE(requested, firstFails ? (QByteArrayList{"/a.pak", "/d.txt", "/maps/b.pak"})
                                   : (QByteArrayList{"/a.pak", "/d.txt"}));
    // readFile answers "<absent>" for a file that does not exist, so the failed name has to be
    // missing and not merely empty.
    QCOMPARE(readFile("a.pak"), firstFails ? QByteArray("<absent>") : body);
    QCOMPARE(readFile("maps/b.pak"), body);
    QCOMPARE(readFile("maps/c.pak"), body);
    QByteArray expectedOut;
    // A file made from its twin prints the same two lines as one that was downloaded, so the
    // output does not show how it came about.
    for (int i = 0; i < 4; ++i)
        expectedOut += "Downloading " + urls[i].toUtf8() + "...\n" + (firstFails && i == 0 ? "" : "Succeeded.\n");
    QCOMPARE(streams.out(), expectedOut);
    QCOMPARE(log.filter("total:").size(), firstFails ? 3 : 4);
}

void tst_DownloadQueues::stalePartialsRemoved()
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
    // The first digest is given in capitals while the files on disk are named in small letters. A
    // comparison that minded the case would delete a partial that is still good.
    const QHash<QString, QByteArray> toFetch{{listedUrl, listed.toUpper()}, {"http://h/b.pak", movedDigest}};

    PartialDownload::removeStale(toFetch);
    // Gone are both files of the digest that is no longer listed, the record for the moved URL,
    // the unrelated notes.txt, and the unfinished temporary record beside the listed one.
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

void tst_DownloadQueues::unusablePartialFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a file") << "file" << "tarnwick-partial is not a folder";
#ifndef Q_OS_WIN
    QTest::newRow("a link to a folder elsewhere") << "link" << "tarnwick-partial is a link or reparse point";
#endif
}

void tst_DownloadQueues::unusablePartialFolder()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    // Where the link of the second row leads. It has to be empty at the end: partial downloads
    // must not be written through a link.
    const QString outside = QDir(installation->rootPath()).filePath("outside");
    QVERIFY(QDir().mkpath(outside));
    if (kind == "file")
        writeFile(partialFolder, "not a folder");
    else
        QVERIFY(QFile::link(outside, partialFolder));
    const QByteArray body = patternedBody(10000);
    Response droppedOnce = rangedResponse(body);
    // With a usable folder this drop would be resumed, as cutTransferResumed shows. Here the same
    // reply has to end as a failure.
    droppedOnce.fault = Fault::DropMidBody;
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
    QCOMPARE(QString::fromLocal8Bit(streams.err()),
             "Partial downloads are not kept: " + reason + "\nFailed: Connection closed\n");
    QVERIFY(!QFile::exists("file.bin"));
    QCOMPARE(readFile("next.bin"), QByteArray("next"));
    QVERIFY(entriesBelow(outside).isEmpty());
    PartialDownload::removeStale({});
    // exists() follows a link and would say no if its target were gone, so the link itself is
    // asked for as well. Whatever stands in the folder's place is not the patcher's and is not
    // removed.
    QVERIFY(QFileInfo(partialFolder).exists() || QFileInfo(partialFolder).isSymLink());
}

void tst_DownloadQueues::progressTotalOfAResumedBody_data()
{
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<qint64>("total");
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    QTest::newRow("whole body") << qint64(0) << qint64(300) << qint64(300);
    // The server announces the length of what it sends, so the 100 kept bytes are added: 100 + 200
    // = 300, the size of the whole file.
    QTest::newRow("the rest after kept bytes") << qint64(100) << qint64(200) << qint64(300);
    // -1 means that no length was announced. It has to pass through as it is; adding the kept
    // bytes would make it 99, a total that looks real.
    QTest::newRow("no length") << qint64(100) << qint64(-1) << qint64(-1);
    // A hostile Content-Length after kept bytes: no signed overflow.
    QTest::newRow("largest length after kept bytes") << qint64(100000) << largest << largest;
    // The sum is exactly the largest count and is still exact. One byte more and the result would
    // be held at that count, as in the row above.
    QTest::newRow("just fits") << qint64(1) << largest - 1 << largest;
}

void tst_DownloadQueues::progressTotalOfAResumedBody()
{
    QFETCH(qint64, start);
    QFETCH(qint64, announced);
    QFETCH(qint64, total);
    QCOMPARE(progressTotal(start, announced), total);
}

void tst_DownloadQueues::progressRangeFitsTheBar_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    constexpr qint64 GiB = qint64(1) << 30;
    constexpr int intMax = std::numeric_limits<int>::max();
    // The bar works with int, so totals up to the largest int are passed on unchanged, and larger
    // ones are scaled down together with the received bytes.
    QTest::newRow("small file, byte for byte") << qint64(512) << qint64(2048) << 2048 << 512;
    QTest::newRow("largest total that fits") << qint64(intMax / 2) << qint64(intMax) << intMax << intMax / 2;
    // 2 GiB are one more than the largest int, so both numbers are halved: a maximum of 1 GiB and,
    // for the 512 MiB received, a value of 256 MiB. The share stays a quarter.
    QTest::newRow("2 GiB, a quarter") << GiB / 2 << 2 * GiB << int(GiB) << int(GiB / 4);
    QTest::newRow("3 GiB, half") << 3 * GiB / 2 << 3 * GiB << int(3 * GiB / 2) << int(3 * GiB / 4);
    QTest::newRow("3 GiB, whole") << 3 * GiB << 3 * GiB << int(3 * GiB / 2) << int(3 * GiB / 2);
    // 2^40 has to be divided by 1024 before it fits, which gives 2^30. A single halving, enough
    // for the rows above, would still be far too large.
    QTest::newRow("1 TiB, a third") << 1024 * GiB / 3 << 1024 * GiB << int(GiB) << int(GiB / 3);
    // A server may send more than it announced. The value stops at the maximum, as a bar cannot
    // show more than full.
    QTest::newRow("more than announced") << qint64(5000) << qint64(4000) << 4000 << 4000;
    QTest::newRow("no length announced") << qint64(100) << qint64(-1) << -1 << 100;
    // Without a total there is nothing to scale by, so the value is the byte count itself, held at
    // the largest int, and the maximum of -1 tells that no length is known.
    QTest::newRow("no length, past 2 GiB") << 5 * GiB << qint64(-1) << -1 << intMax;
}

void tst_DownloadQueues::progressRangeFitsTheBar()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(int, maximum);
    QFETCH(int, value);
    const ProgressRange range = progressRange(received, total);
    QCOMPARE(range.maximum, maximum);
    QCOMPARE(range.value, value);
}

void tst_DownloadQueues::progressOfAFileOver2GiB()
{
    // Zeros made as they are sent: 3 GiB pass through a few megabytes.
    constexpr qint64 size = qint64(3) << 30;
    // The reply states its length, so the reports have a total, and the size lies past what a
    // signed 32-bit count can hold.
    server->route("/huge.bin", Response::zeros(size));
    const QString url = server->url("/huge.bin");

    DownloadManager queue;
    // The digest of the body is written out, as there is no body in memory that sha256Hex could
    // take.
    queue.setExpectedDigests({{url, "305b66a59d15b252092fbda9d09711230c429f351897cbd430e7b55a35fd3b97"}});
    qint64 reports = 0;
    qint64 lastReceived = -1;
    qint64 pastTwoGiB = 0;
    bool consistent = true;
    connect(&queue, &DownloadQueue::updateProgress, this,
            [&](qint64 received, qint64 total, const QString& speed) {
                if (speed.isEmpty())
                    return; // the end of the queue's 100 of 100
                ++reports;
                // The bar's share is the byte counts' share, to a millionth.
                const ProgressRange range = progressRange(received, total);
                const double shown = double(range.value) / range.maximum;
                // Collected into one flag, since a QVERIFY in the lambda would leave only the
                // lambda and go through for every report. The reports also have to name the full
                // size each time and never go back.
                consistent = consistent && total == size && received >= lastReceived
                             && std::abs(shown - double(received) / double(total)) < 1e-6;
                lastReceived = received;
                // Counts reports beyond 2 GiB, where a count squeezed into an int would have
                // wrapped. Without them the check of the shares would prove little.
                if (received > (qint64(2) << 30))
                    ++pastTwoGiB;
            });
    QSignalSpy finished(&queue, &DownloadQueue::finished);
    StreamCapture streams;
    queue.enqueueUrls({url});
    // Four minutes, as 3 GiB are sent, hashed and written to disk here.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 240000);
    streams.stop();

    QCOMPARE(streams.err(), QByteArray());
    // The flag starts out true, so it means something only if there was a report to judge.
    QVERIFY(reports > 0);
    QVERIFY(consistent);
    QVERIFY(pastTwoGiB > 0);
    QCOMPARE(lastReceived, size);
    QCOMPARE(QFileInfo("huge.bin").size(), size);
    // Frees the 3 GiB at once, and shows that the queue no longer holds the file open where that
    // would prevent its removal.
    QVERIFY(QFile::remove("huge.bin"));
}

// Gives the program a QCoreApplication and its event loop without the GUI parts. The include after
// it brings in the generated code for the test class, which is needed here because a class with
// Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_DownloadQueues)
#include "tst_DownloadQueues.moc"
