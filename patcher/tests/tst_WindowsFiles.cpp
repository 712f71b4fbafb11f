// The check and the game file queue on Windows' own file system rules, run by
// the Windows build (under Wine here): names that differ only in case, a file
// that another program holds open without sharing, and symbolic links (which
// Windows reports as reparse points) inside the installation folder. The
// rules that every system shares are the other suites' business.
#include "core/DownloadManager.h"
#include "core/FirstThread.h"
#include "support/FolderListing.h"
#include "support/StreamCapture.h"
#include "support/TestFiles.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <windows.h>

namespace {

// Any root will do: the worker puts the one it is given before each path.
const QString kBaseUrl = QStringLiteral("http://patch.test/");

// The URLs the check asks for, or "<no result>" when it did not report.
QStringList checkUrls()
{
    firstThread worker(nullptr);
    worker.setPatchServerBaseUrl(kBaseUrl);
    QStringList urls{QStringLiteral("<no result>")};
    QObject receiver;
    QObject::connect(&worker, &firstThread::afterFirstThread, &receiver,
                     [&urls](const QStringList& result) { urls = result; });
    worker.start();
    if (!worker.wait(60000))
        qFatal("the check did not end");
    QCoreApplication::processEvents();
    return urls;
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
        DownloadManager queue;
        QStringList urls;
        QHash<QString, QByteArray> digests;
        for (const QString& path : paths) {
            urls << served(path);
            digests.insert(served(path), digestByPath.value(path));
        }
        queue.setExpectedDigests(digests);
        QSignalSpy finished(&queue, &DownloadManager::finished);
        queue.enqueueUrls(urls);
        QVERIFY(finished.wait(30000));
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
};

QTEST_GUILESS_MAIN(tst_WindowsFiles)
#include "tst_WindowsFiles.moc"
