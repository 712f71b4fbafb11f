// Whole patch runs without keys and without a window, against the tests'
// loopback server: the stages in their order with what each reports, a list
// that fails ending the run before anything is checked, a listed size
// bounding a game file's download, and the free-space preflight.
#include "core/PatchRun.h"
#include "lists/PatcherOwnFiles.h"
#include "support/FolderListing.h"
#include "support/StreamCapture.h"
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
    void freeSpacePreflight_data();
    void freeSpacePreflight();

private:
    // A run of the loopback server's lists, started; the spies are made
    // before it starts. freeSpace: the volume's free space as the run is to
    // see it (empty: the real volume).
    void startRun(const FreeSpaceProbe& freeSpace = {});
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

void tst_PatchRun::startRun(const FreeSpaceProbe& freeSpace)
{
    PatchRunSettings settings;
    settings.patchServerBaseUrl = server->url(QStringLiteral("/"));
    settings.freeSpace = freeSpace;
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

void tst_PatchRun::freeSpacePreflight_data()
{
    QTest::addColumn<QByteArray>("list");      // the patch list: "<path>[ <size>]" lines, of one digest
    QTest::addColumn<int>("kept");             // bytes an earlier run kept of a.bin, resumable
    QTest::addColumn<qint64>("freeAbove");     // the volume's free space less the margin
    QTest::addColumn<QStringList>("fetched");  // the game files in place at the end
    QTest::addColumn<QString>("errText");      // the run's standard error stream
    QTest::addColumn<QString>("reason");       // the reason the run ended with

    const QString noSpace = "Not enough free space: this update needs %1 and the installation's volume has %2 free "
                            "(512 MiB are kept free)\n";
    const QString shortReason = "Needs %1, %2 free (512 MiB are kept free)";
    // a.bin and b.bin are 1000 bytes each, of one digest: b.bin is a copy.
    QTest::newRow("one file, to the byte") << QByteArray("a.bin 1000\n") << 0 << qint64(1000) << QStringList{"a.bin"}
                                           << QString() << QString();
    QTest::newRow("one file, a byte short")
        << QByteArray("a.bin 1000\n") << 0 << qint64(999) << QStringList()
        << noSpace.arg("1000 bytes", "512 MiB") << shortReason.arg("1000 bytes", "512 MiB");
    QTest::newRow("a twin needs its size again")
        << QByteArray("a.bin 1000\nb.bin 1000\n") << 0 << qint64(1999) << QStringList()
        << noSpace.arg("2 KiB", "512 MiB") << shortReason.arg("2 KiB", "512 MiB");
    QTest::newRow("twins, to the byte") << QByteArray("a.bin 1000\nb.bin 1000\n") << 0 << qint64(2000)
                                        << QStringList{"a.bin", "b.bin"} << QString() << QString();
    QTest::newRow("kept bytes need only the rest")
        << QByteArray("a.bin 1000\n") << 400 << qint64(600) << QStringList{"a.bin"} << QString() << QString();
    QTest::newRow("kept bytes, a byte short")
        << QByteArray("a.bin 1000\n") << 400 << qint64(599) << QStringList()
        << noSpace.arg("600 bytes", "512 MiB") << shortReason.arg("600 bytes", "512 MiB");
    // The installation: a listed size of 1 TiB on a 900 MiB volume.
    QTest::newRow("1 TiB listed") << QByteArray("a.bin 1099511627776\n") << 0 << qint64(188) * 1024 * 1024
                                  << QStringList() << noSpace.arg("1 TiB", "700 MiB")
                                  << shortReason.arg("1 TiB", "700 MiB");
    // No size, nothing to add up: the run goes on, and the margin holds the
    // file while it is written.
    QTest::newRow("no size") << QByteArray("a.bin\n") << 0 << qint64(500) << QStringList()
                             << "Failed: Less than 512 MiB would be left free on the installation's volume by this "
                                "file, which has no listed size\n"
                             << QString();
    // Less than the margin free before anything: not even the lists are
    // asked for.
    QTest::newRow("below the margin already")
        << QByteArray("a.bin\n") << 0 << qint64(-1) << QStringList()
        << "Not enough free space: the installation's volume has 511 MiB free (512 MiB are kept free)\n"
        << "511 MiB free (512 MiB are kept free)";
}

// Before the first game file is asked for, the listed sizes of the files to
// fetch, their copies and what was kept of them are held against the free
// space: a run that does not fit ends at once, says how much is needed and
// how much is free, asks for no game file and writes none.
void tst_PatchRun::freeSpacePreflight()
{
    QFETCH(QByteArray, list);
    QFETCH(int, kept);
    QFETCH(qint64, freeAbove);
    QFETCH(QStringList, fetched);
    QFETCH(QString, errText);
    QFETCH(QString, reason);
    QByteArray body(1000, 'x');
    for (int i = 0; i < body.size(); ++i)
        body[i] = char('a' + i % 26);
    QByteArray patchList;
    for (const QByteArray& line : list.split('\n')) {
        if (!line.isEmpty())
            patchList += line.left(5) + " " + sha256Hex(body) + line.mid(5) + "\n";
    }
    writeFile(published.filePath("patchlist.txt"), patchList);
    writeFile(published.filePath("folders.txt"), "");
    writeFile(published.filePath("exceptions.txt"), "");
    // The kept bytes are resumed from a server that serves ranges.
    TestHttpServer::Response whole = TestHttpServer::Response::ok(body);
    whole.acceptsRanges = true;
    whole.headers.append(qMakePair(QByteArray("ETag"), QByteArray("\"v1\"")));
    server->route("/a.bin", whole);
    server->route("/b.bin", whole);
    const QString partials = QString::fromLatin1(partialDownloadFolderName.data(), int(partialDownloadFolderName.size()));
    if (kept > 0) {
        writeFile(partials + "/" + sha256Hex(body) + ".part", body.left(kept));
        writeFile(partials + "/" + sha256Hex(body) + ".state", "url " + server->url("/a.bin").toUtf8()
                                                                 + "\nvalidator \"v1\"\nlength "
                                                                 + QByteArray::number(kept) + "\n");
    }
    const QStringList before = entriesBelow(installation.path());

    StreamCapture streams;
    startRun([freeAbove] { return freeSpaceMargin + freeAbove; });
    const PatchRun::Outcome outcome = waitForEnd();
    streams.stop();

    QCOMPARE(QString::fromLocal8Bit(streams.err()), errText);
    QCOMPARE(ends->at(0).at(1).toString(), reason);
    QByteArrayList requested = server->requestedTargets();
    std::sort(requested.begin(), requested.end());
    if (!reason.isEmpty()) {
        QCOMPARE(outcome, PatchRun::Outcome::NotEnoughSpace);
        // No game file was asked for: the lists at most, when the volume
        // had room for them.
        const QByteArrayList lists{"/exceptions.txt", "/folders.txt", "/patchlist.txt"};
        QCOMPARE(requested, freeAbove < 0 ? QByteArrayList() : lists);
        // Nothing was written but the lists (and the check's record), and
        // what was kept stays as it was.
        QStringList after = entriesBelow(installation.path());
        after.removeAll(QStringLiteral("exceptions.txt"));
        after.removeAll(QStringLiteral("folders.txt"));
        after.removeAll(QStringLiteral("patchlist.txt"));
        QCOMPARE(after, before);
        return;
    }
    QCOMPARE(outcome, PatchRun::Outcome::FilesFetched);
    for (const QString& name : {QStringLiteral("a.bin"), QStringLiteral("b.bin")})
        QCOMPARE(readFile(name), fetched.contains(name) ? body : QByteArray("<absent>"));
}

QTEST_GUILESS_MAIN(tst_PatchRun)
#include "tst_PatchRun.moc"
