// What bounds the bytes the game file queue puts on disk (core/BodyBound.cpp)
// against the tests' own loopback HTTP server: a listed size, the free-space
// margin of the installation's volume and the partial downloads folder's cap,
// shared by every transfer in flight and by the copies of a twin.
#include "core/BodyBound.h"
#include "core/ByteCount.h"
#include "core/DownloadManager.h"
#include "core/Transfer.h"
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
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using Response = TestHttpServer::Response;
using Fault = TestHttpServer::Fault;

Q_DECLARE_METATYPE(TestHttpServer::Response)

namespace {

// The bytes of every file below the working folder.
qint64 bytesBelowWorkingFolder()
{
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
    const qint64 usedAtStart = bytesBelowWorkingFolder();
    return [=] { return freeSpaceMargin + room - (bytesBelowWorkingFolder() - usedAtStart); };
}

} // namespace

class tst_BodyBound : public DownloadSuite
{
    Q_OBJECT

private slots:
    void boundedBody_data();
    void boundedBody();
    void transfersInFlightShareThePartialCap();
    void twinCopiesKeepTheMargin_data();
    void twinCopiesKeepTheMargin();
};

void tst_BodyBound::boundedBody_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<qint64>("kept");        // bytes an earlier run kept, with their record
    QTest::addColumn<qint64>("listedSize");  // -1: none
    QTest::addColumn<QString>("bound");      // "", "margin", "cap" or "small volume": what else bounds the file
    QTest::addColumn<QString>("errText");

    QTest::newRow("endless, with a listed size") << Response::endless("\"v1\"") << qint64(0) << qint64(100000)
                                                 << "" << "Failed: The body is longer than the listed 100000 bytes\n";
    // A range that claims to end inside the size, then goes on: the kept
    // bytes count.
    Response lyingRange = Response::endless("\"v1\"");
    lyingRange.status = 206;
    lyingRange.headers.append(qMakePair(QByteArray("Content-Range"), QByteArray("bytes 60000-99999/100000")));
    QTest::newRow("endless after kept bytes, with a listed size")
        << lyingRange << qint64(60000) << qint64(100000) << ""
        << "Failed: The body is longer than the listed 100000 bytes\n";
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

void tst_BodyBound::boundedBody()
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
    const QByteArray digest = sha256Hex("the listed file");
    writeFile("file.bin", "an older copy");
    const QByteArray otherDigest = sha256Hex("another file");
    const QString otherPart = partialFolder + "/" + otherDigest + ".part";
    plantPartial(otherDigest, "other", server->url("/other.bin"), "\"v1\"");
    if (kept > 0)
        plantPartial(digest, patternedBody(int(kept)), url, "\"v1\"");
    if (bound == "cap") {
        // Sparse: the cap's worth of kept bytes occupies next to nothing.
        QFile other(otherPart);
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
        QVERIFY(marginBytes > 0);
        queue.setFreeSpaceMargin(marginBytes);
        margin = QString::fromStdString(byteCountText(marginBytes));
    }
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
    QCOMPARE(QDir(partialFolder).entryList(QDir::Files | QDir::Hidden, QDir::Name), left);
    if (bound != "cap")
        QCOMPARE(readFile(otherPart), QByteArray("other"));
}

// Six transfers without a size at once, each sent 1 MiB and then stalled,
// with room for 3.5 MiB below the partial downloads folder's cap: the cap
// counts what every transfer in flight holds, so some of them are cut off
// and the folder never holds more than the cap, however they interleave.
void tst_BodyBound::transfersInFlightShareThePartialCap()
{
    constexpr qint64 MiB = 1024 * 1024;
    const QByteArray otherDigest = sha256Hex("another file");
    plantPartial(otherDigest, "other", server->url("/other.bin"), "\"v1\"");
    {
        // Sparse: the cap's worth of kept bytes occupies next to nothing.
        QFile other(partialFolder + "/" + otherDigest + ".part");
        QVERIFY(other.open(QIODevice::ReadWrite));
        const qint64 record = QFileInfo(partialFolder + "/" + otherDigest + ".state").size();
        if (!other.resize(partialFolderCap - 7 * MiB / 2 - record))
            QSKIP("no sparse file of the cap's size here");
    }
    QStringList urls;
    QHash<QString, QByteArray> digests;
    for (int i = 0; i < 6; ++i) {
        const QByteArray body = patternedBody(int(2 * MiB)) + QByteArray::number(i);
        Response response = Response::faulty(Fault::Stall, body);
        response.faultAtByte = MiB;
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
    QVERIFY2(cutOff >= 1 && cutOff + stalled == 6, qPrintable(err));
    // The stalled ones keep their bytes for the next run, within the cap.
    qint64 folderBytes = 0;
    for (const QFileInfo& file : QDir(partialFolder).entryInfoList(QDir::Files | QDir::Hidden))
        folderBytes += file.size();
    QVERIFY(folderBytes <= partialFolderCap);
    QCOMPARE(QDir(partialFolder).entryList({"*.part"}, QDir::Files).size(), 1 + stalled);
}

void tst_BodyBound::twinCopiesKeepTheMargin_data()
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
void tst_BodyBound::twinCopiesKeepTheMargin()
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
    queue.setFreeSpaceProbe(smallVolume(3 * body.size() / 2));
    QCOMPARE(QString::fromLocal8Bit(errorsOfRun(queue, urls)), errText);
    QCOMPARE(server->requestedTargets(), QByteArrayList{"/a.pak"});
    QCOMPARE(readFile("a.pak"), body);
    QCOMPARE(entriesBelow("."), QStringList{"a.pak"});
}

QTEST_GUILESS_MAIN(tst_BodyBound)
#include "tst_BodyBound.moc"
