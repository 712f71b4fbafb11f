// The patch check worker against real files: its decisions, the order of its
// signals and URLs, lists that did not arrive whole, folder creation, unsafe
// list entries, links, FIFOs, file system errors, names that URLs treat
// specially, lists too large for memory, the same result whatever the number
// of digesting threads, and a stop requested in the middle of large files.
#include "core/DownloadQueue.h"
#include "core/FirstThread.h"
#include "support/FolderListing.h"
#include "support/StreamCapture.h"
#include "support/TestFiles.h"
#include "support/WorkingFolder.h"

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

#ifndef Q_OS_WIN
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QByteArray kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// A digest of the right form for entries whose content does not matter.
const QByteArray kSomeDigest(64, 'a');

// Any root will do: the worker puts the one it is given before each path.
const QString kBaseUrl = QStringLiteral("http://patch.test/");

QString url(const QString& relativePath)
{
    return kBaseUrl + relativePath;
}

// "D" stands for a digest of the right form in the lists below.
QByteArray withDigest(QByteArray list)
{
    return list.replace(" D\n", " " + kSomeDigest + "\n");
}

// The three lists as the list queue leaves them; folders.txt and
// exceptions.txt empty unless given.
void writeLists(const QByteArray& patchList, const QByteArray& folders = {}, const QByteArray& exceptions = {})
{
    writeFile("patchlist.txt", patchList);
    writeFile("folders.txt", folders);
    writeFile("exceptions.txt", exceptions);
}

#ifndef Q_OS_WIN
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
#endif

// A symbolic link, or false where the system (or its user) may not make one.
bool makeSymbolicLink(const std::string& target, const std::string& link, bool toFolder = false)
{
    std::error_code error;
    if (toFolder)
        std::filesystem::create_directory_symlink(target, link, error);
    else
        std::filesystem::create_symlink(target, link, error);
    return !error;
}

// What reached a receiver on this thread, through the queued connections the
// window uses.
struct CheckRun {
    bool finished = false;
    QStringList events;  // "count N", "urls" and "unusable" in arrival order
    QStringList urls;
    QHash<QString, QByteArray> digests;  // expectedDigests() once finished
};

// receiver lives on this thread, so both connections are queued.
void record(firstThread& worker, QObject& receiver, CheckRun& run)
{
    QObject::connect(&worker, &firstThread::updateTotalProgressMaximumValue, &receiver,
                     [&run](int count) { run.events << QStringLiteral("count %1").arg(count); });
    QObject::connect(&worker, &firstThread::afterFirstThread, &receiver, [&](const QStringList& urls) {
        run.events << QStringLiteral("urls");
        run.urls = urls;
        run.digests = worker.expectedDigests();
    });
    QObject::connect(&worker, &firstThread::listsUnusable, &receiver,
                     [&run] { run.events << QStringLiteral("unusable"); });
}

// threads 0 leaves the worker's default, the machine's cores.
CheckRun runCheck(unsigned threads = 0)
{
    CheckRun run;
    firstThread worker(nullptr);
    worker.setPatchServerBaseUrl(kBaseUrl);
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

enum LocalKind { Nothing, Good, Bad, Folder, Fifo };

} // namespace

Q_DECLARE_METATYPE(LocalKind)

class FirstThreadTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkingFolder> m_dir;

    QString outside(const QString& name) const { return QDir(m_dir->rootPath()).filePath(name); }

private slots:
    // Each test runs in <temp>/install, so that "../x" has a place to land
    // that the test can look at.
    void init()
    {
        m_dir = std::make_unique<WorkingFolder>(QStringLiteral("install"));
        QVERIFY(m_dir->isValid());
    }

    void cleanup()
    {
        m_dir.reset();
    }

    void byteOrderCountFirstOneUrlPerPath()
    {
        writeLists(withDigest("b.txt D\nA.txt D\na.txt D\nb.txt " + sha256Hex("other") + "\n"));
        const CheckRun run = runCheck();
        QVERIFY(run.finished);
        QCOMPARE(run.events, (QStringList{"count 3", "urls"}));
        QCOMPARE(run.urls, (QStringList{url("A.txt"), url("a.txt"), url("b.txt")}));
        QCOMPARE(run.digests.value(url("b.txt")), kSomeDigest);
    }

    // Unless all three lists are lists, nothing is created, looked at or
    // reported but the one signal. "-" leaves a list absent.
    void unusableListsStopTheCheck_data()
    {
        QTest::addColumn<QByteArray>("patchList");
        QTest::addColumn<QByteArray>("folders");
        QTest::addColumn<QByteArray>("exceptions");
        QTest::addColumn<bool>("usable");
        const QByteArray list = "config/user.ini D\nmissing.txt D\n";
        const QByteArray folders = "made/by/check\n";
        const QByteArray exceptions = "config/ ini\n";
        const QByteArray page = "<html>\n<body>Sign in to continue</body>\n</html>\n";
        QTest::newRow("all three whole") << list << folders << exceptions << true;
        // Notes after a blank line, and a column that a newer publisher adds.
        QTest::newRow("lists that end early or carry more columns")
            << list + "\nnotes: published by the build bot\n" << QByteArray("made/by/check 0755\n\nnotes\n")
            << QByteArray("\nconfig/ ini since-1.4\n\n") << true;
        QTest::newRow("patch list absent") << QByteArray("-") << folders << exceptions << false;
        QTest::newRow("patch list empty") << QByteArray() << folders << exceptions << false;
        QTest::newRow("patch list is a web page") << page << folders << exceptions << false;
        QTest::newRow("patch list cut short") << QByteArray("config/user.ini 12ab") << folders << exceptions << false;
        QTest::newRow("folders absent") << list << QByteArray("-") << exceptions << false;
        QTest::newRow("exceptions absent") << list << folders << QByteArray("-") << false;
        QTest::newRow("exceptions are a web page") << list << folders << page << false;
        QTest::newRow("exceptions with a one-token line after a blank line")
            << list << folders << QByteArray("config/ ini\n\nno-list\n") << false;
    }

    void unusableListsStopTheCheck()
    {
        QFETCH(QByteArray, patchList);
        QFETCH(QByteArray, folders);
        QFETCH(QByteArray, exceptions);
        QFETCH(bool, usable);
        writeLists(withDigest(patchList), folders, exceptions);
        for (const char* name : {"patchlist.txt", "folders.txt", "exceptions.txt"}) {
            if (readFile(name) == "-")
                QVERIFY(QFile::remove(name));
        }
        writeFile("config/user.ini", "the player's own settings");
        const CheckRun run = runCheck();
        QVERIFY(run.finished);
        if (usable) {
            QCOMPARE(run.urls, QStringList{url("missing.txt")});
            QVERIFY(QFileInfo("made/by/check").isDir());
            return;
        }
        QCOMPARE(run.events, QStringList{"unusable"});
        QVERIFY(!QFileInfo::exists("made"));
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
        // Fetched without being read: its download fails visibly.
        QTest::newRow("folder where a file is listed")
            << QByteArray("data/x.pak") << good << "data/x.pak" << Folder << QByteArray() << "data/x.pak";
#ifndef Q_OS_WIN
        // Never opened (an open would block until a writer comes), skipped.
        QTest::newRow("FIFO where a file is listed")
            << QByteArray("data/x.pak") << good << "data/x.pak" << Fifo << QByteArray() << QString();
#endif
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
        writeLists(listed + " " + digest + "\n", {}, exceptions);
        if (local == Folder)
            QVERIFY(QDir().mkpath(localAt));
#ifndef Q_OS_WIN
        else if (local == Fifo)
            QVERIFY(QDir().mkpath(QFileInfo(localAt).path()) && mkfifo(QFile::encodeName(localAt), 0600) == 0);
#endif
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

    // x/made is kept only when something is there (its folder part protects
    // names without extension), so keeping it shows the folders were created
    // before the comparison.
    void foldersCreatedBeforeComparison()
    {
        QVERIFY(QDir().mkdir("a"));
        writeLists(withDigest("x/made D\na/b/c/f.txt D\n"),
                   "a/b/c\nx/made\nwin\\style\\dir\n./dot/first\nslash//twice\ntrailing/\n", "x/ |\n");
        const CheckRun run = runCheck();
        QVERIFY(run.finished);
        QCOMPARE(run.urls, QStringList{url("a/b/c/f.txt")});
        QVERIFY(QFileInfo("a/b/c").isDir());
        QVERIFY(QFileInfo("win/style/dir").isDir());
        for (const char* folder : {"dot/first", "slash/twice", "trailing"})
            QVERIFY2(QFileInfo(folder).isDir(), folder);
    }

    void unsafeEntriesSkipped()
    {
        writeFile(outside("outside.txt"), "x");
        const QByteArray absoluteFolder = QFile::encodeName(outside("absolute"));
        writeLists(withDigest("../outside.txt D\n"
                              "/etc/hostname D\n"
                              "C:/x.txt D\n"
                              "c:x.txt D\n"
                              "a\\b.txt D\n"
                              "data/../../outside.txt D\n"
                              // Names Windows may take for another file (the
                              // record, the partial downloads' folder).
                              "tarnwick-check.record. D\n"
                              "data/x.pak. D\n"
                              "data./x.pak D\n"
                              "TARNWI~1/x.pak D\n"
                              "data/GAMEDA~1.PAK D\n"
                              "data/save~1backup.dat D\n"
                              // Empty and "." segments, devices by a
                              // superscript digit.
                              "./tarnwick-check.record D\n"
                              "./patchindex.state D\n"
                              "data//y.pak D\n"
                              "data/./z.pak D\n"
                              "COM\xC2\xB9.txt D\n"
                              "data/lpt\xC2\xB3 D\n"
                              "ok.txt D\n"),
                   "../escaped\n..\\escaped2\n" + absoluteFolder +
                       "\ninside/../../escaped3\nok\\here\nmade./x\nTARNWI~1/x\n");
        const CheckRun run = runCheck();
        QVERIFY(run.finished);
        QCOMPARE(run.urls, (QStringList{url("data/save~1backup.dat"), url("ok.txt")}));
        for (const char* name : {"escaped", "escaped2", "absolute", "escaped3"})
            QVERIFY2(!QFileInfo::exists(outside(name)), name);
        QVERIFY(QFileInfo("ok/here").isDir());
        QVERIFY(!QFileInfo::exists("made.") && !QFileInfo::exists("TARNWI~1"));
    }

    // A folder that cannot be created and a path whose presence cannot be
    // told skip that item; the run still reports.
    void fileSystemErrorsSkipTheItem()
    {
        writeFile("blocked", "a file in the way");
        if (!makeSymbolicLink("loop", "loop"))
            QSKIP("no symbolic links here");
        writeLists(withDigest("loop D\n"
                              "loop/a.txt D\n"
                              "blocked/x/f.txt D\n"
                              "ok.txt D\n"),
                   "blocked/x\nfine/y\n");
        const CheckRun run = runCheck();
        QVERIFY(run.finished);
        QCOMPARE(run.events, (QStringList{"count 2", "urls"}));
        QCOMPARE(run.urls, (QStringList{url("blocked/x/f.txt"), url("ok.txt")}));
        QVERIFY(QFileInfo("fine/y").isDir());
        QVERIFY(QFileInfo("blocked").isFile());
    }

    // A folder under a name of the patcher's own files would stand where its
    // record, its index state or its partial downloads belong: skipped with
    // a line, whatever the case or spelling.
    void noFolderNamedLikeOwnFiles()
    {
        writeLists(withDigest("a.txt D\n"),
                   "tarnwick-check.record\nPatchIndex.State\n./Tarnwick-Partial/x/\ntarnwick-partial\nfine\n");
        StreamCapture capture;
        const CheckRun run = runCheck();
        capture.stop();
        QVERIFY(run.finished);
        QCOMPARE(run.urls, QStringList{url("a.txt")});
        QCOMPARE(entriesBelow("."), (QStringList{"exceptions.txt", "fine", "folders.txt", "patchlist.txt"}));
        QVERIFY(!QFileInfo("tarnwick-check.record").isDir());
        const QByteArray why = "': the patcher keeps a file of its own under this name\n";
        QCOMPARE(capture.err(), "Skipped folder 'tarnwick-check.record" + why + "Skipped folder 'PatchIndex.State" + why +
                                    "Skipped folder 'Tarnwick-Partial/x" + why + "Skipped folder 'tarnwick-partial" +
                                    why);
    }

    // A link inside the installation folder (which only administrators can
    // write to, but the check does not rely on it) never carries a folder
    // the check creates: met first, deeper down, or as the listed folder
    // itself. Each is skipped with a line.
    void noFolderCreatedThroughLinks()
    {
        QVERIFY(QDir().mkpath(outside("elsewhere")));
        QVERIFY(QDir().mkpath("real"));
        const std::string elsewhere = QFile::encodeName(outside("elsewhere")).toStdString();
        if (!makeSymbolicLink(elsewhere, "linked", true) || !makeSymbolicLink(elsewhere, "real/linked", true))
            QSKIP("no symbolic links here");
        writeLists(withDigest("a.txt D\n"), "linked/new\nreal/linked/deeper/new\nlinked\nreal/plain/new\n");
        StreamCapture capture;
        const CheckRun run = runCheck();
        capture.stop();
        QVERIFY(run.finished);
        QCOMPARE(run.urls, QStringList{url("a.txt")});
        QVERIFY(QDir(outside("elsewhere")).isEmpty());
        QVERIFY(QFileInfo("real/plain/new").isDir());
        QCOMPARE(capture.err(), QByteArray("Skipped folder 'linked/new': a link or reparse point lies on its way\n"
                                           "Skipped folder 'real/linked/deeper/new': a link or reparse point lies "
                                           "on its way\n"
                                           "Skipped folder 'linked': a link or reparse point lies on its way\n"));
    }

    // The URL asks the server for exactly the listed name, and the download
    // queue's local name for it is that name again; the digest handed on is
    // keyed by the URL's very text.
    void namesRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("listed");
        QTest::addColumn<QString>("encoded");  // the URL after the base
        QTest::newRow("hash") << QByteArray("data/a#b.txt") << "data/a%23b.txt";
        QTest::newRow("percent") << QByteArray("data/100%.txt") << "data/100%25.txt";
        QTest::newRow("percent before hex digits") << QByteArray("data/%41.txt") << "data/%2541.txt";
        QTest::newRow("delimiters") << QByteArray("a+b&c=d;e,f!'()$@[].txt")
                                    << "a%2Bb%26c%3Dd%3Be%2Cf%21%27%28%29%24%40%5B%5D.txt";
        QTest::newRow("unreserved stay") << QByteArray("A-z_0.9~/x") << "A-z_0.9~/x";
        QTest::newRow("UTF-8") << QByteArray("data/\xC3\xA9t\xC3\xA9.txt") << "data/%C3%A9t%C3%A9.txt";
    }

    void namesRoundTrip()
    {
        QFETCH(QByteArray, listed);
        QFETCH(QString, encoded);
        writeLists(listed + " " + kSomeDigest + "\n");
        const CheckRun run = runCheck();
        QVERIFY(run.finished);
        QCOMPARE(run.urls, QStringList{url(encoded)});
        QCOMPARE(run.digests.keys(), run.urls);
        QCOMPARE(run.digests.value(run.urls.first()), kSomeDigest);

        // As the download queue parses it.
        const QUrl parsed = QUrl::fromEncoded(run.urls.first().toUtf8(), QUrl::TolerantMode);
        QVERIFY(parsed.isValid() && !parsed.hasQuery() && !parsed.hasFragment());
        const QByteArray target = parsed.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
        QCOMPARE(QByteArray::fromPercentEncoding(target), "/" + listed);
        QCOMPARE(localFileName(parsed), QString::fromUtf8(listed));
    }

    // A list that does not fit in memory (the address space capped a little
    // above what the process uses) is a list that did not arrive: one signal,
    // and the process goes on.
    void listTooLargeForMemory_data()
    {
        QTest::addColumn<bool>("oneEndlessLine");
        QTest::newRow("one endless line") << true;
        QTest::newRow("many entries") << false;
    }

    void listTooLargeForMemory()
    {
        QFETCH(bool, oneEndlessLine);
#ifdef Q_OS_WIN
        Q_UNUSED(oneEndlessLine);
        QSKIP("no cap on a process's address space to make memory run short");
#else
        constexpr rlim_t headroom = rlim_t(96) << 20;
        if (oneEndlessLine) {
            writeLists({});
            QFile list("patchlist.txt");
            QVERIFY(list.open(QIODevice::WriteOnly));
            // Sparse: zeros without a line end.
            if (!list.resize(qint64(4) << 30))
                QSKIP("the file system holds no 4 GiB sparse file");
        } else {
            QByteArray text;
            for (int i = 0; i < 600000; ++i)
                text += "d/" + QByteArray::number(i).rightJustified(8, '0') + ".pak " + kSomeDigest + "\n";
            writeLists(text);
        }

        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_AS, &saved), 0);
        QFile statm("/proc/self/statm");
        QVERIFY(statm.open(QIODevice::ReadOnly));
        const rlim_t used = rlim_t(statm.readAll().split(' ').first().toULongLong()) * rlim_t(sysconf(_SC_PAGESIZE));
        rlimit capped = saved;
        capped.rlim_cur = used + headroom;
        QVERIFY(saved.rlim_cur == RLIM_INFINITY || saved.rlim_cur > capped.rlim_cur);
        QCOMPARE(setrlimit(RLIMIT_AS, &capped), 0);
        const CheckRun run = runCheck();
        QCOMPARE(setrlimit(RLIMIT_AS, &saved), 0);

        QVERIFY(run.finished);
        QCOMPARE(run.events, QStringList{"unusable"});
#endif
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
        // Windows keeps a file readable whatever is asked: then it is simply read.
        QFile::setPermissions("locked.pak", QFileDevice::Permissions());
        const bool lockedReadable = QFile("locked.pak").open(QIODevice::ReadOnly);
        list("locked.pak", good, !lockedReadable);
        const QByteArray large(3 << 20, 'x');
        writeFile("large.bin", QByteArray(large).append('y'));
        list("large.bin", sha256Hex(QByteArray(large).append('z')), true);
        writeFile("data/dot", "good");
        patchList += "data/dot. " + good + "\n";
        // A link to itself, where links can be made; else simply missing.
        list("loop/a.txt", good, !makeSymbolicLink("loop", "loop"));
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
        QByteArray patchList = "a.txt D\n";
        QStringList largePaths;
        for (int i = 0; i < largeFiles; ++i) {
            const QString name = QStringLiteral("big%1.bin").arg(i);
            QFile big(name);
            QVERIFY(big.open(QIODevice::WriteOnly));
            if (!big.resize(qint64(64) << 30))
                QSKIP("the file system holds no 64 GiB sparse file");
            patchList += name.toUtf8() + " D\n";
            largePaths << QFileInfo(name).canonicalFilePath();
        }
        writeLists(withDigest(patchList + "c.txt D\n"));
        writeFile("a.txt", "a");

        CheckRun run;
        firstThread worker(nullptr);
        worker.setPatchServerBaseUrl(kBaseUrl);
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

#ifdef Q_OS_WIN
        // No list of a process's open files here: a second is ample for the
        // digests to be under way (each file takes minutes).
        QThread::msleep(1000);
        QVERIFY(!worker.isFinished());
#else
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
#endif

        worker.requestInterruption();
        QVERIFY(worker.wait(5000));
        QCoreApplication::processEvents();
        QVERIFY(run.events.isEmpty());
#ifndef Q_OS_WIN
        // No digesting thread outlives the worker's run.
        QVERIFY(openAmong(largePaths).isEmpty());
#endif
    }
};

QTEST_GUILESS_MAIN(FirstThreadTest)
#include "tst_FirstThread.moc"
