// The check and the game file queue on Windows' own file system rules, run by
// the Windows build (under Wine here): names in several scripts (UTF-8 in the
// lists, whatever the code page), names that differ only in case, a file that
// another program holds open without sharing, and symbolic links (which
// Windows reports as reparse points) inside the installation folder, and the
// encoding of the report lines that name such files. The rules that every
// system shares are the other suites' business.
#include "core/DownloadManager.h"
#include "core/FirstThread.h"
#include "core/ReplacementFile.h"
#include "support/FolderListing.h"
#include "support/StreamCapture.h"
#include "support/TestFiles.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>

#include <windows.h>

namespace {

// Any root will do: the worker puts the one it is given before each path.
const QString kBaseUrl = QStringLiteral("http://patch.test/");

struct CheckResult {
    QStringList urls{QStringLiteral("<no result>")};
    QHash<QString, QByteArray> digests;
};

// What the check asks for, with URLs on baseUrl; "<no result>" when it did
// not report.
CheckResult check(const QString& baseUrl)
{
    firstThread worker(nullptr);
    worker.setPatchServerBaseUrl(baseUrl);
    CheckResult result;
    QObject receiver;
    QObject::connect(&worker, &firstThread::afterFirstThread, &receiver,
                     [&result](const QStringList& urls) { result.urls = urls; });
    worker.start();
    if (!worker.wait(60000))
        qFatal("the check did not end");
    QCoreApplication::processEvents();
    result.digests = worker.expectedDigests();
    return result;
}

QStringList checkUrls()
{
    return check(kBaseUrl).urls;
}

} // namespace

class tst_WindowsFiles : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_savedCurrent;
    TestHttpServer m_server;

    QString outside(const QString& name) const { return m_dir->filePath(name); }
    // The check builds its URLs on kBaseUrl; the queue is handed the same
    // paths on the test server.
    QString served(const QString& path) const { return m_server.url(QLatin1Char('/') + path); }

    // Runs the game file queue over the paths, with their listed digests.
    void download(const QStringList& paths, const QHash<QString, QByteArray>& digestByPath)
    {
        QStringList urls;
        QHash<QString, QByteArray> digests;
        for (const QString& path : paths) {
            urls << served(path);
            digests.insert(served(path), digestByPath.value(path));
        }
        downloadUrls(urls, digests);
    }

    void downloadUrls(const QStringList& urls, const QHash<QString, QByteArray>& digests)
    {
        DownloadManager queue;
        queue.setExpectedDigests(digests);
        QSignalSpy finished(&queue, &DownloadManager::finished);
        queue.enqueueUrls(urls);
        QVERIFY(finished.wait(30000));
    }

    // One patch run as the window drives it, against the test server: the
    // check, then the game file queue over what it asked for. Those URLs.
    QStringList patchRun()
    {
        const CheckResult checked = check(m_server.url(QStringLiteral("/")));
        if (!checked.urls.isEmpty() && checked.urls.first() != QStringLiteral("<no result>"))
            downloadUrls(checked.urls, checked.digests);
        return checked.urls;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.listen());
    }

    // Each test runs in <temp>/install; <temp>/elsewhere stands for the rest
    // of the machine.
    void init()
    {
        m_savedCurrent = QDir::currentPath();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("install")));
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("elsewhere")));
        QVERIFY(QDir::setCurrent(m_dir->filePath(QStringLiteral("install"))));
    }

    void cleanup()
    {
        QDir::setCurrent(m_savedCurrent);
        m_dir.reset();
    }

    // Windows finds "Data/Game.PAK" as data/game.pak: a list written in other
    // letter cases than the player's folders neither refetches a good file
    // nor fails on a folder that exists in another case.
    void namesDifferingOnlyInCase()
    {
        const QByteArray content("pak of version 2\n");
        writeFile(QStringLiteral("data/game.pak"), content);
        writeFile(QStringLiteral("patchlist.txt"), "Data/Game.PAK " + sha256Hex(content) + "\n");
        writeFile(QStringLiteral("folders.txt"), "DATA/Maps\n");
        writeFile(QStringLiteral("exceptions.txt"), "");
        QCOMPARE(checkUrls(), QStringList());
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
        const QString servedRoot = outside(QStringLiteral("served"));
        writeFile(servedRoot + QLatin1Char('/') + path, published);
        m_server.serveFolder(servedRoot);
        writeFile(QStringLiteral("patchlist.txt"), path.toUtf8() + " " + sha256Hex(published) + "\n");
        writeFile(QStringLiteral("folders.txt"), folder.toUtf8() + "/sub\n");
        writeFile(QStringLiteral("exceptions.txt"), "");

        const int requestsBefore = m_server.requestedTargets().size();

        // Missing: fetched and saved under its own name, beside the folders
        // that the folder list names.
        QCOMPARE(patchRun().size(), 1);
        QCOMPARE(readFile(path), published);
        QStringList expected{"exceptions.txt", folder, folder + "/sub", "folders.txt", path, "patchlist.txt"};
        expected.sort();
        QCOMPARE(entriesBelow(QStringLiteral(".")), expected);
        // Present and matching: nothing to fetch.
        QCOMPARE(patchRun(), QStringList());

        // Changed by the player in a folder whose extension the exceptions
        // protect: found, and left alone.
        writeFile(path, "the player's own\n");
        writeFile(QStringLiteral("exceptions.txt"),
                  folder.toUtf8() + "/ " + QFileInfo(path).completeSuffix().toUtf8() + "\n");
        QCOMPARE(patchRun(), QStringList());
        QCOMPARE(readFile(path), QByteArray("the player's own\n"));
        QCOMPARE(m_server.requestedTargets().size() - requestsBefore, 1);
    }

    // Every report line is UTF-8, whatever the code page: a name in another
    // script reads in the line as the list spelled it, as in the check's own
    // lines.
    void reportLinesInUtf8()
    {
        const QString path = QStringLiteral("données/карта.pak");
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        StreamCapture streams;
        downloadUrls({served(QString::fromLatin1(QUrl::toPercentEncoding(path, "/")))}, {});
        streams.stop();
        QVERIFY2(streams.err().contains("Failed: No digest is listed for " + path.toUtf8() + "\n"),
                 streams.err().constData());
    }

    // A game file that another program holds open without sharing cannot be
    // read, so it is fetched; it cannot be replaced either, so the transfer
    // fails and the file stays as it was, with no temporary file beside it.
    void fileHeldOpenWithoutSharing()
    {
        const QByteArray before("the running game's copy\n"), published("version 2\n");
        writeFile(QStringLiteral("held.dat"), before);
        writeFile(QStringLiteral("patchlist.txt"), "held.dat " + sha256Hex(published) + "\n");
        writeFile(QStringLiteral("folders.txt"), "");
        writeFile(QStringLiteral("exceptions.txt"), "");
        m_server.route("/held.dat", TestHttpServer::Response::ok(published));

        const HANDLE held = CreateFileW(L"held.dat", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        QVERIFY(held != INVALID_HANDLE_VALUE);
        const QStringList urls = checkUrls();
        QCOMPARE(urls, QStringList{kBaseUrl + QStringLiteral("held.dat")});

        StreamCapture streams;
        download({QStringLiteral("held.dat")}, {{QStringLiteral("held.dat"), sha256Hex(published)}});
        streams.stop();
        const QByteArray errorText = streams.err();
        CloseHandle(held);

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

        writeFile(QStringLiteral("patchlist.txt"), "filelink.txt " + sha256Hex(published) + "\nlinked/new.txt " +
                                                       sha256Hex(published) + "\n");
        writeFile(QStringLiteral("folders.txt"), "linked/sub\n");
        writeFile(QStringLiteral("exceptions.txt"), "");
        m_server.route("/filelink.txt", TestHttpServer::Response::ok(published));
        m_server.route("/linked/new.txt", TestHttpServer::Response::ok(published));

        StreamCapture streams;
        checkUrls();
        download({QStringLiteral("filelink.txt"), QStringLiteral("linked/new.txt")},
                 {{QStringLiteral("filelink.txt"), sha256Hex(published)},
                  {QStringLiteral("linked/new.txt"), sha256Hex(published)}});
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
        QVERIFY(!m_server.requestedTargets().contains("/linked/new.txt"));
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
