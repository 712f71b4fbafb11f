// The check's record of what it digested, against real files: every way a
// file can change is still found, an unchanged file is not read, a record
// that is missing, broken or hostile means a full check and a new record, and
// files that the game file queue put in place are read once by the next
// check before the record vouches for them. Whatever the
// record, the check's result is the one a full check gives on the same files.
// Portable: the Windows build runs it under Wine on Windows' stamps.
#include "core/CheckRecordFile.h"
#include "core/DownloadManager.h"
#include "core/FirstThread.h"
#include "core/QtStdText.h"
#include "lists/FileStamp.h"
#include "lists/PatcherOwnFiles.h"
#include "support/StreamCapture.h"
#include "support/TestFiles.h"
#include "support/TestHttpServer.h"
#include "support/WorkingFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

const QString kBaseUrl = QStringLiteral("http://patch.test/");
const QString kRecord = textOf(checkRecordFileName);

const QByteArray kTarget = "data/target.pak";
const QByteArray kGood = "good content";
const QByteArray kOther = "evil content";  // the same size

QString url(const QString& path)
{
    return kBaseUrl + path;
}

// The tree every test starts from: two digested files that match, the target
// (matches), one that differs from its list, one missing, one that an
// exception keeps.
void writeTree()
{
    writeFile("data/a.pak", "alpha");
    writeFile("data/b.pak", "bravo");
    writeFile(kTarget, kGood);
    writeFile("c.txt", "charlie");
    writeFile("config/user.ini", "the player's own");
    writeFile("patchlist.txt", "data/a.pak " + sha256Hex("alpha") + "\ndata/b.pak " + sha256Hex("bravo") + "\n"
                                   + kTarget + " " + sha256Hex(kGood) + "\nc.txt " + sha256Hex("not charlie")
                                   + "\nmissing.pak " + sha256Hex("x") + "\nconfig/user.ini " + sha256Hex("x")
                                   + "\n");
    writeFile("folders.txt", "data\n");
    writeFile("exceptions.txt", "config/ ini\n");
}

std::string local(const QString& path)
{
    return path.toUtf8().toStdString();
}

// Everything a check tells the window and the standard streams.
struct CheckRun {
    QStringList events;
    QHash<QString, QByteArray> digests;
    QByteArray err;

    bool operator==(const CheckRun& other) const
    {
        return events == other.events && digests == other.digests && err == other.err;
    }
};

char* toString(const CheckRun& run)
{
    return QTest::toString(run.events.join(QLatin1Char('|')) + QStringLiteral(" / ") + QString::fromUtf8(run.err));
}

CheckRun runCheck(bool full)
{
    CheckRun run;
    firstThread worker(nullptr);
    worker.setPatchServerBaseUrl(kBaseUrl);
    worker.setFullCheck(full);
    QObject receiver;
    QObject::connect(&worker, &firstThread::updateTotalProgressMaximumValue, &receiver,
                     [&run](int count) { run.events << QStringLiteral("count %1").arg(count); });
    QObject::connect(&worker, &firstThread::afterFirstThread, &receiver,
                     [&run](const QStringList& urls) { run.events << urls; });
    QObject::connect(&worker, &firstThread::listsUnusable, &receiver,
                     [&run] { run.events << QStringLiteral("unusable"); });
    StreamCapture capture;
    worker.start();
    if (!worker.wait(60000))
        qFatal("the check did not end");
    capture.stop();
    QCoreApplication::processEvents();
    run.digests = worker.expectedDigests();
    run.err = capture.err();
    return run;
}

// The record's entries, or nothing when it is no record.
struct RecordContent {
    CheckRecordStart start;
    std::map<std::string, CheckRecordEntry> entries;
};

std::optional<RecordContent> readRecord()
{
    RecordContent content;
    const std::optional<CheckRecordStart> start = readCheckRecordFile(
        std::size_t(1) << 20, [&](const std::string& path, const CheckRecordEntry& entry) {
            content.entries[path] = entry;
        });
    if (!start)
        return std::nullopt;
    content.start = *start;
    return content;
}

// Writes the record file whole, as any program could.
void writeRecord(const RecordContent& content)
{
    QByteArray bytes;
    CheckRecordWriter writer(content.start, [&bytes](const char* data, std::size_t size) {
        bytes.append(data, int(size));
        return true;
    });
    for (const auto& [path, entry] : content.entries)
        writer.add(path, entry);
    QVERIFY(writer.finish());
    writeFile(kRecord, bytes);
}

// The record as the last check left it, but saying the target's content is
// another one. A check that believes it fetches the target without reading
// it; one that reads the target keeps it.
RecordContent lyingRecord()
{
    std::optional<RecordContent> content = readRecord();
    if (!content || !content->entries.count(local(kTarget)))
        qFatal("no record of the target");
    content->entries[local(kTarget)].sha256 = *sha256FromHex(sha256Hex(kOther).toStdString());
    return *content;
}

std::int64_t latestTimeOf(const QString& path)
{
    const std::optional<FileStamp> stamp = fileStampOf(local(path));
    return stamp ? stamp->latestTime() : 0;
}

// Waits until the file system's clock (a new file's times) has passed
// `time`, so that what is written next is told apart from what came before.
void waitForClockPast(std::int64_t time)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 5000) {
        writeFile("clock.probe", "");
        const std::int64_t now = latestTimeOf("clock.probe");
        QFile::remove("clock.probe");
        if (now > time)
            return;
        QThread::msleep(2);
    }
    qFatal("the file system's clock does not move");
}

void waitForClockPastTree()
{
    std::int64_t latest = 0;
    for (const QString& path : {QStringLiteral("data/a.pak"), QStringLiteral("data/b.pak"), QString(kTarget),
                                QStringLiteral("c.txt"), kRecord})
        latest = std::max(latest, latestTimeOf(path));
    waitForClockPast(latest);
}

enum class Change { None, TimeOnly, SameSizeTimeRestored, SizeChanged, RenamedOver, HardLinkSwappedIn };

// Sets a modification time to the unit (touch -r; SetFileTime), in the
// stamp's own units.
void setModified(const QString& path, std::int64_t time)
{
#ifdef _WIN32
    HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(file != INVALID_HANDLE_VALUE);
    FILETIME written{DWORD(quint64(time) & 0xffffffff), DWORD(quint64(time) >> 32)};
    const bool set = SetFileTime(file, nullptr, nullptr, &written);
    CloseHandle(file);
    QVERIFY(set);
#else
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(time / 1000000000), long(time % 1000000000)}};
    QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
#endif
}

// Puts `from` in the place of `to` in one step.
void renameOver(const QString& from, const QString& to)
{
#ifdef _WIN32
    QVERIFY(MoveFileExW(reinterpret_cast<const wchar_t*>(from.utf16()), reinterpret_cast<const wchar_t*>(to.utf16()),
                        MOVEFILE_REPLACE_EXISTING));
#else
    QCOMPARE(std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
#endif
}

#ifdef _WIN32
constexpr std::int64_t kOneSecond = 10000000;
#else
constexpr std::int64_t kOneSecond = 1000000000;
#endif

void apply(Change change)
{
    const std::int64_t saved = fileStampOf(local(kTarget))->modified;
    switch (change) {
    case Change::None:
        return;
    case Change::TimeOnly:
        setModified(kTarget, saved - 3 * kOneSecond);
        return;
    case Change::SameSizeTimeRestored:
        // The content changes, the size stays, and the modification time is
        // put back (touch -r, SetFileTime): only the change time tells.
        writeFile(kTarget, kOther);
        setModified(kTarget, saved);
        return;
    case Change::SizeChanged:
        writeFile(kTarget, kGood + "!");
        setModified(kTarget, saved);
        return;
    case Change::RenamedOver:
        writeFile("data/target.new", kOther);
        setModified("data/target.new", saved);
        renameOver("data/target.new", kTarget);
        return;
    case Change::HardLinkSwappedIn:
        writeFile("elsewhere.bin", kOther);
        setModified("elsewhere.bin", saved);
        QVERIFY(QFile::remove(kTarget));
        fs::create_hard_link(local("elsewhere.bin"), local(kTarget));
        return;
    }
}

} // namespace

Q_DECLARE_METATYPE(Change)

class tst_CheckRecord : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkingFolder> m_dir;

    // What every check of the starting tree reports.
    static QStringList fetchedFromTree(bool targetFetched)
    {
        QStringList urls{url("c.txt")};
        if (targetFetched)
            urls << url(kTarget);
        urls << url("missing.pak");
        return QStringList{QStringLiteral("count %1").arg(urls.size())} + urls;
    }

    // The tree, checked once so that a record of it stands.
    void recordedTree()
    {
        writeTree();
        waitForClockPastTree();
        const CheckRun first = runCheck(false);
        QCOMPARE(first.events, fetchedFromTree(false));
        const std::optional<RecordContent> record = readRecord();
        QVERIFY(record);
        QCOMPARE(record->entries.size(), std::size_t(4));
        waitForClockPastTree();
    }

    // The remembered check and then a full one on the same files: the same
    // result, and the target fetched or not.
    void rememberedEqualsFull(bool targetFetched)
    {
        const CheckRun remembered = runCheck(false);
        const CheckRun full = runCheck(true);
        QCOMPARE(remembered, full);
        QCOMPARE(remembered.events, fetchedFromTree(targetFetched));
    }

    // A new record afterwards, with the target's true digest.
    void recordIsTrue()
    {
        const std::optional<RecordContent> record = readRecord();
        QVERIFY(record);
        QVERIFY(record->entries.count(local(kTarget)));
        QCOMPARE(QByteArray::fromStdString(sha256ToHex(record->entries.at(local(kTarget)).sha256)),
                 sha256Hex(readFile(kTarget)));
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<WorkingFolder>();
        QVERIFY(m_dir->isValid());
    }

    void cleanup()
    {
        m_dir.reset();
    }

    // The stamp of one name differs whenever the file behind it may have.
    void stampShowsEveryChange_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("contentChanged");
        QTest::newRow("unchanged") << Change::None << false;
        QTest::newRow("modification time only") << Change::TimeOnly << false;
        QTest::newRow("same size, modification time restored") << Change::SameSizeTimeRestored << true;
        QTest::newRow("size changed, modification time restored") << Change::SizeChanged << true;
        QTest::newRow("another file renamed over it") << Change::RenamedOver << true;
        QTest::newRow("a hard link to another file swapped in") << Change::HardLinkSwappedIn << true;
    }

    // Each way a file can change, after a record was made: the remembered
    // check finds what the full check finds.
    void stampShowsEveryChange()
    {
        QFETCH(Change, change);
        QFETCH(bool, contentChanged);
        recordedTree();
        const std::optional<FileStamp> before = fileStampOf(local(kTarget));
        QVERIFY(before);
        apply(change);
        waitForClockPastTree();
        const std::optional<FileStamp> after = fileStampOf(local(kTarget));
        QVERIFY(after);
        QCOMPARE(*after == *before, change == Change::None);
        // The fields that tell: the change time for a restored modification
        // time (Windows keeps one as well, Wine too), the file's identity for
        // another file under the name.
        if (change == Change::SameSizeTimeRestored) {
            QCOMPARE(after->modified, before->modified);
            QVERIFY(after->changed != before->changed);
        }
        if (change == Change::RenamedOver || change == Change::HardLinkSwappedIn)
            QVERIFY(after->fileId != before->fileId);
        rememberedEqualsFull(contentChanged);
        recordIsTrue();
    }

    // A record that vouches for a file is believed without reading it: with
    // one that lies about the unchanged target, the target is fetched, while
    // the full check (--verify) reads it, keeps it and records the truth.
    void unchangedFilesAreNotRead()
    {
        recordedTree();
        writeRecord(lyingRecord());
        const CheckRun remembered = runCheck(false);
        QCOMPARE(remembered.events, fetchedFromTree(true));
        // The record it wrote carries the lie on, as nothing showed it.
        const CheckRun full = runCheck(true);
        QCOMPARE(full.events, fetchedFromTree(false));
        recordIsTrue();
        QCOMPARE(runCheck(false), full);
    }

    // A check that read nothing, with a record of exactly its files, leaves
    // that record in place untouched; the next check that reads a file
    // writes a new one that holds the truth.
    void unchangedTreeKeepsItsRecord()
    {
        recordedTree();
        const std::optional<FileStamp> recordBefore = fileStampOf(local(kRecord));
        QVERIFY(recordBefore);
        QCOMPARE(runCheck(false).events, fetchedFromTree(false));
        QCOMPARE(fileStampOf(local(kRecord)), recordBefore);
        apply(Change::SameSizeTimeRestored);
        waitForClockPastTree();
        rememberedEqualsFull(true);
        QVERIFY(fileStampOf(local(kRecord)) != recordBefore);
        recordIsTrue();
    }

    // Entries the record cannot vouch for are read, the lie is not believed.
    void untrustedEntriesAreRead_data()
    {
        QTest::addColumn<int>("startShift");  // against the target's latest time
        QTest::addColumn<bool>("otherDevice");
        // The target last changed in the very tick in which the record's
        // check began (in the same second, on a file system that keeps
        // seconds): it may have changed again after it was read.
        QTest::newRow("changed in the tick the record began") << 0 << false;
        QTest::newRow("changed after the record began") << -1 << false;
        QTest::newRow("record of another file system's clock") << 1 << true;
    }

    void untrustedEntriesAreRead()
    {
        QFETCH(int, startShift);
        QFETCH(bool, otherDevice);
        recordedTree();
        RecordContent lie = lyingRecord();
        const FileStamp target = lie.entries[local(kTarget)].stamp;
        // Written by hand: the writer itself leaves such entries out.
        QByteArray bytes;
        CheckRecordStart start{target.latestTime() + startShift, lie.start.device + (otherDevice ? 1 : 0)};
        {
            // The entries the start can vouch for are written by the writer;
            // the one under test goes in by a start that vouches for it.
            CheckRecordWriter writer(CheckRecordStart{target.latestTime() + 1, lie.start.device},
                                     [&bytes](const char* data, std::size_t size) {
                                         bytes.append(data, int(size));
                                         return true;
                                     });
            for (const auto& [path, entry] : lie.entries)
                writer.add(path, entry);
            QVERIFY(writer.finish());
        }
        // Only the start differs from a record that vouches for the target:
        // rewrite it and the record's digest.
        QByteArray head = bytes.left(bytes.size() - 32);
        for (int i = 0; i < 8; ++i) {
            head[12 + i] = char((quint64(start.time) >> (8 * i)) & 0xff);
            head[20 + i] = char((start.device >> (8 * i)) & 0xff);
        }
        writeFile(kRecord, head + QByteArray::fromHex(sha256Hex(head)));
        QVERIFY(readRecord());
        rememberedEqualsFull(false);
        recordIsTrue();
    }

    // Anything that is not a whole record of this format is no record: a
    // full check, the same result, and a new record. Each starts from the
    // lying record (so that using it would show) and breaks it.
    void brokenRecordMeansFullCheck_data()
    {
        QTest::addColumn<QString>("damage");
        for (const char* damage : {"missing", "empty", "header only", "cut mid-entry", "last byte missing",
                                   "byte flipped in a digest", "other format", "newer version",
                                   "absurd path length", "path outside the folder", "the record's own name",
                                   "more entries than the list could need", "valid, then a gigabyte of zeros",
                                   "a folder"})
            QTest::newRow(damage) << QString::fromLatin1(damage);
    }

    void brokenRecordMeansFullCheck()
    {
        QFETCH(QString, damage);
        recordedTree();
        RecordContent lie = lyingRecord();
        writeRecord(lie);
        QByteArray bytes = readFile(kRecord);
        const auto resealed = [](QByteArray head) { return head + QByteArray::fromHex(sha256Hex(head)); };
        const QByteArray body = bytes.left(bytes.size() - 32);
        const int firstPath = 8 + 4 + 8 + 8;
        if (damage == "missing")
            QVERIFY(QFile::remove(kRecord));
        else if (damage == "empty")
            writeFile(kRecord, {});
        else if (damage == "header only")
            writeFile(kRecord, bytes.left(firstPath));
        else if (damage == "cut mid-entry")
            writeFile(kRecord, bytes.left(firstPath + 40));
        else if (damage == "last byte missing")
            writeFile(kRecord, bytes.left(bytes.size() - 1));
        else if (damage == "byte flipped in a digest") {
            bytes[bytes.size() - 40] = char(bytes[bytes.size() - 40] ^ 1);
            writeFile(kRecord, bytes);
        } else if (damage == "other format")
            writeFile(kRecord, resealed(QByteArray(body).replace(0, 8, "TWCHKREX")));
        else if (damage == "newer version")
            writeFile(kRecord, resealed(QByteArray(body).replace(8, 1, "\x02")));
        else if (damage == "absurd path length")
            writeFile(kRecord, resealed(QByteArray(body).replace(firstPath, 2, "\xff\xff")));
        else if (damage == "path outside the folder" || damage == "the record's own name") {
            const CheckRecordEntry some = lie.entries.begin()->second;
            lie.entries[damage == "path outside the folder" ? "../outside.txt" : std::string(checkRecordFileName)] =
                some;
            writeRecord(lie);
        } else if (damage == "more entries than the list could need") {
            const CheckRecordEntry some = lie.entries.begin()->second;
            for (int i = 0; i < 5000; ++i)
                lie.entries["old/" + std::to_string(100000 + i)] = some;
            writeRecord(lie);
        } else if (damage == "valid, then a gigabyte of zeros") {
            QFile file(kRecord);
            QVERIFY(file.open(QIODevice::ReadWrite));
            if (!file.resize(qint64(1) << 30))
                QSKIP("no sparse file of a gigabyte here");
        } else if (damage == "a folder") {
            QVERIFY(QFile::remove(kRecord));
            QVERIFY(QDir().mkdir(kRecord));
        }

        rememberedEqualsFull(false);
        if (damage == "a folder") {
            // Nothing replaces a folder; the check goes on without a record.
            QVERIFY(QFileInfo(kRecord).isDir());
            QVERIFY(!readRecord());
            return;
        }
        recordIsTrue();
        QVERIFY(!fs::exists(local("../outside.txt")));
    }

    // A list that names the record, the signed index's rollback state or the
    // partial downloads' folder: neither read nor fetched, and the record is
    // still the check's own.
    void ownFilesAreNoGameFiles()
    {
        writeTree();
        writeFile(kRecord, "not a record yet");
        writeFile("TARNWICK-PARTIAL/x.pak", "part");
        writeFile("patchindex.state", "the installed version");
        writeFile("patchlist.txt", readFile("patchlist.txt") + kRecord.toUtf8() + " " + sha256Hex("x")
                                       + "\nTARNWICK-PARTIAL/x.pak " + sha256Hex("x") + "\npatchindex.state "
                                       + sha256Hex("x") + "\n");
        waitForClockPastTree();
        const CheckRun run = runCheck(false);
        QCOMPARE(run.events, fetchedFromTree(false));
        QCOMPARE(run.err, QByteArray("Skipped file 'TARNWICK-PARTIAL/x.pak': the patcher keeps a file of its own "
                                     "under this name\n"
                                     "Skipped file 'patchindex.state': the patcher keeps a file of its own "
                                     "under this name\n"
                                     "Skipped file 'tarnwick-check.record': the patcher keeps a file of its own "
                                     "under this name\n"));
        recordIsTrue();
        QCOMPARE(readFile("TARNWICK-PARTIAL/x.pak"), QByteArray("part"));
        QCOMPARE(readFile("patchindex.state"), QByteArray("the installed version"));
    }

    // Files the queue put in place are not vouched for by the record: the
    // queue does not wait for their bytes to reach the disk, so after a power
    // cut one may hold other bytes under the size, times and identity it was
    // placed with. The next check reads them once and records them; the one
    // after takes them unread. Also when the queue is dropped mid-way (the
    // window closed).
    void placedFilesAreReadOnce_data()
    {
        QTest::addColumn<bool>("droppedMidQueue");
        QTest::newRow("queue ran to its end") << false;
        QTest::newRow("queue dropped after the first file") << true;
    }

    void placedFilesAreReadOnce()
    {
        QFETCH(bool, droppedMidQueue);
        recordedTree();
        const std::optional<FileStamp> recordBefore = fileStampOf(local(kRecord));
        TestHttpServer server;
        QVERIFY(server.listen());
        server.route("/c.txt", TestHttpServer::Response::ok("not charlie"));
        server.route("/missing.pak", TestHttpServer::Response::faulty(TestHttpServer::Fault::Stall, "xx"));
        auto queue = std::make_unique<DownloadManager>();
        queue->setExpectedDigests({{server.url("/c.txt"), sha256Hex("not charlie")},
                                   {server.url("/missing.pak"), sha256Hex("x")}});
        QSignalSpy succeeded(queue.get(), &DownloadManager::updateTotalProgress);
        QSignalSpy finished(queue.get(), &DownloadManager::finished);
        queue->setStallTimeout(droppedMidQueue ? 60000 : 200);
        queue->enqueueUrls({server.url("/c.txt"), server.url("/missing.pak")});
        if (droppedMidQueue) {
            QVERIFY(succeeded.wait(10000));
            queue.reset();
        } else {
            QVERIFY(finished.wait(10000));
        }
        QCOMPARE(readFile("c.txt"), QByteArray("not charlie"));
        // The record is the check's, untouched by the queue.
        QCOMPARE(fileStampOf(local(kRecord)), recordBefore);
        const std::optional<FileStamp> placedStamp = fileStampOf("c.txt");
        QVERIFY(placedStamp);
        const std::optional<RecordContent> before = readRecord();
        QVERIFY(before);
        const auto entry = before->entries.find("c.txt");
        QVERIFY(entry == before->entries.end() || !before->start.trusts(entry->second, *placedStamp));

        // Read by the next check, which records what it read.
        waitForClockPast(latestTimeOf("c.txt"));
        const CheckRun next = runCheck(false);
        QCOMPARE(next.events, (QStringList{"count 1", url("missing.pak")}));
        const std::optional<RecordContent> after = readRecord();
        QVERIFY(after);
        QVERIFY(after->entries.count("c.txt"));
        QCOMPARE(QByteArray::fromStdString(sha256ToHex(after->entries.at("c.txt").sha256)), sha256Hex("not charlie"));
        QVERIFY(after->start.trusts(after->entries.at("c.txt"), *placedStamp));
        QCOMPARE(runCheck(false), runCheck(true));
    }
};

QTEST_GUILESS_MAIN(tst_CheckRecord)
#include "tst_CheckRecord.moc"
