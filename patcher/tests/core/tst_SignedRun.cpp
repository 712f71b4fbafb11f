// Whole patch runs with keys against a loopback patch server, with keys made
// and indexes signed by minisign at run time: a signed run installs; every
// refusal ends the run refused with its reason, writes a "Failed: " line,
// asks for no game file and leaves the installation folder as it was; a run
// without keys asks for no index.
#include "core/PatchIndexState.h"
#include "core/PatchRun.h"
#include "core/QtStdText.h"
#include "support/FileContent.h"
#include "support/TestFiles.h"
#include "support/StreamCapture.h"
#include "support/TestHttpServer.h"
#include "support/WorkingFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// One publication of the patch server: the three lists and the game files.
struct Publication {
    QByteArray patchList;
    QByteArray folders = "data\n";
    QByteArray exceptions = "config/ ini\n";
    QMap<QString, QByteArray> gameFiles;

    static Publication withGameFile(const QByteArray& content)
    {
        Publication publication;
        publication.gameFiles.insert(QStringLiteral("data/game.pak"), content);
        publication.patchList = "data/game.pak " + sha256Hex(content) + "\n";
        return publication;
    }

    QByteArray index(qint64 version, const QByteArray& expires = "2099-12-31T00:00:00Z") const
    {
        QByteArray text = "tarnwick-patchindex 1\nversion " + QByteArray::number(version) + "\n";
        if (!expires.isEmpty())
            text += "expires " + expires + "\n";
        text += "patchlist.txt " + QByteArray::number(patchList.size()) + " " + sha256Hex(patchList) + "\n";
        text += "folders.txt " + QByteArray::number(folders.size()) + " " + sha256Hex(folders) + "\n";
        text += "exceptions.txt " + QByteArray::number(exceptions.size()) + " " + sha256Hex(exceptions) + "\n";
        return text;
    }
};

const QByteArrayList kIndexTargets = {"/patchindex.txt", "/patchindex.txt.minisig"};
const QByteArrayList kListTargets = {"/patchlist.txt", "/folders.txt", "/exceptions.txt"};

} // namespace

Q_DECLARE_METATYPE(TestHttpServer::Response)

class tst_SignedRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void signedRunsInstallAcrossAKeyChange();
    void refusals_data();
    void refusals();
    void listNotMatchingItsIndexKeepsTheEarlierList_data();
    void listNotMatchingItsIndexKeepsTheEarlierList();
    void droppedKeyKeepsTheCount();
    void runWithoutKeysAsksForNoIndex();
    void stalePartialDownloadsRemoved();

private:
    // Writes the publication into the server folder, its index, and a
    // signature of that index by the named key ("" for none).
    void publish(const Publication& publication, const QByteArray& index, const QString& signingKey);
    bool sign(const QString& key, const QString& file);
    TrustedKeys keys(const QStringList& names) const;
    // Serves the publication's folder anew, on the same port.
    void restartServer();
    // Runs a patch run to its end and says how it ended.
    QString runToTheEnd(const TrustedKeys& runKeys);

    QString minisign;
    QTemporaryDir keyDir;
    // Runs work in their current directory, the installation folder.
    WorkingFolder installation;
    std::unique_ptr<QTemporaryDir> served;
    std::unique_ptr<TestHttpServer> server;
    quint16 port = 0;
};

void tst_SignedRun::initTestCase()
{
    minisign = QStandardPaths::findExecutable(QStringLiteral("minisign"));
    QVERIFY2(!minisign.isEmpty(), "minisign is needed (./dev ensure minisign)");
    QVERIFY(keyDir.isValid() && installation.isValid());
    // Keys without a password (-W), made for this run only.
    for (const char* name : {"A", "B", "C"}) {
        QProcess make;
        make.setWorkingDirectory(keyDir.path());
        make.start(minisign, {QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"),
                              QLatin1String(name) + QStringLiteral(".pub"), QStringLiteral("-s"),
                              QLatin1String(name) + QStringLiteral(".key")});
        QVERIFY(make.waitForFinished(10000) && make.exitCode() == 0);
    }
}

void tst_SignedRun::init()
{
    served.reset(new QTemporaryDir);
    QVERIFY(served->isValid());
    server.reset(new TestHttpServer);
    QVERIFY(server->listen());
    port = server->port();
    server->serveFolder(served->path());
}

void tst_SignedRun::restartServer()
{
    server.reset(new TestHttpServer);
    QVERIFY(server->listen(port));
    server->serveFolder(served->path());
}

void tst_SignedRun::cleanup()
{
    server.reset();
    emptyFolder(installation.path());
}

bool tst_SignedRun::sign(const QString& key, const QString& file)
{
    QProcess run;
    run.start(minisign, {QStringLiteral("-S"), QStringLiteral("-H"), QStringLiteral("-s"),
                         QDir(keyDir.path()).filePath(key + QStringLiteral(".key")), QStringLiteral("-m"), file});
    return run.waitForFinished(10000) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
}

void tst_SignedRun::publish(const Publication& publication, const QByteArray& index, const QString& signingKey)
{
    const QDir root(served->path());
    writeFile(root.filePath(QStringLiteral("patchlist.txt")), publication.patchList);
    writeFile(root.filePath(QStringLiteral("folders.txt")), publication.folders);
    writeFile(root.filePath(QStringLiteral("exceptions.txt")), publication.exceptions);
    for (auto it = publication.gameFiles.constBegin(); it != publication.gameFiles.constEnd(); ++it)
        writeFile(root.filePath(it.key()), it.value());
    const QString indexFile = root.filePath(QStringLiteral("patchindex.txt"));
    writeFile(indexFile, index);
    if (!signingKey.isEmpty())
        QVERIFY(sign(signingKey, indexFile));
}

TrustedKeys tst_SignedRun::keys(const QStringList& names) const
{
    TrustedKeys result;
    result.required = true;
    for (const QString& name : names) {
        const QByteArray line = readFile(QDir(keyDir.path()).filePath(name + QStringLiteral(".pub"))).split('\n').value(1);
        const auto key = parseMinisignPublicKey(viewOf(line));
        if (!key)
            qFatal("minisign made an unreadable key");
        result.keys.push_back(*key);
    }
    return result;
}

QString tst_SignedRun::runToTheEnd(const TrustedKeys& runKeys)
{
    PatchRunSettings settings;
    settings.patchServerBaseUrl = server->url(QStringLiteral("/"));
    settings.keys = runKeys;
    PatchRun run(settings);
    QSignalSpy ended(&run, &PatchRun::ended);
    run.start();
    if (!ended.wait(30000))
        return QStringLiteral("<no end>");
    if (ended.size() != 1)
        return QStringLiteral("<ended more than once>");
    const auto outcome = ended.at(0).at(0).value<PatchRun::Outcome>();
    const QString reason = ended.at(0).at(1).toString();
    switch (outcome) {
    case PatchRun::Outcome::UpToDate:
        return QStringLiteral("up to date") + reason;
    case PatchRun::Outcome::FilesFetched:
        return QStringLiteral("files fetched") + reason;
    case PatchRun::Outcome::ServerUnreachable:
        return QStringLiteral("server unreachable") + reason;
    case PatchRun::Outcome::UpdateRefused:
        return QStringLiteral("update refused: ") + reason;
    }
    return QStringLiteral("<unknown outcome>");
}

void tst_SignedRun::signedRunsInstallAcrossAKeyChange()
{
    Publication first = Publication::withGameFile("game data, first release\n");
    publish(first, first.index(42), QStringLiteral("A"));
    QCOMPARE(runToTheEnd(keys({QStringLiteral("A"), QStringLiteral("B")})), QStringLiteral("files fetched"));
    QCOMPARE(TestHttpServer::sortedWithinStages(server->requestedTargets()),
             TestHttpServer::sortedWithinStages(kIndexTargets + kListTargets + QByteArrayList{"/data/game.pak"}));
    QCOMPARE(readFile(QStringLiteral("data/game.pak")), QByteArray("game data, first release\n"));
    QCOMPARE(readFile(QStringLiteral("patchlist.txt")), first.patchList);
    const auto stateOf = [] {
        const QByteArray text = readFile(patchIndexStateFileName());
        return parsePatchIndexState(viewOf(text));
    };
    QVERIFY(stateOf() && stateOf()->version == 42);
    QVERIFY(stateOf()->keyId == keys({QStringLiteral("A")}).keys[0].keyId);

    // The same index again (an equal version) is accepted.
    QCOMPARE(runToTheEnd(keys({QStringLiteral("A"), QStringLiteral("B")})), QStringLiteral("up to date"));

    // The operator switches to the second key; the count goes on.
    Publication second = Publication::withGameFile("game data, second release\n");
    publish(second, second.index(43), QStringLiteral("B"));
    QCOMPARE(runToTheEnd(keys({QStringLiteral("A"), QStringLiteral("B")})), QStringLiteral("files fetched"));
    QCOMPARE(readFile(QStringLiteral("data/game.pak")), QByteArray("game data, second release\n"));
    QVERIFY(stateOf() && stateOf()->version == 43);
    QVERIFY(stateOf()->keyId == keys({QStringLiteral("B")}).keys[0].keyId);
}

// What the server does wrong, with the reason the run ends with. Every row
// runs against an installation that a signed version 42 set up.
void tst_SignedRun::refusals_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("unsigned server") << "no index" << "no signed index";
    QTest::newRow("index without signature") << "no signature" << "no signed index";
    QTest::newRow("signed by a key not configured") << "key C" << "signature check failed";
    QTest::newRow("index changed after signing") << "tampered" << "signature check failed";
    QTest::newRow("signature of another index") << "other signature" << "signature check failed";
    QTest::newRow("replayed older signed index") << "older" << "older than the installed patch";
    QTest::newRow("expired") << "expired" << "expired on 2021-06-30, check the date";
    QTest::newRow("signed but malformed") << "malformed" << "index malformed";
    QTest::newRow("index over 64 KiB") << "oversized" << "index malformed";
}

void tst_SignedRun::refusals()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    const TrustedKeys runKeys = keys({QStringLiteral("A"), QStringLiteral("B")});
    Publication installed = Publication::withGameFile("installed game data\n");
    publish(installed, installed.index(42), QStringLiteral("A"));
    QCOMPARE(runToTheEnd(runKeys), QStringLiteral("files fetched"));
    const QByteArray olderSignature = readFile(QDir(served->path()).filePath(QStringLiteral("patchindex.txt.minisig")));
    const QByteArray olderIndex = readFile(QDir(served->path()).filePath(QStringLiteral("patchindex.txt")));
    const QMap<QString, QByteArray> before = folderSnapshot(installation.path());

    // The attacker's release: other game data under lists of its own.
    Publication next = Publication::withGameFile("replaced game data\n");
    const QDir root(served->path());
    const QString indexFile = root.filePath(QStringLiteral("patchindex.txt"));
    const QString signatureFile = root.filePath(QStringLiteral("patchindex.txt.minisig"));
    if (fault == "no index") {
        publish(next, QByteArray(), QString());
        QVERIFY(QFile::remove(indexFile) && QFile::remove(signatureFile));
    } else if (fault == "no signature") {
        publish(next, next.index(43), QString());
        QVERIFY(QFile::remove(signatureFile));
    } else if (fault == "key C") {
        publish(next, next.index(43), QStringLiteral("C"));
    } else if (fault == "tampered") {
        publish(next, next.index(43), QStringLiteral("A"));
        writeFile(indexFile, next.index(44));
    } else if (fault == "other signature") {
        publish(next, next.index(43), QString());
        writeFile(signatureFile, olderSignature);
    } else if (fault == "older") {
        Publication older = Publication::withGameFile("older game data\n");
        publish(older, older.index(41), QStringLiteral("B"));
    } else if (fault == "expired") {
        publish(next, next.index(43, "2021-06-30T12:00:00Z"), QStringLiteral("A"));
    } else if (fault == "malformed") {
        publish(next, next.index(43) + "signed-by the operator\n", QStringLiteral("A"));
    } else if (fault == "oversized") {
        publish(next, olderIndex + QByteArray(64 * 1024, '#'), QStringLiteral("A"));
    }
    restartServer();

    StreamCapture streams;
    QCOMPARE(runToTheEnd(runKeys), QStringLiteral("update refused: ") + reason);
    streams.stop();
    QVERIFY2(streams.err().count("Failed: ") == 1, streams.err().constData());
    // No list is asked for. The index and its signature are asked for
    // together, but the refusal of one cancels the other, which on loopback
    // may not have reached the server yet (an oversized index is refused
    // while it arrives).
    const QByteArrayList asked = TestHttpServer::sortedWithinStages(server->requestedTargets());
    QVERIFY(!asked.isEmpty());
    for (const QByteArray& target : asked)
        QVERIFY2(kIndexTargets.contains(target), target.constData());
    QCOMPARE(folderSnapshot(installation.path()), before);
}

// A new index served with a list that is not the one it signed (an old one,
// or one with more bytes): that list stays as it was byte for byte, and no
// game file is asked for.
void tst_SignedRun::listNotMatchingItsIndexKeepsTheEarlierList_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<TestHttpServer::Response>("response");
    QTest::newRow("old patch list") << QByteArray("/patchlist.txt") << TestHttpServer::Response();
    QTest::newRow("folder list with a line more")
        << QByteArray("/folders.txt") << TestHttpServer::Response::ok("data\nextra\n");
    QTest::newRow("exception list longer, no length announced")
        << QByteArray("/exceptions.txt")
        << TestHttpServer::Response::ok("config/ ini\n" + QByteArray(100000, '#'), TestHttpServer::Framing::Chunked);
}

void tst_SignedRun::listNotMatchingItsIndexKeepsTheEarlierList()
{
    QFETCH(QByteArray, target);
    QFETCH(TestHttpServer::Response, response);
    const TrustedKeys runKeys = keys({QStringLiteral("A")});
    Publication installed = Publication::withGameFile("installed game data\n");
    publish(installed, installed.index(42), QStringLiteral("A"));
    QCOMPARE(runToTheEnd(runKeys), QStringLiteral("files fetched"));
    const QString listName = QString::fromLatin1(target.mid(1));
    const QByteArray earlierList = readFile(listName);

    Publication next = Publication::withGameFile("next game data\n");
    next.folders = "data\nmore\n";
    next.exceptions = "config/ ini|cfg\n";
    publish(next, next.index(43), QStringLiteral("A"));
    restartServer();
    if (target == "/patchlist.txt")
        server->route(target, TestHttpServer::Response::ok(installed.patchList));
    else
        server->route(target, response);

    StreamCapture streams;
    QCOMPARE(runToTheEnd(runKeys), QStringLiteral("update refused: list does not match the index"));
    streams.stop();
    QVERIFY2(streams.err().contains("Failed: "), streams.err().constData());
    QCOMPARE(TestHttpServer::sortedWithinStages(server->requestedTargets()),
             TestHttpServer::sortedWithinStages(kIndexTargets + kListTargets));
    QCOMPARE(readFile(listName), earlierList);
    QCOMPARE(readFile(QStringLiteral("data/game.pak")), QByteArray("installed game data\n"));
    QVERIFY(!QFileInfo::exists(QStringLiteral("more")));
}

// The count goes on across a key change: a build that has dropped the key
// of the recorded version still refuses an older index, even one signed with
// its own key, and takes the next one. The line names both keys.
void tst_SignedRun::droppedKeyKeepsTheCount()
{
    Publication first = Publication::withGameFile("signed by the old key\n");
    publish(first, first.index(500), QStringLiteral("A"));
    QCOMPARE(runToTheEnd(keys({QStringLiteral("A")})), QStringLiteral("files fetched"));

    Publication replayed = Publication::withGameFile("older, signed by the new key\n");
    publish(replayed, replayed.index(499), QStringLiteral("B"));
    StreamCapture streams;
    QCOMPARE(runToTheEnd(keys({QStringLiteral("B")})), QStringLiteral("update refused: older than the installed patch"));
    streams.stop();
    const auto keyText = [this](const QString& name) {
        return QByteArray::fromStdString(minisignKeyIdText(keys({name}).keys[0].keyId));
    };
    const QByteArray line = "Failed: patchindex.txt has version 499 (key " + keyText(QStringLiteral("B")) +
                            "), older than the installed version 500 (key " + keyText(QStringLiteral("A")) + ")\n";
    QVERIFY2(streams.err().contains(line), streams.err().constData());
    QCOMPARE(readFile(QStringLiteral("data/game.pak")), QByteArray("signed by the old key\n"));

    Publication next = Publication::withGameFile("next, signed by the new key\n");
    publish(next, next.index(501), QStringLiteral("B"));
    QCOMPARE(runToTheEnd(keys({QStringLiteral("B")})), QStringLiteral("files fetched"));
    QCOMPARE(readFile(QStringLiteral("data/game.pak")), QByteArray("next, signed by the new key\n"));
}

void tst_SignedRun::runWithoutKeysAsksForNoIndex()
{
    Publication publication = Publication::withGameFile("unsigned game data\n");
    publish(publication, publication.index(1), QStringLiteral("A"));
    QCOMPARE(runToTheEnd(TrustedKeys()), QStringLiteral("files fetched"));
    QCOMPARE(TestHttpServer::sortedWithinStages(server->requestedTargets()),
             TestHttpServer::sortedWithinStages(kListTargets + QByteArrayList{"/data/game.pak"}));
    QVERIFY(!QFileInfo::exists(patchIndexStateFileName()));
}

// What earlier runs kept of a game file goes once the check shows it is of no
// more use: when nothing is left to fetch, and when the file is to be
// fetched for another digest than its bytes were.
void tst_SignedRun::stalePartialDownloadsRemoved()
{
    const QString url = server->url(QStringLiteral("/data/game.pak"));
    const auto plantPartial = [&url](const QByteArray& content) {
        const QString stem = QStringLiteral("tarnwick-partial/") + QString::fromLatin1(sha256Hex(content));
        writeFile(stem + QStringLiteral(".part"), content.left(5));
        writeFile(stem + QStringLiteral(".state"), "url " + url.toUtf8() + "\nvalidator \"v1\"\nlength 5\n");
    };
    const QByteArray first = "game data, first release\n";
    Publication current = Publication::withGameFile(first);
    publish(current, current.index(1), QStringLiteral("A"));
    writeFile(QStringLiteral("data/game.pak"), first);
    plantPartial(first);
    QCOMPARE(runToTheEnd(TrustedKeys()), QStringLiteral("up to date"));
    QCOMPARE(TestHttpServer::sortedWithinStages(server->requestedTargets()),
             TestHttpServer::sortedWithinStages(kListTargets));
    QVERIFY(!QFileInfo::exists(QStringLiteral("tarnwick-partial")));

    const QByteArray second = "game data, second release\n";
    Publication next = Publication::withGameFile(second);
    publish(next, next.index(2), QStringLiteral("A"));
    plantPartial(first);
    QCOMPARE(runToTheEnd(TrustedKeys()), QStringLiteral("files fetched"));
    QCOMPARE(readFile(QStringLiteral("data/game.pak")), second);
    QVERIFY(!QFileInfo::exists(QStringLiteral("tarnwick-partial")));
}

QTEST_GUILESS_MAIN(tst_SignedRun)
#include "tst_SignedRun.moc"
