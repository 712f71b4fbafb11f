// make-patchlists run as a process, with the patcher's own check worker as the
// judge of its output: an installation of the same build needs nothing, a
// changed build fetches exactly what changed, a second publish changes no
// byte and no file, and every refusal names the culprit and writes nothing.
#include "core/FirstThread.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <filesystem>

namespace {

// Any root will do: the worker puts the one it is given before each path.
const QString kBaseUrl = QStringLiteral("http://patch.test/");

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

ToolRun runTool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(MAKE_PATCHLISTS), arguments);
    ToolRun run;
    if (!process.waitForFinished(120000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Takes the name as raw bytes: some of the names under test are not ASCII.
void writeFile(const QString& root, const QByteArray& relative, const QByteArray& content)
{
    const std::filesystem::path path = std::filesystem::path(root.toStdString()) / relative.toStdString();
    std::filesystem::create_directories(path.parent_path());
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", path.c_str());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void copyTree(const QString& from, const QString& to)
{
    std::filesystem::copy(from.toStdString(), to.toStdString(), std::filesystem::copy_options::recursive);
}

void copyLists(const QString& served, const QString& installation)
{
    for (const char* name : {"patchlist.txt", "folders.txt", "exceptions.txt"}) {
        QFile::remove(installation + "/" + name);
        QVERIFY(QFile::copy(served + "/" + name, installation + "/" + name));
    }
}

// Every entry below root with its identity, time stamp and content: equal
// snapshots mean nothing was rewritten, not merely rewritten the same.
QMap<QString, QByteArray> snapshot(const QString& root)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        QByteArray identity = QByteArray::number(qulonglong(info.st_ino)) + " " +
                              QByteArray::number(qlonglong(info.st_mtim.tv_sec)) + "." +
                              QByteArray::number(qlonglong(info.st_mtim.tv_nsec));
        if (it.fileInfo().isFile())
            identity += " " + readFile(path);
        entries.insert(QDir(root).relativeFilePath(path), identity);
    }
    return entries;
}

// The URLs the patcher's check worker wants for an installation folder, and
// the sizes it hands the download queue for them.
QStringList urlsToFetch(const QString& installation, QHash<QString, qint64>* sizes = nullptr)
{
    const QString saved = QDir::currentPath();
    QDir::setCurrent(installation);
    firstThread worker(nullptr);
    worker.setPatchServerBaseUrl(kBaseUrl);
    QSignalSpy urls(&worker, &firstThread::afterFirstThread);
    worker.start();
    const bool finished = worker.wait(60000);
    QDir::setCurrent(saved);
    if (!finished || urls.count() != 1)
        return {QStringLiteral("<no result>")};
    if (sizes)
        *sizes = worker.expectedSizes();
    return urls.first().first().toStringList();
}

QString url(const QString& relativePath)
{
    return kBaseUrl + relativePath;
}

} // namespace

class MakePatchListsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_build, m_served;

    // A small build with what the lists must get right: byte order with
    // upper and lower case, a file without extension, two dots, an empty file,
    // nested and empty folders.
    void makeBuild()
    {
        m_build = m_dir.filePath("build");
        m_served = m_dir.filePath("served");
        writeFile(m_build, "b.txt", "bee");
        writeFile(m_build, "a.txt", "lower");
        writeFile(m_build, "A.txt", "upper");
        writeFile(m_build, "readme", "abc");
        writeFile(m_build, "data/maps/town.map.bak", "map");
        writeFile(m_build, "data/zero", "");
        writeFile(m_build, "config/user.ini", "volume=3");
        QVERIFY(QDir().mkpath(m_build + "/logs"));
    }

    ToolRun publish(const QStringList& extra = {})
    {
        return runTool(QStringList{m_build, m_served} + extra);
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.path()));
        makeBuild();
    }

    void listsDescribeTheBuildAsTheWorkerReadsIt()
    {
        // Blank lines are passed over, as the patcher does in exceptions.txt.
        writeFile(m_dir.path(), "exceptions-source.txt", "config/\tini|cfg\r\n\r\ndata/ |\r\n");
        const ToolRun run = publish({"--exceptions", m_dir.filePath("exceptions-source.txt")});
        QCOMPARE(run.exitCode, 0);

        QStringList paths;
        for (const QByteArray& line : readFile(m_served + "/patchlist.txt").split('\n')) {
            if (!line.isEmpty())
                paths << QString::fromLatin1(line.split(' ').first());
        }
        QCOMPARE(paths, (QStringList{"A.txt", "a.txt", "b.txt", "config/user.ini", "data/maps/town.map.bak",
                                     "data/zero", "readme"}));
        // Each line ends in the file's size, the third token.
        QVERIFY(readFile(m_served + "/patchlist.txt")
                        .contains("readme ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad 3\n"));
        QCOMPARE(readFile(m_served + "/folders.txt"), QByteArray("config\ndata\ndata/maps\nlogs\n"));
        QCOMPARE(readFile(m_served + "/exceptions.txt"), QByteArray("config/ ini|cfg\ndata/ |\n"));
        for (const QString& path : paths)
            QCOMPARE(readFile(m_served + "/" + path), readFile(m_build + "/" + path));

        // The same build installed: nothing to fetch.
        const QString installed = m_dir.filePath("installed");
        copyTree(m_build, installed);
        copyLists(m_served, installed);
        QCOMPARE(urlsToFetch(installed), QStringList());

        // A fresh folder: everything, in the lists' order, and the empty
        // folder is made.
        const QString fresh = m_dir.filePath("fresh");
        QVERIFY(QDir().mkpath(fresh));
        copyLists(m_served, fresh);
        QStringList all;
        QHash<QString, qint64> sizes;
        for (const QString& path : paths) {
            all << url(path);
            sizes.insert(url(path), QFileInfo(m_build + "/" + path).size());
        }
        QHash<QString, qint64> listedSizes;
        QCOMPARE(urlsToFetch(fresh, &listedSizes), all);
        QCOMPARE(listedSizes, sizes);
        QVERIFY(QFileInfo(fresh + "/logs").isDir());
    }

    void changedBuildFetchesWhatChanged()
    {
        QCOMPARE(publish().exitCode, 0);
        const QString installed = m_dir.filePath("installed");
        copyTree(m_build, installed);
        const auto before = snapshot(m_served);

        writeFile(m_build, "b.txt", "bed");
        writeFile(m_build, "data/new/n.txt", "new");
        QVERIFY(QFile::remove(m_build + "/a.txt"));
        const ToolRun run = publish();
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains("2 copied") && run.out.contains("1 files of the previous version removed"),
                 qPrintable(run.out));

        copyLists(m_served, installed);
        QCOMPARE(urlsToFetch(installed), (QStringList{url("b.txt"), url("data/new/n.txt")}));
        QVERIFY(QFileInfo(installed + "/data/new").isDir());
        QVERIFY(!QFileInfo::exists(m_served + "/a.txt"));
        const auto after = snapshot(m_served);
        for (const char* untouched : {"A.txt", "readme", "data/maps/town.map.bak", "data/zero"})
            QCOMPARE(after.value(untouched), before.value(untouched));
    }

    void republishingAnUnchangedBuildChangesNothing()
    {
        writeFile(m_dir.path(), "exceptions-source.txt", "config/ ini\n");
        const QStringList exceptions{"--exceptions", m_dir.filePath("exceptions-source.txt")};
        QCOMPARE(publish(exceptions).exitCode, 0);
        const auto before = snapshot(m_served);
        const ToolRun run = publish(exceptions);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains("0 copied") && run.out.contains("0 of 3 lists written"), qPrintable(run.out));
        QCOMPARE(snapshot(m_served), before);
    }

    // "#" and "%" stay part of the name: the patcher asks for it escaped. A
    // "~" and digits in a name too long to be a Windows short name are
    // published and fetched like any other.
    void namesWithUrlCharactersArePublished()
    {
        writeFile(m_build, "data/x#y%z.txt", "hash and percent");
        writeFile(m_build, "data/save~1backup.dat", "tilde");
        QCOMPARE(publish().exitCode, 0);
        QCOMPARE(readFile(m_served + "/data/x#y%z.txt"), QByteArray("hash and percent"));
        const QString fresh = m_dir.filePath("fresh");
        QVERIFY(QDir().mkpath(fresh));
        copyLists(m_served, fresh);
        const QStringList urls = urlsToFetch(fresh);
        QVERIFY(urls.contains(url("data/x%23y%25z.txt")));
        QVERIFY(urls.contains(url("data/save~1backup.dat")));
    }

    // kind: "file" adds value as a file of the build, "link" adds a symbolic
    // link by that name, "exceptions" publishes with value as exceptions file,
    // "nested" publishes into a folder inside the build, "empty" publishes a
    // build without files.
    void refusalsNameTheCulpritAndWriteNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("named");

        QTest::newRow("blank") << "file" << QByteArray("data/a b.txt") << "data/a b.txt";
        QTest::newRow("tab") << "file" << QByteArray("data/a\tb") << "data/a\tb";
        QTest::newRow("not ASCII") << "file" << QByteArray("caf\xc3\xa9.txt") << QString::fromUtf8("caf\xc3\xa9.txt");
        QTest::newRow("backslash") << "file" << QByteArray("data/a\\b") << "data/a\\b";
        QTest::newRow("Windows character") << "file" << QByteArray("what?.txt") << "what?.txt";
        QTest::newRow("dot lost") << "file" << QByteArray("data/file.") << "data/file.";
        QTest::newRow("folder ending in a dot") << "file" << QByteArray("data./x.pak") << "data.";
        QTest::newRow("Windows short name") << "file" << QByteArray("data/GAMEDA~1.PAK") << "data/GAMEDA~1.PAK";
        QTest::newRow("Windows short name of a folder") << "file" << QByteArray("TARNWI~1/x.pak") << "TARNWI~1";
        QTest::newRow("Windows device") << "file" << QByteArray("data/Com1.txt")
                                          << "data/Com1.txt: has a name that Windows takes for a device";
        QTest::newRow("Windows device as folder") << "file" << QByteArray("LPT3/x.txt") << "LPT3";
        QTest::newRow("list name") << "file" << QByteArray("patchlist.txt") << "patchlist.txt";
        QTest::newRow("check record") << "file" << QByteArray("tarnwick-check.record") << "tarnwick-check.record";
        QTest::newRow("partial downloads")
            << "file" << QByteArray("Tarnwick-Partial/data.pak") << "Tarnwick-Partial";
        QTest::newRow("bad folder") << "file" << QByteArray("bad dir/x.txt") << "bad dir";
        QTest::newRow("symbolic link") << "link" << QByteArray("data/link") << "data/link";
        QTest::newRow("no final slash") << "exceptions" << QByteArray("config ini\n") << "line 1";
        QTest::newRow("one token") << "exceptions" << QByteArray("config/ ini\n\n\nlogs/\n") << "line 4";
        QTest::newRow("three tokens") << "exceptions" << QByteArray("config/ ini cfg\n") << "line 1";
        QTest::newRow("parent folder") << "exceptions" << QByteArray("../ ini\n") << "line 1";
        QTest::newRow("dot folder") << "exceptions" << QByteArray("./data/ ini\n")
                                    << "line 1: ./data/ has an empty, '.' or '..' part";
        QTest::newRow("empty level") << "exceptions" << QByteArray("data//x/ ini\n") << "line 1";
        QTest::newRow("device folder") << "exceptions" << QByteArray("data/nul/ ini\n") << "line 1";
        QTest::newRow("leading dot") << "exceptions" << QByteArray("config/ .ini\n") << "line 1";
        QTest::newRow("twice") << "exceptions" << QByteArray("config/ ini\nconfig/ cfg\n") << "line 2";
        QTest::newRow("output in build") << "nested" << QByteArray() << "outside the build";
        QTest::newRow("no files") << "empty" << QByteArray() << "empty patch list";
    }

    void refusalsNameTheCulpritAndWriteNothing()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, value);
        QFETCH(QString, named);
        QCOMPARE(publish().exitCode, 0);
        const auto before = snapshot(m_served);

        ToolRun run;
        if (kind == "file") {
            writeFile(m_build, value, "x");
            run = publish();
        } else if (kind == "link") {
            std::filesystem::create_symlink("../readme", (m_build + "/" + value).toStdString());
            run = publish();
        } else if (kind == "exceptions") {
            writeFile(m_dir.path(), "exceptions-source.txt", value);
            run = publish({"--exceptions", m_dir.filePath("exceptions-source.txt")});
        } else if (kind == "empty") {
            const QString empty = m_dir.filePath("empty");
            QVERIFY(QDir().mkpath(empty + "/logs"));
            run = runTool({empty, m_served});
        } else {
            const QString nested = m_build + "/out";
            run = runTool({m_build, nested});
            QVERIFY(!QFileInfo::exists(nested));
        }
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("refused: ") && run.err.contains(named), qPrintable(run.err));
        QCOMPARE(snapshot(m_served), before);
    }

    void usageErrors()
    {
        QCOMPARE(runTool({}).exitCode, 2);
        QCOMPARE(runTool({m_build}).exitCode, 2);
        QCOMPARE(runTool({m_build, m_served, "--exceptions"}).exitCode, 2);
        QCOMPARE(runTool({m_dir.filePath("missing"), m_served}).exitCode, 1);
        QVERIFY(!QFileInfo::exists(m_served));
    }
};

QTEST_GUILESS_MAIN(MakePatchListsTest)
#include "tst_MakePatchLists.moc"
