// The patch check worker against real files: its decisions, the order of its
// signals and URLs, folder creation, unsafe list entries, file system errors
// and a stop requested in the middle of a large file.
#include "core/FirstThread.h"
#include "core/PatcherSettings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <memory>

namespace {

const QByteArray kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

QByteArray sha256Hex(const QByteArray& content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
}

QString url(const QString& relativePath)
{
    return QStringLiteral(TARNWICK_PATCH_SERVER_BASE_URL) + relativePath;
}

// Relative to the working directory, which each test points at a fresh
// installation folder.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What reached a receiver on this thread, through the queued connections the
// window uses.
struct CheckRun {
    bool finished = false;
    QStringList events;  // "count N" and "urls" in arrival order
    QStringList urls;
};

// receiver lives on this thread, so both connections are queued.
void record(firstThread& worker, QObject& receiver, CheckRun& run)
{
    QObject::connect(&worker, &firstThread::updateTotalProgressMaximumValue, &receiver,
                     [&run](int count) { run.events << QStringLiteral("count %1").arg(count); });
    QObject::connect(&worker, &firstThread::afterFirstThread, &receiver, [&run](const QStringList& urls) {
        run.events << QStringLiteral("urls");
        run.urls = urls;
    });
}

CheckRun runCheck()
{
    CheckRun run;
    firstThread worker(nullptr);
    QObject receiver;
    record(worker, receiver, run);
    worker.start();
    run.finished = worker.wait(60000);
    QCoreApplication::processEvents();
    return run;
}

enum LocalKind { Nothing, Good, Bad, Folder };

} // namespace

Q_DECLARE_METATYPE(LocalKind)

class FirstThreadTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_savedCurrent;

    QString outside(const QString& name) const { return m_dir->filePath(name); }

private slots:
    // Each test runs in <temp>/install, so that "../x" has a place to land
    // that the test can look at.
    void init()
    {
        m_savedCurrent = QDir::currentPath();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir(m_dir->path()).mkdir("install"));
        QVERIFY(QDir::setCurrent(m_dir->filePath("install")));
    }

    void cleanup()
    {
        QDir::setCurrent(m_savedCurrent);
        m_dir.reset();
    }

    void byteOrderCountFirstOneUrlPerPath()
    {
        writeFile("patchlist.txt", "b.txt d\nA.txt d\na.txt d\nb.txt other\n");
        const CheckRun run = runCheck();
        QVERIFY(run.finished);
        QCOMPARE(run.events, (QStringList{"count 3", "urls"}));
        QCOMPARE(run.urls, (QStringList{url("A.txt"), url("a.txt"), url("b.txt")}));
    }

    void noPatchListStillReports_data()
    {
        QTest::addColumn<bool>("listPresent");
        QTest::newRow("missing") << false;
        QTest::newRow("empty") << true;
    }

    void noPatchListStillReports()
    {
        QFETCH(bool, listPresent);
        if (listPresent)
            writeFile("patchlist.txt", "");
        const CheckRun run = runCheck();
        QVERIFY(run.finished);
        QCOMPARE(run.events, (QStringList{"count 0", "urls"}));
        QVERIFY(run.urls.isEmpty());
    }

    void decision_data()
    {
        // The listed digest is that of "good"; the local entry is written at
        // localAt (nothing when empty) as "good", "goad" or a folder.
        QTest::addColumn<QByteArray>("listed");
        QTest::addColumn<QByteArray>("digest");
        QTest::addColumn<QString>("localAt");
        QTest::addColumn<LocalKind>("local");
        QTest::addColumn<QByteArray>("exceptions");
        QTest::addColumn<QString>("fetchedAs");  // empty: kept
        const QByteArray good = sha256Hex("good");
        QTest::newRow("absent") << QByteArray("a.txt") << good << QString() << Nothing << QByteArray() << "a.txt";
        QTest::newRow("matching") << QByteArray("a.txt") << good << "a.txt" << Good << QByteArray() << QString();
        QTest::newRow("one byte differs") << QByteArray("a.txt") << good << "a.txt" << Bad << QByteArray() << "a.txt";
        QTest::newRow("upper-case digest never matches")
            << QByteArray("a.txt") << good.toUpper() << "a.txt" << Good << QByteArray() << "a.txt";
        QTest::newRow("no extension, top level, matching")
            << QByteArray("readme") << good << "readme" << Good << QByteArray() << QString();
        QTest::newRow("no extension, top level, differs")
            << QByteArray("readme") << good << "readme" << Bad << QByteArray() << "readme";
        QTest::newRow("in a folder that does not exist")
            << QByteArray("nowhere/x.pak") << good << QString() << Nothing << QByteArray() << "nowhere/x.pak";
        QTest::newRow("folder where a file is listed")
            << QByteArray("data/x.pak") << good << "data/x.pak" << Folder << QByteArray() << "data/x.pak";
        QTest::newRow("trailing dot dropped, matching")
            << QByteArray("data/file.") << good << "data/file" << Good << QByteArray() << QString();
        QTest::newRow("trailing dot dropped, differs")
            << QByteArray("data/file.") << good << "data/file" << Bad << QByteArray() << "data/file";

        const QByteArray iniCfg = "config/ ini|cfg\n";
        QTest::newRow("exception: listed extension kept though it differs")
            << QByteArray("config/a.ini") << good << "config/a.ini" << Bad << iniCfg << QString();
        QTest::newRow("exception: listed extension, missing")
            << QByteArray("config/a.ini") << good << QString() << Nothing << iniCfg << "config/a.ini";
        QTest::newRow("exception: other extension fetched though it matches")
            << QByteArray("config/a.txt") << good << "config/a.txt" << Good << iniCfg << "config/a.txt";
        QTest::newRow("exception: not for a subfolder")
            << QByteArray("config/sub/a.ini") << good << "config/sub/a.ini" << Bad << iniCfg << "config/sub/a.ini";
        QTest::newRow("exception: folder without final / never matches")
            << QByteArray("config/a.ini") << good << "config/a.ini" << Bad << QByteArray("config ini\n")
            << "config/a.ini";
        QTest::newRow("exception: first line of a folder wins")
            << QByteArray("config/a.ini") << good << "config/a.ini" << Bad
            << QByteArray("config/ cfg\nconfig/ ini\n") << "config/a.ini";

        const QByteArray leadingBar = "config/ |ini\n";
        QTest::newRow("exception |ini: no extension kept")
            << QByteArray("config/user") << good << "config/user" << Bad << leadingBar << QString();
        QTest::newRow("exception |ini: ini kept")
            << QByteArray("config/a.ini") << good << "config/a.ini" << Bad << leadingBar << QString();
        QTest::newRow("exception |ini: cfg fetched")
            << QByteArray("config/a.cfg") << good << "config/a.cfg" << Good << leadingBar << "config/a.cfg";
        QTest::newRow("exception bak does not cover map.bak")
            << QByteArray("data/town.map.bak") << good << "data/town.map.bak" << Bad << QByteArray("data/ bak\n")
            << "data/town.map.bak";
    }

    void decision()
    {
        QFETCH(QByteArray, listed);
        QFETCH(QByteArray, digest);
        QFETCH(QString, localAt);
        QFETCH(LocalKind, local);
        QFETCH(QByteArray, exceptions);
        QFETCH(QString, fetchedAs);
        writeFile("patchlist.txt", listed + " " + digest + "\n");
        if (!exceptions.isEmpty())
            writeFile("exceptions.txt", exceptions);
        if (local == Folder)
            QVERIFY(QDir().mkpath(localAt));
        else if (local != Nothing)
            writeFile(localAt, local == Good ? "good" : "goad");

        const CheckRun run = runCheck();
        QVERIFY(run.finished);
        const QStringList expected = fetchedAs.isEmpty() ? QStringList() : QStringList{url(fetchedAs)};
        QCOMPARE(run.urls, expected);
        QCOMPARE(run.events, (QStringList{QStringLiteral("count %1").arg(expected.size()), "urls"}));
        if (local == Bad)
            QCOMPARE(readFile(localAt), QByteArray("goad"));
    }

    // "made" only matches the empty digest once it exists as a folder, so
    // keeping it shows the folders were created before the comparison.
    void foldersCreatedBeforeComparison()
    {
        QVERIFY(QDir().mkdir("a"));
        writeFile("folders.txt", "a/b/c\nmade\nwin\\style\\dir\n");
        writeFile("patchlist.txt", "made " + kEmptyDigest + "\na/b/c/f.txt " + sha256Hex("x") + "\n");
        const CheckRun run = runCheck();
        QVERIFY(run.finished);
        QCOMPARE(run.urls, QStringList{url("a/b/c/f.txt")});
        QVERIFY(QFileInfo("a/b/c").isDir());
        QVERIFY(QFileInfo("win/style/dir").isDir());
    }

    void unsafeEntriesSkipped()
    {
        writeFile(outside("outside.txt"), "x");
        const QByteArray absoluteFolder = QFile::encodeName(outside("absolute"));
        writeFile("folders.txt", "../escaped\n..\\escaped2\n" + absoluteFolder + "\ninside/../../escaped3\nok\\here\n");
        writeFile("patchlist.txt",
                  "../outside.txt d\n"
                  "/etc/hostname d\n"
                  "C:/x.txt d\n"
                  "c:x.txt d\n"
                  "a\\b.txt d\n"
                  "data/../../outside.txt d\n"
                  "ok.txt d\n");
        const CheckRun run = runCheck();
        QVERIFY(run.finished);
        QCOMPARE(run.urls, QStringList{url("ok.txt")});
        for (const char* name : {"escaped", "escaped2", "absolute", "escaped3"})
            QVERIFY2(!QFileInfo::exists(outside(name)), name);
        QVERIFY(QFileInfo("ok/here").isDir());
    }

    // A folder that cannot be created and a path whose presence cannot be
    // told skip that item; the run still reports.
    void fileSystemErrorsSkipTheItem()
    {
        writeFile("blocked", "a file in the way");
        std::filesystem::create_symlink("loop", "loop");
        writeFile("folders.txt", "blocked/x\nfine/y\n");
        writeFile("patchlist.txt",
                  "loop d\n"
                  "loop/a.txt d\n"
                  "blocked/x/f.txt d\n"
                  "ok.txt d\n");
        const CheckRun run = runCheck();
        QVERIFY(run.finished);
        QCOMPARE(run.events, (QStringList{"count 2", "urls"}));
        QCOMPARE(run.urls, (QStringList{url("blocked/x/f.txt"), url("ok.txt")}));
        QVERIFY(QFileInfo("fine/y").isDir());
        QVERIFY(QFileInfo("blocked").isFile());
    }

    // A sparse file far too large to digest within the wait: the worker must
    // notice the request between reads, return, and report nothing.
    void interruptionDuringLargeFile()
    {
        {
            QFile big("big.bin");
            QVERIFY(big.open(QIODevice::WriteOnly));
            if (!big.resize(qint64(64) << 30))
                QSKIP("the file system holds no 64 GiB sparse file");
        }
        writeFile("patchlist.txt", "a.txt d\nbig.bin d\nc.txt d\n");
        writeFile("a.txt", "a");

        CheckRun run;
        firstThread worker(nullptr);
        QObject receiver;
        record(worker, receiver, run);
        // A failed check below must not leave the thread running into the
        // destructor.
        struct StopOnExit {
            firstThread& worker;
            ~StopOnExit()
            {
                worker.requestInterruption();
                worker.wait();
            }
        } stopOnExit{worker};
        worker.start();

        // Wait until the worker has the large file open, so that the request
        // lands in the middle of its digest.
        const QString bigPath = QFileInfo("big.bin").canonicalFilePath();
        bool reading = false;
        QElapsedTimer waited;
        waited.start();
        while (!reading && waited.elapsed() < 20000 && !worker.isFinished()) {
            const QDir fds("/proc/self/fd");
            for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
                reading = reading || QFile::symLinkTarget(fds.filePath(fd)) == bigPath;
            QThread::msleep(1);
        }
        QVERIFY(reading);

        worker.requestInterruption();
        QVERIFY(worker.wait(5000));
        QCoreApplication::processEvents();
        QVERIFY(run.events.isEmpty());
    }
};

QTEST_GUILESS_MAIN(FirstThreadTest)
#include "tst_FirstThread.moc"
