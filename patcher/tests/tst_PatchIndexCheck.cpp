// The fetch of the signed index is bounded: a server that stalls, trickles
// past the overall limit or is not there ends the check as unreachable, in
// time, without writing anything.
#include "core/PatchIndexCheck.h"
#include "support/StreamCapture.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(TestHttpServer::Response)

class PatchIndexCheckTest : public QObject
{
    Q_OBJECT

private slots:
    // The build setting as the window reads it: empty means no index; a text
    // that is not one or two keys refuses every index rather than none.
    void keysFromTheSetting()
    {
        const char* key = "RWR85/citHJ/bpuyXjVX/4En2P6jcuT/dHSmj7AKEYVYfLPZK6nT1dPL";
        QVERIFY(!patchListKeysFromSetting("").required);
        const PatchListKeys one = patchListKeysFromSetting(key);
        QVERIFY(one.required);
        QCOMPARE(one.keys.size(), size_t(1));
        const PatchListKeys broken = patchListKeysFromSetting(std::string(key) + ",");
        QVERIFY(broken.required);
        QVERIFY(broken.keys.empty());
    }

    void boundedFetch_data()
    {
        QTest::addColumn<TestHttpServer::Response>("indexResponse");
        QTest::addColumn<bool>("serverListens");
        QTest::addColumn<QByteArray>("failure");
        const QByteArray index(4000, 'x');
        QTest::newRow("stall mid-body") << TestHttpServer::Response::faulty(TestHttpServer::Fault::Stall, index)
                                        << true << QByteArray("Failed: No data received for 0.3 seconds\n");
        QTest::newRow("trickle past the overall limit")
            << TestHttpServer::Response::trickle(index, 100) << true
            << QByteArray("Failed: The signed index did not arrive within 0.8 seconds\n");
        QTest::newRow("dropped mid-body") << TestHttpServer::Response::faulty(TestHttpServer::Fault::DropMidBody, index)
                                          << true << QByteArray();
        QTest::newRow("nobody listening") << TestHttpServer::Response() << false << QByteArray();
    }

    void boundedFetch()
    {
        QFETCH(TestHttpServer::Response, indexResponse);
        QFETCH(bool, serverListens);
        QFETCH(QByteArray, failure);
        QTemporaryDir installation;
        QVERIFY(installation.isValid());
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(installation.path()));

        TestHttpServer server;
        quint16 port = TestHttpServer::refusingPort();
        if (serverListens) {
            QVERIFY(server.listen());
            port = server.port();
            server.route("/patchindex.txt", indexResponse);
        }
        PatchIndexCheck check(QStringLiteral("http://127.0.0.1:%1/").arg(port), {});
        check.setStallTimeout(300);
        check.setOverallTimeout(800);
        QSignalSpy unreachable(&check, &PatchIndexCheck::unreachable);
        QSignalSpy refused(&check, &PatchIndexCheck::refused);
        QSignalSpy accepted(&check, &PatchIndexCheck::accepted);
        StreamCapture streams;
        check.start();
        // Far below the default bounds (30 s stall, 60 s overall): the ones
        // set here are the ones that ended it.
        QTRY_COMPARE_WITH_TIMEOUT(unreachable.count(), 1, 10000);
        streams.stop();
        QCOMPARE(refused.count() + accepted.count(), 0);
        if (!failure.isEmpty())
            QCOMPARE(streams.err(), failure);
        else
            QVERIFY(streams.err().startsWith("Failed: "));
        QCOMPARE(QDir(installation.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        QDir::setCurrent(previous);
    }
};

QTEST_GUILESS_MAIN(PatchIndexCheckTest)
#include "tst_PatchIndexCheck.moc"
