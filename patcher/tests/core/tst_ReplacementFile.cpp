// A file that replaces its target whole or not at all
// (core/ReplacementFile.cpp) where links lie on the way: nothing is written
// through a link, whether the queue meets it by name or it is swapped in
// after the look by name, for a replacement file and a partial download
// alike.
#include "core/DownloadManager.h"
#include "core/PartialDownload.h"
#include "core/ReplacementFile.h"
#include "core/Transfer.h"
#include "support/DownloadSuite.h"
#include "support/FolderListing.h"
#include "support/QueueRun.h"
#include "support/StreamCapture.h"
#include "support/TestFiles.h"
#include "support/TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using Response = TestHttpServer::Response;

class tst_ReplacementFile : public DownloadSuite
{
    Q_OBJECT

private slots:
    void linksGetNothingWritten_data();
    void linksGetNothingWritten();
    void linkSwappedInAfterTheLookByName();
};

void tst_ReplacementFile::linksGetNothingWritten_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");    // the local name requested
    QTest::addColumn<bool>("counted");
    QTest::newRow("symbolic link to a folder") << "folder link" << "linked/file.txt" << false;
    QTest::newRow("symbolic link to a file") << "file link" << "file.txt" << false;
    QTest::newRow("dangling symbolic link") << "dangling link" << "file.txt" << false;
    // Replaced by the rename: the other name keeps its contents.
    QTest::newRow("hard link") << "hard link" << "file.txt" << true;
}

void tst_ReplacementFile::linksGetNothingWritten()
{
#ifdef Q_OS_WIN
    QSKIP("links on Windows are the Windows file rules suite's business");
#else
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(bool, counted);
    // Outside the installation folder, where a link inside it may point.
    const QString outside = QDir(installation->rootPath()).filePath("outside");
    QVERIFY(QDir().mkpath(outside));
    const QString outsideFile = outside + "/file.txt";
    if (kind == "folder link") {
        QVERIFY(QFile::link(outside, "linked"));
    } else if (kind == "file link") {
        writeFile(outsideFile, "outside");
        QVERIFY(QFile::link(outsideFile, "file.txt"));
    } else if (kind == "dangling link") {
        QVERIFY(QFile::link(outsideFile, "file.txt"));
    } else {
        writeFile(outsideFile, "outside");
        QCOMPARE(::link(QFile::encodeName(outsideFile).constData(), "file.txt"), 0);
    }
    const QStringList before = entriesBelow(outside);
    server->route("/" + name.toUtf8(), Response::ok("from the server"));
    server->route("/next.txt", Response::ok("next"));
    const QString url = server->url("/" + name);

    DownloadManager queue;
    queue.setExpectedDigests({{url, sha256Hex("from the server")}, {server->url("/next.txt"), sha256Hex("next")}});
    QSignalSpy finished(&queue, &DownloadQueue::finished);
    StreamCapture streams;
    queue.enqueueUrls({url, server->url("/next.txt")});
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, transferTimeoutMs);
    streams.stop();

    QCOMPARE(entriesBelow(outside), before);
    QVERIFY(entriesBelow(".").filter(ReplacementFile::temporarySuffix()).isEmpty());
    if (kind != "dangling link" && kind != "folder link")
        QCOMPARE(readFile(outsideFile), QByteArray("outside"));
    QCOMPARE(readFile("next.txt"), QByteArray("next"));
    QCOMPARE(queue.everyTransferSucceeded(), counted);
    if (counted) {
        QCOMPARE(readFile(name), QByteArray("from the server"));
        QCOMPARE(streams.err(), QByteArray());
    } else {
        QCOMPARE(QString::fromLocal8Bit(streams.err()),
                 QStringLiteral("Problem opening save file '%1' for download '%2': A link or reparse point lies "
                                "on the way to the file\n")
                     .arg(name, url));
        QCOMPARE(server->requestedTargets(), QByteArrayList{"/next.txt"});
    }
#endif
}

// The writes are judged through the handles they act on, not by the look by
// name before them: a link swapped in under a name that the look passed
// carries nothing elsewhere. A folder is held from the file's creation to its
// rename, so one swapped for a link meanwhile still gets the file; one swapped
// before is refused.
void tst_ReplacementFile::linkSwappedInAfterTheLookByName()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX links, swapped by the test");
#else
    const QString outside = QDir(installation->rootPath()).filePath("outside");
    QVERIFY(QDir().mkpath(outside));
    const QString linkReason = QStringLiteral("A link or reparse point lies on the way to the file");
    const auto swapForLink = [&](const QString& folder, const QString& aside) {
        QVERIFY(QFile::rename(folder, aside));
        QVERIFY(QFile::link(outside, folder));
    };

    // Swapped after the look, before the file is created: refused.
    QVERIFY(QDir().mkpath("data"));
    QCOMPARE(Transfer::unwritableReason("data/new.pak"), QString());
    swapForLink("data", "data-before");
    ReplacementFile refused;
    QVERIFY(!refused.open("data/new.pak"));
    QCOMPARE(refused.errorString(), linkReason);
    QVERIFY(QFile::remove("data"));

    // Swapped while the body is written: the rename stays in the folder held.
    QVERIFY(QDir().mkpath("data"));
    ReplacementFile held;
    QVERIFY(held.open("data/new.pak"));
    QVERIFY(held.write("body", 4));
    swapForLink("data", "data-held");
    QVERIFY2(held.commit(), qPrintable(held.errorString()));
    QCOMPARE(readFile("data-held/new.pak"), QByteArray("body"));
    QVERIFY(QFile::remove("data"));

    // A partial download: its folder swapped while it is written, the
    // target's folder swapped before it is put in place.
    const QByteArray digest = sha256Hex("part");
    QVERIFY(QDir().mkpath("game"));
    PartialDownload partial;
    QVERIFY2(PartialDownload::folderUnusableReason(true).isEmpty(), "partial folder");
    QVERIFY(partial.open(digest, "http://x/game/a.pak", true));
    QVERIFY(partial.write("part", 4));
    swapForLink("tarnwick-partial", "partial-held");
    QVERIFY2(partial.putInPlace("game/a.pak"), qPrintable(partial.errorString()));
    QCOMPARE(readFile("game/a.pak"), QByteArray("part"));
    QVERIFY(QDir("partial-held").isEmpty());
    QVERIFY(QFile::remove("tarnwick-partial"));

    QVERIFY(PartialDownload::folderUnusableReason(true).isEmpty());
    QVERIFY(partial.open(digest, "http://x/game/b.pak", true));
    QVERIFY(partial.write("part", 4));
    swapForLink("game", "game-before");
    QVERIFY(!partial.putInPlace("game/b.pak"));
    QCOMPARE(partial.errorString(), linkReason);

    QCOMPARE(entriesBelow(outside), QStringList());
#endif
}

QTEST_GUILESS_MAIN(tst_ReplacementFile)
#include "tst_ReplacementFile.moc"
