// The patch check worker against real files: its decisions, the order of its
// signals and URLs, folder creation, unsafe list entries, file system errors,
// the same result whatever the number of digesting threads, and a stop
// requested in the middle of large files.
#include "core/FirstThread.h"
#include "core/PatcherSettings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <filesystem>
#include <iterator>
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

// Which of paths (canonical) this process has open right now.
QSet<QString> openAmong(const QStringList& paths)
{
    QSet<QString> open;
    const QDir fds("/proc/self/fd");
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (paths.contains(target))
            open.insert(target);
    }
    return open;
}

// What reached a receiver on this thread, through the queued connections the
// window uses.
struct CheckRun {
    bool finished = false;
    QStringList events;  // "count N" and "urls" in arrival order
    QStringList urls;
    QHash<QString, QByteArray> digests;  // expectedDigests() once finished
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

// threads 0 leaves the worker's default, the machine's cores.
CheckRun runCheck(unsigned threads = 0)
{
    CheckRun run;
    firstThread worker(nullptr);
    if (threads != 0)
        worker.setDigestThreadCount(threads);
    QObject receiver;
    record(worker, receiver, run);
    worker.start();
    run.finished = worker.wait(60000);
    QCoreApplication::processEvents();
    if (run.finished)
        run.digests = worker.expectedDigests();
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

    // Enough files of every kind that several threads interleave over them;
    // any thread count must give the one-thread result, which is checked
    // against what each kind of entry calls for.
    void sameResultWhateverTheThreads_data()
    {
        QTest::addColumn<unsigned>("threads");
        QTest::newRow("2 threads") << 2u;
        QTest::newRow("3 threads") << 3u;
        QTest::newRow("more threads than files to digest") << 1000u;
        QTest::newRow("machine default") << 0u;
    }

    void sameResultWhateverTheThreads()
    {
        QFETCH(unsigned, threads);
        const QByteArray good = sha256Hex("good");
        QByteArray patchList;
        QStringList expected;
        QHash<QString, QByteArray> expectedDigests;
        const auto list = [&](const QString& path, const QByteArray& digest, bool fetched) {
            patchList += path.toUtf8() + " " + digest + "\n";
            if (fetched) {
                expected << url(path);
                expectedDigests.insert(url(path), digest);
            }
        };
        // local: nullptr for nothing, "/" for a folder, else the file's bytes.
        struct Kind {
            const char* path;
            const char* local;
            QByteArray digest;
            bool fetched;
        };
        const Kind kinds[] = {
            {"data/%1.pak", nullptr, good, true},
            {"data/%1.pak", "good", good, false},
            {"data/%1.pak", "goad", good, true},
            {"data/%1.pak", "/", good, true},
            {"data/%1.pak", "", kEmptyDigest, false},
            {"config/%1.ini", "goad", good, false},  // exception: kept
            {"config/%1.txt", "good", good, true},   // exception: fetched undigested
        };
        for (int i = 0; i < 280; ++i) {
            const Kind& kind = kinds[i % std::size(kinds)];
            const QString path = QString::fromLatin1(kind.path).arg(i, 4, 10, QLatin1Char('0'));
            if (kind.local && qstrcmp(kind.local, "/") == 0)
                QVERIFY(QDir().mkpath(path));
            else if (kind.local)
                writeFile(path, kind.local);
            list(path, kind.digest, kind.fetched);
        }
        // A file without read permission (read anyway when running as root),
        // a larger file that differs in its last byte, a trailing dot, a name
        // whose presence cannot be told, a folder that cannot be created and
        // unsafe paths.
        writeFile("locked.pak", "good");
        QVERIFY(QFile::setPermissions("locked.pak", QFileDevice::Permissions()));
        const bool lockedReadable = QFile("locked.pak").open(QIODevice::ReadOnly);
        list("locked.pak", good, !lockedReadable);
        const QByteArray large(3 << 20, 'x');
        writeFile("large.bin", QByteArray(large).append('y'));
        list("large.bin", sha256Hex(QByteArray(large).append('z')), true);
        writeFile("data/dot", "good");
        patchList += "data/dot. " + good + "\n";
        std::filesystem::create_symlink("loop", "loop");
        list("loop/a.txt", good, false);
        writeFile("blocked", "a file in the way");
        writeFile("folders.txt", "made/here\nblocked/x\n");
        list("blocked/x/f.txt", good, true);
        list("made/here/f.txt", good, true);
        patchList += "../outside.txt " + good + "\n/etc/hostname " + good + "\na\\b.txt " + good + "\n";
        writeFile("exceptions.txt", "config/ ini\n");
        writeFile("patchlist.txt", patchList);
        std::sort(expected.begin(), expected.end(),
                  [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });

        const CheckRun oneThread = runCheck(1);
        QVERIFY(oneThread.finished);
        QCOMPARE(oneThread.urls, expected);
        QCOMPARE(oneThread.digests, expectedDigests);
        const CheckRun parallel = runCheck(threads);
        QVERIFY(parallel.finished);
        QCOMPARE(parallel.events, oneThread.events);
        QCOMPARE(parallel.urls, oneThread.urls);
        QCOMPARE(parallel.digests, oneThread.digests);
        QVERIFY(QFileInfo("made/here").isDir());
    }

    // Sparse files far too large to digest within the wait: the worker must
    // notice the request between reads of every file in flight, return, and
    // report nothing.
    void interruptionDuringLargeFiles_data()
    {
        QTest::addColumn<unsigned>("threads");  // 0: the machine's default
        QTest::addColumn<int>("largeFiles");
        QTest::newRow("one large file among small ones") << 0u << 1;
        QTest::newRow("four threads, all in large files") << 4u << 4;
    }

    void interruptionDuringLargeFiles()
    {
        QFETCH(unsigned, threads);
        QFETCH(int, largeFiles);
        QByteArray patchList = "a.txt d\n";
        QStringList largePaths;
        for (int i = 0; i < largeFiles; ++i) {
            const QString name = QStringLiteral("big%1.bin").arg(i);
            QFile big(name);
            QVERIFY(big.open(QIODevice::WriteOnly));
            if (!big.resize(qint64(64) << 30))
                QSKIP("the file system holds no 64 GiB sparse file");
            patchList += name.toUtf8() + " d\n";
            largePaths << QFileInfo(name).canonicalFilePath();
        }
        writeFile("patchlist.txt", patchList + "c.txt d\n");
        writeFile("a.txt", "a");

        CheckRun run;
        firstThread worker(nullptr);
        if (threads != 0)
            worker.setDigestThreadCount(threads);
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

        // Wait until the worker has every large file open at once, so that the
        // request lands in the middle of all their digests.
        QSet<QString> reading;
        QElapsedTimer waited;
        waited.start();
        while (reading.size() < largeFiles && waited.elapsed() < 20000 && !worker.isFinished()) {
            reading = openAmong(largePaths);
            QThread::msleep(1);
        }
        QCOMPARE(reading.size(), largeFiles);

        worker.requestInterruption();
        QVERIFY(worker.wait(5000));
        QCoreApplication::processEvents();
        QVERIFY(run.events.isEmpty());
        // No digesting thread outlives the worker's run.
        QVERIFY(openAmong(largePaths).isEmpty());
    }
};

QTEST_GUILESS_MAIN(FirstThreadTest)
#include "tst_FirstThread.moc"
