// Whole patch runs on Windows' own file system rules, run by the Windows
// build (under Wine here): names in several scripts (UTF-8 in the lists,
// whatever the code page), names that differ only in case, a file that
// another program holds open without sharing, and symbolic links (which
// Windows reports as reparse points) inside the installation folder, and the
// encoding of the report lines that name such files. The rules that every
// system shares are the other suites' business.
#include "common/win32/UniqueHandle.h"
#include "core/PatchRun.h"
#include "core/ReplacementFile.h"
#include "support/FolderListing.h"
#include "support/StreamCapture.h"
#include "support/TestFiles.h"
#include "support/TestHttpServer.h"
#include "support/WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include <windows.h>

class tst_WindowsFiles : public QObject
{
    Q_OBJECT

    // The installation folder, current while a test runs: <temp>/install;
    // <temp>/served is what the patch server publishes, and <temp> stands
    // for the rest of the machine.
    std::unique_ptr<WorkingFolder> m_installation;
    std::unique_ptr<TestHttpServer> m_server;

    QString outside(const QString& name) const { return QDir(m_installation->rootPath()).filePath(name); }
    // Puts a file on the patch server (a route of the server wins over it).
    void publish(const QString& path, const QByteArray& content)
    {
        writeFile(outside(QStringLiteral("served/")) + path, content);
    }
    QString served(const QString& path) const { return m_server->url(QLatin1Char('/') + path); }

    // One whole patch run against the test server, as the window drives it:
    // the lists, the check, then the game files the check asked for. The
    // game files asked of the server; "<no end>" when the run did not end.
    QByteArrayList patchRun()
    {
        const int before = m_server->requestedTargets().size();
        PatchRunSettings settings;
        settings.patchServerBaseUrl = m_server->url(QStringLiteral("/"));
        PatchRun run(settings);
        QSignalSpy ends(&run, &PatchRun::ended);
        run.start();
        if (!QTest::qWaitFor([&ends] { return !ends.isEmpty(); }, 60000))
            return {"<no end>"};
        QByteArrayList gameFiles = m_server->requestedTargets().mid(before);
        for (const QByteArray& list : {"/patchlist.txt", "/folders.txt", "/exceptions.txt"})
            gameFiles.removeAll(list);
        return gameFiles;
    }

private slots:
    void init()
    {
        m_installation = std::make_unique<WorkingFolder>(QStringLiteral("install"));
        QVERIFY(m_installation->isValid());
        QVERIFY(QDir().mkpath(outside(QStringLiteral("served"))));
        m_server = std::make_unique<TestHttpServer>();
        QVERIFY(m_server->listen());
        m_server->serveFolder(outside(QStringLiteral("served")));
    }

    void cleanup()
    {
        m_server.reset();
        m_installation.reset();
    }

    // Windows finds "Data/Game.PAK" as data/game.pak: a list written in other
    // letter cases than the player's folders neither refetches a good file
    // nor fails on a folder that exists in another case.
    void namesDifferingOnlyInCase()
    {
        const QByteArray content("pak of version 2\n");
        writeFile(QStringLiteral("data/game.pak"), content);
        publish(QStringLiteral("patchlist.txt"), "Data/Game.PAK " + sha256Hex(content) + "\n");
        publish(QStringLiteral("folders.txt"), "DATA/Maps\n");
        publish(QStringLiteral("exceptions.txt"), "");
        QCOMPARE(patchRun(), QByteArrayList());
        QVERIFY(QFileInfo(QStringLiteral("data/maps")).isDir());
        QCOMPARE(readFile(QStringLiteral("data/game.pak")), content);
    }

    // The lists name files and folders in UTF-8, whatever the player's code
    // page: the check looks for a file under the very name the queue saves it
    // under, so a file that arrived is not fetched again on the next run, and
    // a protected one is found and left alone.
    void namesInSeveralScripts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("Latin with accents") << QStringLiteral("données/été_déjà.txt");
        QTest::newRow("Cyrillic") << QStringLiteral("данные/карта.pak");
        QTest::newRow("Greek") << QStringLiteral("δεδομένα/χάρτης.dat");
        QTest::newRow("CJK") << QStringLiteral("データ/地図.bin");
    }

    void namesInSeveralScripts()
    {
        QFETCH(QString, path);
        const QString folder = QFileInfo(path).path();
        const QByteArray published = "published as " + path.toUtf8() + "\n";
        publish(path, published);
        publish(QStringLiteral("patchlist.txt"), path.toUtf8() + " " + sha256Hex(published) + "\n");
        publish(QStringLiteral("folders.txt"), folder.toUtf8() + "/sub\n");
        publish(QStringLiteral("exceptions.txt"), "");

        // Missing: fetched once and saved under its own name, beside the
        // folders that the folder list names.
        QCOMPARE(patchRun().size(), 1);
        QCOMPARE(readFile(path), published);
        QStringList expected{"exceptions.txt", folder, folder + "/sub", "folders.txt", path, "patchlist.txt"};
        expected.sort();
        QCOMPARE(entriesBelow(QStringLiteral(".")), expected);
        // Present and matching: nothing to fetch.
        QCOMPARE(patchRun(), QByteArrayList());

        // Changed by the player in a folder whose extension the exceptions
        // protect: found, and left alone.
        writeFile(path, "the player's own\n");
        publish(QStringLiteral("exceptions.txt"),
                folder.toUtf8() + "/ " + QFileInfo(path).completeSuffix().toUtf8() + "\n");
        QCOMPARE(patchRun(), QByteArrayList());
        QCOMPARE(readFile(path), QByteArray("the player's own\n"));
    }

    // Every report line is UTF-8, whatever the code page: a name in another
    // script reads in the line as the list spelled it, as in the check's own
    // lines. (Its folder is not listed, so the file cannot be saved.)
    void reportLinesInUtf8()
    {
        const QString path = QStringLiteral("données/карта.pak");
        publish(QStringLiteral("patchlist.txt"), path.toUtf8() + " " + sha256Hex("a map") + "\n");
        publish(QStringLiteral("folders.txt"), "");
        publish(QStringLiteral("exceptions.txt"), "");
        StreamCapture streams;
        QCOMPARE(patchRun(), QByteArrayList());
        streams.stop();
        QVERIFY2(streams.err().contains("Problem opening save file '" + path.toUtf8() + "' for download '"),
                 streams.err().constData());
    }

    // A game file that another program holds open without sharing cannot be
    // read, so it is fetched; it cannot be replaced either, so the transfer
    // fails and the file stays as it was, with no temporary file beside it.
    void fileHeldOpenWithoutSharing()
    {
        const QByteArray before("the running game's copy\n"), published("version 2\n");
        writeFile(QStringLiteral("held.dat"), before);
        publish(QStringLiteral("patchlist.txt"), "held.dat " + sha256Hex(published) + "\n");
        publish(QStringLiteral("folders.txt"), "");
        publish(QStringLiteral("exceptions.txt"), "");
        m_server->route("/held.dat", TestHttpServer::Response::ok(published));

        UniqueFileHandle held(CreateFileW(L"held.dat", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        QVERIFY(held);
        StreamCapture streams;
        const QByteArrayList fetched = patchRun();
        streams.stop();
        const QByteArray errorText = streams.err();
        held.reset();

        QCOMPARE(fetched, QByteArrayList{"/held.dat"});
        QVERIFY2(errorText.contains("Failed: "), errorText.constData());
        QCOMPARE(readFile(QStringLiteral("held.dat")), before);
        QCOMPARE(entriesBelow(QStringLiteral(".")),
                 (QStringList{"exceptions.txt", "folders.txt", "held.dat", "patchlist.txt"}));
    }

    // A link inside the installation folder, to a folder or to a file
    // elsewhere, carries neither a folder the lists name nor a download into
    // the place it names. Wine
    // cannot make links from Windows code: the test's wrapper made them on
    // the host side (run-windows-qtest.sh), and Windows code sees them as
    // reparse points.
    void linksInsideTheInstallation()
    {
        const QString fixture = qEnvironmentVariable("TARNWICK_LINK_FIXTURE");
        QVERIFY2(!fixture.isEmpty(), "run through run-windows-qtest.sh");
        const QString elsewhere = fixture + QStringLiteral("/elsewhere");
        QVERIFY(QDir::setCurrent(fixture + QStringLiteral("/install")));
        QVERIFY(GetFileAttributesW(L"linked") & FILE_ATTRIBUTE_REPARSE_POINT);
        const QByteArray untouched = readFile(elsewhere + QStringLiteral("/target.txt"));
        const QByteArray published("published\n");

        publish(QStringLiteral("patchlist.txt"), "filelink.txt " + sha256Hex(published) + "\nlinked/new.txt " +
                                                     sha256Hex(published) + "\n");
        publish(QStringLiteral("folders.txt"), "linked/sub\n");
        publish(QStringLiteral("exceptions.txt"), "");
        m_server->route("/filelink.txt", TestHttpServer::Response::ok(published));
        m_server->route("/linked/new.txt", TestHttpServer::Response::ok(published));

        StreamCapture streams;
        patchRun();
        streams.stop();

        QCOMPARE(entriesBelow(elsewhere), QStringList{"target.txt"});
        QCOMPARE(readFile(elsewhere + QStringLiteral("/target.txt")), untouched);
        QVERIFY2(streams.err().contains("Skipped folder 'linked/sub'"), streams.err().constData());
        QVERIFY2(streams.err().contains("'linked/new.txt' for download '" + served("linked/new.txt").toUtf8() +
                                        "': A link or reparse point lies on the way to the file"),
                 streams.err().constData());
        // Wine shows a link to a file as a plain file (Windows marks it as a
        // reparse point, and it is refused like the folder link): what
        // arrives then replaces the link itself, never the file it names.
        QVERIFY(!m_server->requestedTargets().contains("/linked/new.txt"));
    }

    // The writes are judged through their handles, not by the look by name
    // before them: a file made through a folder link (the look by name left
    // out) is refused, and the folder that a file is written in is held
    // without delete sharing until the file is in place, so that it cannot
    // be renamed away and replaced by a link meanwhile.
    void writesCheckedThroughTheirHandles()
    {
        const QString fixture = qEnvironmentVariable("TARNWICK_LINK_FIXTURE");
        QVERIFY2(!fixture.isEmpty(), "run through run-windows-qtest.sh");
        QVERIFY(QDir::setCurrent(fixture + QStringLiteral("/install")));
        const QStringList elsewhere = entriesBelow(fixture + QStringLiteral("/elsewhere"));

        ReplacementFile throughLink;
        QVERIFY(!throughLink.open(QStringLiteral("linked/new.txt")));
        QCOMPARE(throughLink.errorString(), QStringLiteral("A link or reparse point lies on the way to the file"));
        QCOMPARE(entriesBelow(fixture + QStringLiteral("/elsewhere")), elsewhere);

        QVERIFY(QDir().mkpath(QStringLiteral("held")));
        ReplacementFile file;
        QVERIFY(file.open(QStringLiteral("held/new.pak")));
        QVERIFY(file.write("body", 4));
        QVERIFY(!QDir().rename(QStringLiteral("held"), QStringLiteral("aside")));
        QVERIFY2(file.commit(), qPrintable(file.errorString()));
        QCOMPARE(readFile(QStringLiteral("held/new.pak")), QByteArray("body"));
        QVERIFY(QDir(QStringLiteral("held")).removeRecursively());
    }
};

QTEST_GUILESS_MAIN(tst_WindowsFiles)
#include "tst_WindowsFiles.moc"
