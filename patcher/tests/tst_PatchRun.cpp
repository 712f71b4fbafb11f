// Whole patch runs without keys and without a window, against the tests'
// loopback server: the stages in their order with what each reports, a list
// that fails ending the run before anything is checked, and a listed size
// bounding a game file's download.
#include "core/PatchRun.h"
#include "support/TestFiles.h"
#include "support/TestHttpServer.h"
#include "support/WorkingFolder.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(TestHttpServer::Response)

class tst_PatchRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void stagesInOrder();
    void failedListLeavesInstallationAlone_data();
    void failedListLeavesInstallationAlone();
    void listedSizeBoundsTheDownload();

private:
    // A run of the loopback server's lists, started; the spies are made
    // before it starts.
    void startRun();
    // Waits for the run's one end; its outcome.
    PatchRun::Outcome waitForEnd();

    // A run works in its current directory, the installation folder.
    WorkingFolder installation;
    QTemporaryDir published;
    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<PatchRun> run;
    std::unique_ptr<QSignalSpy> stages;
    std::unique_ptr<QSignalSpy> labels;
    std::unique_ptr<QSignalSpy> counts;
    std::unique_ptr<QSignalSpy> totals;
    std::unique_ptr<QSignalSpy> ends;
};

void tst_PatchRun::initTestCase()
{
    QVERIFY(installation.isValid() && published.isValid());
}

void tst_PatchRun::init()
{
    server.reset(new TestHttpServer);
    QVERIFY(server->listen());
    server->serveFolder(published.path());
}

void tst_PatchRun::cleanup()
{
    stages.reset();
    labels.reset();
    counts.reset();
    totals.reset();
    ends.reset();
    run.reset();
    server.reset();
    emptyFolder(installation.path());
    emptyFolder(published.path());
}

void tst_PatchRun::startRun()
{
    PatchRunSettings settings;
    settings.patchServerBaseUrl = server->url(QStringLiteral("/"));
    run.reset(new PatchRun(settings));
    stages.reset(new QSignalSpy(run.get(), &PatchRun::stageStarted));
    labels.reset(new QSignalSpy(run.get(), &PatchRun::updateProgressLabel));
    counts.reset(new QSignalSpy(run.get(), &PatchRun::updateTotalProgressMaximumValue));
    totals.reset(new QSignalSpy(run.get(), &PatchRun::updateTotalProgress));
    ends.reset(new QSignalSpy(run.get(), &PatchRun::ended));
    run->start();
}

PatchRun::Outcome tst_PatchRun::waitForEnd()
{
    if (!QTest::qWaitFor([this] { return !ends->isEmpty(); }, 20000))
        return PatchRun::Outcome(-1);
    // Nothing after the end.
    QTest::qWait(50);
    if (ends->size() != 1)
        return PatchRun::Outcome(-2);
    return ends->at(0).at(0).value<PatchRun::Outcome>();
}

// Lists, check, game files: each stage starts once, in that order; the count
// of files to fetch comes before the first of them, the end after the last.
void tst_PatchRun::stagesInOrder()
{
    const QByteArray current = "current\n", fresh = "fresh\n", lost = "lost on the server\n";
    writeFile(published.filePath(QStringLiteral("patchlist.txt")),
              "current.txt " + sha256Hex(current) + "\ndata/fresh.bin " + sha256Hex(fresh) + "\ndata/lost.bin "
                  + sha256Hex(lost) + "\n");
    writeFile(published.filePath(QStringLiteral("folders.txt")), "data\n");
    writeFile(published.filePath(QStringLiteral("exceptions.txt")), "");
    writeFile(published.filePath(QStringLiteral("data/fresh.bin")), fresh);
    writeFile(QStringLiteral("current.txt"), current);

    startRun();
    QCOMPARE(waitForEnd(), PatchRun::Outcome::FilesFetched);
    QCOMPARE(ends->at(0).at(1).toString(), QString());
    QList<PatchRun::Stage> stageOrder;
    for (const QList<QVariant>& stage : *stages)
        stageOrder << stage.at(0).value<PatchRun::Stage>();
    QCOMPARE(stageOrder, (QList<PatchRun::Stage>{PatchRun::Stage::Lists, PatchRun::Stage::Check,
                                                 PatchRun::Stage::GameFiles}));
    QCOMPARE(counts->size(), 1);
    QCOMPARE(counts->at(0).at(0).toInt(), 2);
    // One of the two arrived.
    QCOMPARE(totals->size(), 1);
    QCOMPARE(totals->at(0).at(0).toInt(), 1);
    QCOMPARE(labels->last().at(0).toString(), QStringLiteral("Finished"));
    QCOMPARE(TestHttpServer::sortedWithinStages(server->requestedTargets()),
             TestHttpServer::sortedWithinStages({"/patchlist.txt", "/folders.txt", "/exceptions.txt", "/data/fresh.bin", "/data/lost.bin"}));
    QCOMPARE(readFile(QStringLiteral("data/fresh.bin")), fresh);
}

void tst_PatchRun::failedListLeavesInstallationAlone_data()
{
    QTest::addColumn<QByteArray>("list");  // the list answered with the fault
    QTest::addColumn<TestHttpServer::Response>("response");
    QTest::addColumn<bool>("whole");
    const QByteArray page = "<!DOCTYPE html>\n<html><body>Sign in to continue</body></html>\n";
    QTest::newRow("all lists whole") << QByteArray() << TestHttpServer::Response() << true;
    QTest::newRow("exceptions 404") << QByteArray("/exceptions.txt") << TestHttpServer::Response::withStatus(404)
                                    << false;
    QTest::newRow("exceptions 500") << QByteArray("/exceptions.txt") << TestHttpServer::Response::withStatus(500)
                                    << false;
    QTest::newRow("exceptions dropped") << QByteArray("/exceptions.txt")
                                        << TestHttpServer::Response::faulty(TestHttpServer::Fault::DropMidBody,
                                                                            "config/ ini|cfg\n")
                                        << false;
    QTest::newRow("patch list is a sign-in page") << QByteArray("/patchlist.txt") << TestHttpServer::Response::ok(page)
                                                  << false;
}

// With one list failed, the run ends unreachable: the player's protected
// settings stay, no folder is made and nothing but the lists is asked for.
void tst_PatchRun::failedListLeavesInstallationAlone()
{
    QFETCH(QByteArray, list);
    QFETCH(TestHttpServer::Response, response);
    QFETCH(bool, whole);
    auto publish = [&](const QString& name, const QByteArray& content) {
        writeFile(published.filePath(name), content);
    };
    const QByteArray defaults = "server defaults\n";
    const QByteArray fresh = "new data\n";
    publish("patchlist.txt", "config/user.ini " + sha256Hex(defaults) + "\nmade/new.bin " + sha256Hex(fresh) + "\n");
    publish("folders.txt", "made\n");
    publish("exceptions.txt", "config/ ini|cfg\n");
    publish("config/user.ini", defaults);
    publish("made/new.bin", fresh);
    writeFile(QStringLiteral("config/user.ini"), "the player's own settings\n");
    if (!list.isEmpty())
        server->route(list, response);

    startRun();
    if (whole) {
        QCOMPARE(waitForEnd(), PatchRun::Outcome::FilesFetched);
        QCOMPARE(totals->last().at(0).toInt(), 1);
        QCOMPARE(TestHttpServer::sortedWithinStages(server->requestedTargets()),
             TestHttpServer::sortedWithinStages({"/patchlist.txt", "/folders.txt", "/exceptions.txt", "/made/new.bin"}));
    } else {
        QCOMPARE(waitForEnd(), PatchRun::Outcome::ServerUnreachable);
        QVERIFY(counts->isEmpty());
        QCOMPARE(TestHttpServer::sortedWithinStages(server->requestedTargets()),
             TestHttpServer::sortedWithinStages({"/patchlist.txt", "/folders.txt", "/exceptions.txt"}));
        QVERIFY(!QFileInfo::exists(QStringLiteral("made")));
    }
    QCOMPARE(readFile(QStringLiteral("config/user.ini")), QByteArray("the player's own settings\n"));
}

// A size in the patch list reaches the game file queue: a body longer than
// it is cut off and refused, and the run ends with no file fetched.
void tst_PatchRun::listedSizeBoundsTheDownload()
{
    const QByteArray fresh = "new data\n";
    writeFile(published.filePath("patchlist.txt"),
              "made/new.bin " + sha256Hex(fresh) + " " + QByteArray::number(fresh.size() - 1) + "\n");
    writeFile(published.filePath("folders.txt"), "made\n");
    writeFile(published.filePath("exceptions.txt"), "");
    writeFile(published.filePath("made/new.bin"), fresh);

    startRun();
    QCOMPARE(waitForEnd(), PatchRun::Outcome::FilesFetched);
    QVERIFY(totals->isEmpty());
    QCOMPARE(server->requestedTargets().last(), QByteArray("/made/new.bin"));
    QVERIFY(!QFileInfo::exists(QStringLiteral("made/new.bin")));
}

QTEST_GUILESS_MAIN(tst_PatchRun)
#include "tst_PatchRun.moc"
