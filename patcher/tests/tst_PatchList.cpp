// Reading the three patch lists, path parts, exception lists, the check that
// keeps server-named paths inside the installation folder, and file digests.
#include "core/PatchList.h"
#include "core/RelativePath.h"
#include "core/Sha256File.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include <sstream>

namespace {

// "path|stem|extension|digest" per record, ";" between records: one table
// cell names the whole result, order included.
QByteArray describe(const PatchEntries& entries)
{
    // Records follow the container's own order, so a changed order fails the comparison as well as
    // changed content. No entries join to an empty array, and an empty extension shows as two bars
    // in a row, as in "a|a||ABCdef".
    QList<QByteArray> records;
    for (const auto& [path, entry] : entries) {
        records << QByteArray::fromStdString(path + "|" + entry.stem + "|" + entry.extension + "|" +
                                             entry.digest);
    }
    return records.join(';');
}

// The stream holds its own copy of the bytes, so passing a temporary or a literal is fine.
std::istringstream streamOf(const QByteArray& bytes)
{
    return std::istringstream(bytes.toStdString());
}

// Returns the name in the file system's encoding, ready to become the std::string path the
// functions under test take. The file is closed when this returns, so its content is complete for
// the next reader. A failure ends the whole program through qFatal, because QVERIFY returns
// without a value and does not fit here.
QByteArray writeTempFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write test file");
    return QFile::encodeName(file.fileName());
}

// The i * 7 part repeats every 256 bytes, so on its own each 4096-byte block would be identical.
// The i / 251 part shifts them apart: byte 0 is 0 and byte 4096 is 16. A digest that skipped,
// repeated or swapped a block would therefore come out different.
QByteArray patternBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

// SHA-256 of zero bytes. The tests below also expect it for a path that cannot be read, so this
// value alone does not tell an empty file from a missing one.
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

} // namespace

// Qt Test runs each function once per row of its _data partner, or once if it has none. The tests
// share no state: they parse streams in memory or use a temporary folder of their own, so rows and
// tests can be added or reordered freely.
class PatchListTest : public QObject
{
    Q_OBJECT

private slots:
    void patchList_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        // The name splits at the first dot after the last slash, so "b/c.map.bak" has stem "c" and
        // extension "map.bak". Rows that expect this value differ only in how the same two entries
        // are written or in what follows them.
        const QByteArray two = "a.txt|a|txt|d1;b/c.map.bak|c|map.bak|d2";
        QTest::newRow("LF") << QByteArray("a.txt d1\nb/c.map.bak d2\n") << two;
        QTest::newRow("CR LF reads like LF") << QByteArray("a.txt d1\r\nb/c.map.bak d2\r\n") << two;
        QTest::newRow("last line without line end") << QByteArray("a.txt d1\nb/c.map.bak d2") << two;
        // Vertical tab and form feed count as white space too. The " \v" before the line feed must
        // not become a token, nor the form feed part of the second path.
        QTest::newRow("tabs, runs and leading white space")
            << QByteArray(" \ta.txt\t\t d1 \v\n\fb/c.map.bak   d2\r\n") << two;
        QTest::newRow("third token ignored") << QByteArray("a.txt d1 extra more\nb/c.map.bak d2 x\n") << two;
        // The well-formed "z d3" after the gap is absent from the result, which shows that a line
        // with fewer than two tokens stops the reading instead of being skipped.
        QTest::newRow("empty third line ends the list")
            << QByteArray("a.txt d1\nb/c.map.bak d2\n\nz d3\n") << two;
        QTest::newRow("blank-only line ends the list")
            << QByteArray("a.txt d1\nb/c.map.bak d2\n \t\r\nz d3\n") << two;
        QTest::newRow("one-token line ends the list")
            << QByteArray("a.txt d1\nb/c.map.bak d2\nlonely\nz d3\n") << two;
        QTest::newRow("empty first line: no entries") << QByteArray("\na.txt d1\n") << QByteArray();
        QTest::newRow("empty input") << QByteArray() << QByteArray();
        QTest::newRow("first line of a path wins")
            << QByteArray("a.txt d1\nb/c.map.bak d2\na.txt d3\n") << two;
        // 'A' is 0x41 and 'a' is 0x61, so names that differ only in case stay two entries and the
        // upper-case one sorts first.
        QTest::newRow("byte order: upper case first")
            << QByteArray("b.txt d\nA.txt d\na.txt d\n") << QByteArray("A.txt|A|txt|d;a.txt|a|txt|d;b.txt|b|txt|d");
        // The digest is neither checked for length nor lower-cased, so an upper-case one stays
        // different from the lower-case hex that sha256FileHex returns.
        QTest::newRow("digest kept as written") << QByteArray("a ABCdef\n") << QByteArray("a|a||ABCdef");
        // The literals are split before "a" because a hex escape takes every hex digit that
        // follows, and "\xBFa" would be read as one oversized character.
        QTest::newRow("byte order mark is part of the first path")
            << QByteArray("\xEF\xBB\xBF" "a d1\n") << QByteArray("\xEF\xBB\xBF" "a|\xEF\xBB\xBF" "a||d1");
    }

    void patchList()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        auto in = streamOf(text);
        QCOMPARE(describe(readPatchList(in)), expected);
    }

    void folderList()
    {
        // Only the first token of a line is the folder, so "extra" is dropped. The backslash comes
        // back unchanged, leaving its treatment to the caller, and the empty line keeps
        // "after/empty" out.
        auto in = streamOf("a/b\r\n  c\\d extra\nsingle\n\nafter/empty\n");
        QCOMPARE(readFolderList(in), (std::vector<std::string>{"a/b", "c\\d", "single"}));
    }

    void exceptionList()
    {
        // The second "config/" line loses to the first instead of adding txt to it, and "x" is
        // ignored as a third token. "no-list" has no second token, so reading ends there and
        // "later/" is not seen.
        auto in = streamOf("config/ ini|cfg\r\ndata/ |bak x\nconfig/ txt\nno-list\nlater/ ini\n");
        const ExceptionLists expected{{"config/", "ini|cfg"}, {"data/", "|bak"}};
        QCOMPARE(readExceptionList(in), expected);
    }

    void listFiles()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string present = writeTempFile(dir, "patchlist.txt", "x.pak d1\r\n").toStdString();
        QCOMPARE(describe(readPatchListFile(present)), QByteArray("x.pak|x|pak|d1"));

        // A missing file gives the same empty result as an empty list, without an error for the
        // caller to handle.
        const std::string missing = QFile::encodeName(dir.filePath("absent.txt")).toStdString();
        QVERIFY(readPatchListFile(missing).empty());
        QVERIFY(readFolderListFile(missing).empty());
        QVERIFY(readExceptionListFile(missing).empty());
    }

    void pathParts_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QByteArray>("stem");
        QTest::addColumn<QByteArray>("extension");
        QTest::addColumn<QByteArray>("rebuilt");
        QTest::newRow("two dots") << QByteArray("data/maps/town.map.bak") << QByteArray("data/maps/")
                                  << QByteArray("town") << QByteArray("map.bak") << QByteArray("data/maps/town.map.bak");
        QTest::newRow("top level, no extension") << QByteArray("readme") << QByteArray() << QByteArray("readme")
                                                 << QByteArray() << QByteArray("readme");
        // Everything before the first dot is the stem, so here it is empty and "hidden" is the
        // extension. Rebuilding still has to put the dot back.
        QTest::newRow("leading dot") << QByteArray("data/.hidden") << QByteArray("data/") << QByteArray()
                                     << QByteArray("hidden") << QByteArray("data/.hidden");
        // An empty extension is stored the same way whether the name ended in a dot or had none,
        // so the rebuilt path names "data/file", not the listed "data/file.".
        QTest::newRow("trailing dot is lost") << QByteArray("data/file.") << QByteArray("data/") << QByteArray("file")
                                              << QByteArray() << QByteArray("data/file");
        QTest::newRow("dotted folder") << QByteArray("v1.2/a") << QByteArray("v1.2/") << QByteArray("a")
                                       << QByteArray() << QByteArray("v1.2/a");
    }

    void pathParts()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, folder);
        QFETCH(QByteArray, stem);
        QFETCH(QByteArray, extension);
        QFETCH(QByteArray, rebuilt);
        const PathParts parts = splitPatchPath(path.toStdString());
        QCOMPARE(QByteArray::fromStdString(parts.folder), folder);
        QCOMPARE(QByteArray::fromStdString(parts.stem), stem);
        QCOMPARE(QByteArray::fromStdString(parts.extension), extension);
        // The digest is filler: it must not show up in the rebuilt path.
        const PatchEntry entry{parts.stem, parts.extension, "digest"};
        QCOMPARE(QByteArray::fromStdString(rebuildRelativePath(parts.folder, entry)), rebuilt);
    }

    // Each | closes a part, and text after the last | counts only if there is some. "|ini" is thus
    // an empty part and "ini", "|" is one empty part, and "ini|" is just "ini". An empty part
    // stands for a file without extension, and parts are compared whole.
    void extensionList_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QByteArray>("extension");
        QTest::addColumn<bool>("named");
        QTest::newRow("first") << QByteArray("ini|cfg") << QByteArray("ini") << true;
        QTest::newRow("last") << QByteArray("ini|cfg") << QByteArray("cfg") << true;
        QTest::newRow("other") << QByteArray("ini|cfg") << QByteArray("txt") << false;
        QTest::newRow("no extension, not listed") << QByteArray("ini|cfg") << QByteArray() << false;
        QTest::newRow("leading | names no extension") << QByteArray("|ini") << QByteArray() << true;
        QTest::newRow("leading |, then ini") << QByteArray("|ini") << QByteArray("ini") << true;
        QTest::newRow("leading |, cfg") << QByteArray("|ini") << QByteArray("cfg") << false;
        QTest::newRow("|| names no extension") << QByteArray("ini||cfg") << QByteArray() << true;
        QTest::newRow("trailing | adds nothing") << QByteArray("ini|") << QByteArray() << false;
        QTest::newRow("lone |") << QByteArray("|") << QByteArray() << true;
        QTest::newRow("bak does not name map.bak") << QByteArray("bak") << QByteArray("map.bak") << false;
        QTest::newRow("inner dot") << QByteArray("ini|map.bak") << QByteArray("map.bak") << true;
        QTest::newRow("case matters") << QByteArray("INI") << QByteArray("ini") << false;
    }

    void extensionList()
    {
        QFETCH(QByteArray, list);
        QFETCH(QByteArray, extension);
        QFETCH(bool, named);
        QCOMPARE(extensionListNames(list.toStdString(), extension.toStdString()), named);
    }

    void safeRelativePath_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("safe");
        QTest::newRow("file") << QByteArray("a.txt") << true;
        QTest::newRow("nested") << QByteArray("data/ui/skin.pak") << true;
        // Only a component that is exactly ".." is refused. "..b", "c.." and "..." are ordinary
        // names.
        QTest::newRow("dots in names") << QByteArray("a/..b/c../...") << true;
        QTest::newRow("hidden") << QByteArray(".hidden") << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("absolute") << QByteArray("/etc/passwd") << false;
        QTest::newRow("parent first") << QByteArray("../x") << false;
        QTest::newRow("parent inside") << QByteArray("a/../../x") << false;
        // Refused although "a/.." would resolve to the starting folder itself: the check goes by
        // components, not by where the path ends up.
        QTest::newRow("parent last") << QByteArray("a/..") << false;
        QTest::newRow("parent alone") << QByteArray("..") << false;
        QTest::newRow("backslash") << QByteArray("a\\..\\x") << false;
        QTest::newRow("drive letter") << QByteArray("C:/x") << false;
        QTest::newRow("drive-relative") << QByteArray("c:x") << false;
        QTest::newRow("stream name") << QByteArray("a/b:stream") << false;
        // The explicit length keeps the NUL in. Without it the array would end at "a", which is an
        // acceptable path, and the row would test nothing.
        QTest::newRow("NUL") << QByteArray("a\0b", 3) << false;
        QTest::newRow("device") << QByteArray("data/con") << false;
        // The device name is compared without regard to case and only up to the first dot, so
        // "Aux.tar.gz" counts as "aux".
        QTest::newRow("device, any case and extension") << QByteArray("Aux.tar.gz") << false;
        QTest::newRow("device as folder") << QByteArray("lpt1/x.txt") << false;
        QTest::newRow("numbered device") << QByteArray("com9.dat") << false;
        QTest::newRow("console input") << QByteArray("CONIN$") << false;
        // Near misses that must pass: "com10" has two digits, "lpt" has none, and the others only
        // begin with a device name.
        QTest::newRow("device-like names") << QByteArray("console/com10/nul_/auxiliary.dat/lpt") << true;
    }

    void safeRelativePath()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, safe);
        // The view is built from pointer and size so that an embedded NUL reaches the check
        // instead of cutting the path short.
        QCOMPARE(isSafeRelativePath(std::string_view(path.constData(), path.size())), safe);
    }

    void digest_data()
    {
        QTest::addColumn<int>("size");
        // Sizes on both sides of a 4096-byte boundary, the empty file, and 12293 bytes, which is
        // three full blocks and a remainder of 5.
        for (int size : {0, 1, 4095, 4096, 4097, 3 * 4096 + 5})
            QTest::addRow("%d bytes", size) << size;
    }

    // Qt's own SHA-256 is the independent reference.
    void digest()
    {
        QFETCH(int, size);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray content = patternBytes(size);
        const std::string path = writeTempFile(dir, "f.bin", content).toStdString();
        const QByteArray expected = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
        QCOMPARE(QByteArray::fromStdString(sha256FileHex(path)), expected);
    }

    void digestKnownValues()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QCOMPARE(sha256FileHex(writeTempFile(dir, "empty", {}).toStdString()), kEmptyDigest);
        // The published test value for "abc" ties the result to the standard without relying on
        // Qt's implementation.
        QCOMPARE(sha256FileHex(writeTempFile(dir, "abc", "abc").toStdString()),
                 std::string("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    }

    void digestOfUnreadable()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QCOMPARE(sha256FileHex(QFile::encodeName(dir.filePath("missing")).toStdString()), kEmptyDigest);
        // Opens on some systems, then fails on the first read: same outcome.
        QCOMPARE(sha256FileHex(QFile::encodeName(dir.path()).toStdString()), kEmptyDigest);
    }

    void digestStopsBetweenReads()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Long enough that the stop question comes up a second time before the file is finished.
        const QByteArray content = patternBytes(3 * 4096);
        const std::string path = writeTempFile(dir, "f.bin", content).toStdString();

        int asked = 0;
        const auto stopOnSecond = [&] { return ++asked == 2; };
        // A stopped digest yields no value at all, never the digest of the part read so far. The
        // count of 2 checked next shows that the first true ends the work without another
        // question.
        QCOMPARE(sha256FileHexUnlessStopped(path, stopOnSecond), std::optional<std::string>());
        QCOMPARE(asked, 2);

        const auto never = [] { return false; };
        // With a callback that never stops, the result must equal the plain function's. The
        // wrapping in optional is there because QCOMPARE needs both sides to have the same type.
        QCOMPARE(sha256FileHexUnlessStopped(path, never), std::optional<std::string>(sha256FileHex(path)));
    }
};

// Provides a main with a core application only, so the tests run without a display.
QTEST_GUILESS_MAIN(PatchListTest)
#include "tst_PatchList.moc"
