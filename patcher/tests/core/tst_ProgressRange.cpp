// The figures of the file progress bar (core/ProgressRange.cpp): the total of
// a resumed body, a range that fits the bar's int, and a file over 2 GiB
// from the tests' own loopback HTTP server.
#include "core/DownloadManager.h"
#include "core/ProgressRange.h"
#include "support/DownloadSuite.h"
#include "support/StreamCapture.h"
#include "support/TestHttpServer.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

using Response = TestHttpServer::Response;

// Checks the arithmetic that turns 64-bit byte counts into an int range for a progress bar, first
// from tables and then on a live transfer. Qt Test calls each _data slot before the slot of the
// same name, which then runs once per row. The last test downloads 3 GiB through a DownloadManager
// and passes the counts it reports to progressRange, so the same scaling is tried on a real
// sequence of values.
class tst_ProgressRange : public DownloadSuite
{
    Q_OBJECT

private slots:
    void progressTotalOfAResumedBody_data();
    void progressTotalOfAResumedBody();
    void progressRangeFitsTheBar_data();
    void progressRangeFitsTheBar();
    void progressOfAFileOver2GiB();
};

void tst_ProgressRange::progressTotalOfAResumedBody_data()
{
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<qint64>("total");
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    QTest::newRow("whole body") << qint64(0) << qint64(300) << qint64(300);
    QTest::newRow("the rest after kept bytes") << qint64(100) << qint64(200) << qint64(300);
    // With no length announced the total stays -1: the 100 kept bytes must not be added, or the
    // sum of 99 would pass for a real total.
    QTest::newRow("no length") << qint64(100) << qint64(-1) << qint64(-1);
    // A hostile Content-Length after kept bytes: no signed overflow.
    QTest::newRow("largest length after kept bytes") << qint64(100000) << largest << largest;
    // The sum is exactly the largest qint64, the last case before the total has to be capped.
    QTest::newRow("just fits") << qint64(1) << largest - 1 << largest;
}

void tst_ProgressRange::progressTotalOfAResumedBody()
{
    QFETCH(qint64, start);
    QFETCH(qint64, announced);
    QFETCH(qint64, total);
    QCOMPARE(progressTotal(start, announced), total);
}

void tst_ProgressRange::progressRangeFitsTheBar_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");
    constexpr qint64 GiB = qint64(1) << 30;
    constexpr int intMax = std::numeric_limits<int>::max();
    QTest::newRow("small file, byte for byte") << qint64(512) << qint64(2048) << 2048 << 512;
    QTest::newRow("largest total that fits") << qint64(intMax / 2) << qint64(intMax) << intMax << intMax / 2;
    // 2 GiB is one more than an int can hold, so total and count are both halved: the maximum
    // becomes 1 GiB and the value a quarter of that.
    QTest::newRow("2 GiB, a quarter") << GiB / 2 << 2 * GiB << int(GiB) << int(GiB / 4);
    QTest::newRow("3 GiB, half") << 3 * GiB / 2 << 3 * GiB << int(3 * GiB / 2) << int(3 * GiB / 4);
    QTest::newRow("3 GiB, whole") << 3 * GiB << 3 * GiB << int(3 * GiB / 2) << int(3 * GiB / 2);
    // Ten halvings bring 1 TiB down to 1 GiB; nine would leave 2 GiB, still one too many for an
    // int.
    QTest::newRow("1 TiB, a third") << 1024 * GiB / 3 << 1024 * GiB << int(GiB) << int(GiB / 3);
    // The value stops at the maximum when more bytes arrive than were announced.
    QTest::newRow("more than announced") << qint64(5000) << qint64(4000) << 4000 << 4000;
    QTest::newRow("no length announced") << qint64(100) << qint64(-1) << -1 << 100;
    // Without a total there is nothing to scale by, so the count itself is capped at the largest
    // int.
    QTest::newRow("no length, past 2 GiB") << 5 * GiB << qint64(-1) << -1 << intMax;
}

void tst_ProgressRange::progressRangeFitsTheBar()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(int, maximum);
    QFETCH(int, value);
    const ProgressRange range = progressRange(received, total);
    QCOMPARE(range.maximum, maximum);
    QCOMPARE(range.value, value);
}

void tst_ProgressRange::progressOfAFileOver2GiB()
{
    // Zeros made as they are sent: 3 GiB pass through a few megabytes.
    constexpr qint64 size = qint64(3) << 30;
    server->route("/huge.bin", Response::zeros(size));
    const QString url = server->url("/huge.bin");

    DownloadManager queue;
    // The digest is keyed by the same url string that is enqueued below and belongs to this body,
    // so a change of size needs a new digest.
    queue.setExpectedDigests({{url, "305b66a59d15b252092fbda9d09711230c429f351897cbd430e7b55a35fd3b97"}});
    qint64 reports = 0;
    // Starts below zero so that a first report of 0 bytes passes the check that counts never go
    // back.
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
                // Gathered in a flag because a failing QVERIFY in the lambda would return from the
                // lambda only, not from the test.
                consistent = consistent && total == size && received >= lastReceived
                             && std::abs(shown - double(received) / double(total)) < 1e-6;
                lastReceived = received;
                if (received > (qint64(2) << 30))
                    ++pastTwoGiB;
            });
    QSignalSpy finished(&queue, &DownloadQueue::finished);
    StreamCapture streams;
    queue.enqueueUrls({url});
    // The wait runs the event loop, which the transfer and the in-process reports need; the limit
    // is four minutes.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 240000);
    streams.stop();

    QCOMPARE(streams.err(), QByteArray());
    QVERIFY(reports > 0);
    QVERIFY(consistent);
    // Proves that reports came from beyond 2 GiB, where the scaling matters, and not just from the
    // start.
    QVERIFY(pastTwoGiB > 0);
    QCOMPARE(lastReceived, size);
    QCOMPARE(QFileInfo("huge.bin").size(), size);
    QVERIFY(QFile::remove("huge.bin"));
}

QTEST_GUILESS_MAIN(tst_ProgressRange)
#include "tst_ProgressRange.moc"
