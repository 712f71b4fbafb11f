// The fetch of the signed index is bounded: a server that stalls, trickles
// past the overall limit or is not there ends the check as unreachable, in
// time, without writing anything; one that sends without end is not read
// past the index's size, even while the patcher's thread is busy.
#include "core/PatchIndexCheck.h"
#include "support/StreamCapture.h"
#include "support/TestHttpServer.h"
#include "support/WorkingFolder.h"

#include <QAtomicInteger>
#include <QDir>
#include <QHash>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

Q_DECLARE_METATYPE(TestHttpServer::Response)

namespace {

// A patch server on a thread of its own that answers patchindex.txt with a
// body that never ends (no length, up to a cap) once told to, so that it
// keeps sending while the test holds the patcher's thread. It counts the
// bytes the connection took from it.
class EndlessIndexServer : public QThread
{
public:
    static constexpr qint64 cap = qint64(256) << 20;

    EndlessIndexServer()
    {
        start();
        ready.acquire();
    }
    ~EndlessIndexServer() override
    {
        quit();
        wait();
    }
    quint16 port() const { return listeningPort; }
    bool requestSeen() const { return requested.loadAcquire() != 0; }
    void startSending() { sending.storeRelease(1); }
    qint64 bytesTaken() const { return taken.loadAcquire(); }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        listeningPort = server.serverPort();
        // The index's connection; the signature, asked for beside it, is
        // never answered.
        QTcpSocket* socket = nullptr;
        QHash<QTcpSocket*, QByteArray> requests;
        qint64 queued = 0;
        const QByteArray chunk(64 * 1024, '#');
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            QTcpSocket* connection = server.nextPendingConnection();
            QObject::connect(connection, &QTcpSocket::readyRead, [&, connection] {
                QByteArray& request = requests[connection];
                request += connection->readAll();
                if (request.startsWith("GET /patchindex.txt ") && request.contains("\r\n\r\n")) {
                    socket = connection;
                    requested.storeRelease(1);
                }
            });
            QObject::connect(connection, &QTcpSocket::bytesWritten,
                             [&](qint64 bytes) { taken.fetchAndAddOrdered(bytes); });
        });
        QTimer pump;
        QObject::connect(&pump, &QTimer::timeout, [&] {
            if (!socket || !sending.loadAcquire() || socket->state() != QAbstractSocket::ConnectedState)
                return;
            if (queued == 0)
                socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
            while (socket->bytesToWrite() < chunk.size() * 4 && queued < cap) {
                socket->write(chunk);
                queued += chunk.size();
            }
        });
        pump.start(1);
        ready.release();
        exec();
    }

private:
    QSemaphore ready;
    quint16 listeningPort = 0;
    QAtomicInt requested;
    QAtomicInt sending;
    QAtomicInteger<qint64> taken;
};

} // namespace

class PatchIndexCheckTest : public QObject
{
    Q_OBJECT

private slots:
    // The build setting as the window reads it: empty means no index; a text
    // that is not one or two keys refuses every index rather than none.
    void keysFromTheSetting()
    {
        const char* key = "RWR85/citHJ/bpuyXjVX/4En2P6jcuT/dHSmj7AKEYVYfLPZK6nT1dPL";
        QVERIFY(!trustedKeysFromSetting("").required);
        const TrustedKeys one = trustedKeysFromSetting(key);
        QVERIFY(one.required);
        QCOMPARE(one.keys.size(), size_t(1));
        const TrustedKeys broken = trustedKeysFromSetting(std::string(key) + ",");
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
        WorkingFolder installation;
        QVERIFY(installation.isValid());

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
    }

    // The signature is asked for while the index still arrives; the lines
    // come in the order of the two files all the same.
    void bothFilesAskedForAtOnce()
    {
        WorkingFolder installation;
        QVERIFY(installation.isValid());
        TestHttpServer server;
        QVERIFY(server.listen());
        server.route("/patchindex.txt", TestHttpServer::Response::trickle(QByteArray(1600, 'x'), 50));
        server.route("/patchindex.txt.minisig", TestHttpServer::Response::ok("not a signature\n"));
        PatchIndexCheck check(server.url("/"), {});
        QSignalSpy refused(&check, &PatchIndexCheck::refused);
        StreamCapture streams;
        check.start();
        QTRY_COMPARE_WITH_TIMEOUT(server.requestedTargets().size(), 2, 10000);
        QCOMPARE(refused.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 1, 10000);
        streams.stop();
        QCOMPARE(refused.at(0).at(0).toString(), QStringLiteral("signature check failed"));
        QCOMPARE(streams.out(), "Downloading " + server.url("/patchindex.txt").toUtf8() + "...\nSucceeded.\nDownloading "
                                    + server.url("/patchindex.txt.minisig").toUtf8() + "...\nSucceeded.\n");
    }

    // While the patcher's thread is busy elsewhere, Qt's network thread
    // stops taking an endless index once its bounded buffer is full, instead
    // of reading it all into memory; then the check refuses the index.
    void endlessIndexNotReadPastItsBound()
    {
        WorkingFolder installation;
        QVERIFY(installation.isValid());
        EndlessIndexServer server;
        PatchIndexCheck check(QStringLiteral("http://127.0.0.1:%1/").arg(server.port()), {});
        QSignalSpy refused(&check, &PatchIndexCheck::refused);
        StreamCapture streams;
        check.start();
        QTRY_VERIFY_WITH_TIMEOUT(server.requestSeen(), 10000);
        server.startSending();
        QThread::msleep(1500);
        // What the server got rid of in that time: the index's bound, Qt's
        // buffer and the system's socket buffers, never the body it offers.
        const qint64 taken = server.bytesTaken();
        QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 1, 10000);
        streams.stop();
        QVERIFY2(taken < qint64(32) << 20, QByteArray::number(taken).constData());
        QCOMPARE(refused.at(0).at(0).toString(), QStringLiteral("index malformed"));
        QCOMPARE(streams.err(), QByteArray("Failed: patchindex.txt is larger than 65536 bytes\n"));
    }
};

QTEST_GUILESS_MAIN(PatchIndexCheckTest)
#include "tst_PatchIndexCheck.moc"
