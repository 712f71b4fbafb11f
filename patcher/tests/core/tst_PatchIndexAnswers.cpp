// What the signed index's check makes of each kind of answer, now that both
// files come through the transfers of the download queues: an answer without
// the file (another status, a redirect, a long error page) is a server
// without a signed index; a body past the file's bound is refused by that
// file's reason; a body without an announced length is taken, the signature
// being what vouches for it.
#include "core/PatchIndexCheck.h"
#include "support/StreamCapture.h"
#include "support/TestHttpServer.h"
#include "support/WorkingFolder.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(TestHttpServer::Response)

class tst_PatchIndexAnswers : public QObject
{
    Q_OBJECT

private slots:
    void answers_data()
    {
        QTest::addColumn<TestHttpServer::Response>("indexResponse");
        QTest::addColumn<TestHttpServer::Response>("signatureResponse");
        QTest::addColumn<QString>("reason");
        // The whole error stream, or its start when it ends with "...".
        QTest::addColumn<QByteArray>("failure");
        using Response = TestHttpServer::Response;
        const QByteArray index = "tarnwick-patchindex 1\nversion 1\n";
        const Response signature = Response::ok("not a signature\n");
        QTest::newRow("index missing")
            << Response::withStatus(404) << signature << "no signed index"
            << QByteArray("Failed: patchindex.txt: HTTP status 404\n");
        QTest::newRow("index redirected")
            << Response::redirect(302, "/elsewhere/patchindex.txt") << signature << "no signed index"
            << QByteArray("Failed: patchindex.txt: HTTP status 302\n");
        QTest::newRow("index missing, error page past the index's bound")
            << Response::withStatus(404, QByteArray(100 * 1024, '<')) << signature << "no signed index"
            << QByteArray("Failed: patchindex.txt: HTTP status 404\n");
        QTest::newRow("signature missing")
            << Response::ok(index) << Response::withStatus(404) << "no signed index"
            << QByteArray("Failed: patchindex.txt.minisig: HTTP status 404\n");
        QTest::newRow("signature past its bound")
            << Response::ok(index) << Response::ok(QByteArray(16 * 1024 + 1, 'x')) << "signature check failed"
            << QByteArray("Failed: patchindex.txt.minisig is larger than 16384 bytes\n");
        QTest::newRow("index chunked") << Response::ok(index, TestHttpServer::Framing::Chunked) << signature
                                       << "signature check failed"
                                       << QByteArray("Failed: The signature of patchindex.txt was refused: ...");
        QTest::newRow("index ended by the connection's close")
            << Response::ok(index, TestHttpServer::Framing::CloseDelimited) << signature << "signature check failed"
            << QByteArray("Failed: The signature of patchindex.txt was refused: ...");
    }

    void answers()
    {
        QFETCH(TestHttpServer::Response, indexResponse);
        QFETCH(TestHttpServer::Response, signatureResponse);
        QFETCH(QString, reason);
        QFETCH(QByteArray, failure);
        WorkingFolder installation;
        QVERIFY(installation.isValid());
        TestHttpServer server;
        QVERIFY(server.listen());
        server.route("/patchindex.txt", indexResponse);
        server.route("/patchindex.txt.minisig", signatureResponse);
        PatchIndexCheck check(server.url("/"), {});
        QSignalSpy refused(&check, &PatchIndexCheck::refused);
        QSignalSpy unreachable(&check, &PatchIndexCheck::unreachable);
        StreamCapture streams;
        check.start();
        QTRY_COMPARE_WITH_TIMEOUT(refused.count() + unreachable.count(), 1, 10000);
        streams.stop();
        QCOMPARE(refused.count(), 1);
        QCOMPARE(refused.at(0).at(0).toString(), reason);
        if (failure.endsWith("..."))
            QVERIFY2(streams.err().startsWith(failure.chopped(3)), streams.err().constData());
        else
            QCOMPARE(streams.err(), failure);
        QVERIFY(streams.out().startsWith("Downloading " + server.url("/patchindex.txt").toUtf8() + "...\n"));
        QCOMPARE(QDir(installation.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }
};

QTEST_GUILESS_MAIN(tst_PatchIndexAnswers)
#include "tst_PatchIndexAnswers.moc"
