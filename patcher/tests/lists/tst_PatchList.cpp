// Reading the three patch lists, path parts, exception lists, the check that
// keeps server-named paths inside the installation folder, and file digests.
#include "core/QtStdText.h"
#include "lists/PatchList.h"
#include "lists/RelativePath.h"
#include "lists/Sha256File.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include <sstream>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {

// "path|stem|extension|digest" per record, then "|size" where the line gives
// one, ";" between records: one table cell names the whole result, order
// included.
QByteArray describe(const PatchEntries& entries)
{
    QList<QByteArray> records;
    for (const auto& [path, entry] : entries) {
        records << QByteArray::fromStdString(path + "|" + entry.stem + "|" + entry.extension + "|" +
                                             std::string(entry.digest.text()) +
                                             (entry.size >= 0 ? "|" + std::to_string(entry.size) : ""));
    }
    return records.join(';');
}

QByteArray describe(const std::vector<std::string>& folders)
{
    QList<QByteArray> records;
    for (const std::string& folder : folders)
        records << QByteArray::fromStdString(folder);
    return records.join(';');
}

QByteArray describe(const ExceptionLists& exceptions)
{
    QList<QByteArray> records;
    for (const auto& [folder, extensions] : exceptions)
        records << QByteArray::fromStdString(folder + "|" + extensions);
    return records.join(';');
}

const QByteArray kRefused = "<refused>";

template <typename List>
QByteArray describe(const std::optional<List>& list)
{
    return list ? describe(*list) : kRefused;
}

std::istringstream streamOf(const QByteArray& bytes)
{
    return std::istringstream(bytes.toStdString());
}

QByteArray writeTempFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write test file");
    return QFile::encodeName(file.fileName());
}

QByteArray patternBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Stand-ins for 64-digit digests, so that the table rows stay readable.
QByteArray withDigests(QByteArray text)
{
    return text.replace("D1", QByteArray(64, '1')).replace("D2", QByteArray(64, '2')).replace("D3", QByteArray(64, 'f'));
}

const QByteArray kBom = "\xEF\xBB\xBF";
const QByteArray kPortalPage = "<!DOCTYPE html>\n<html>\n<head><title>Sign in to the network</title></head>\n"
                               "<body>\n<p>Accept the terms to continue</p>\n</body>\n</html>\n";

} // namespace

class PatchListTest : public QObject
{
    Q_OBJECT

private slots:
    // One table for the three lists: their line reading, where each ends, and
    // what makes a reply no list. "D1".."D3" stand for 64-digit digests.
    void lists_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray two = "a.txt|a|txt|D1;b/c.map.bak|c|map.bak|D2";
        auto patch = [](const char* name, const QByteArray& text, const QByteArray& expected) {
            QTest::newRow(name) << "patch" << text << expected;
        };
        patch("LF", "a.txt D1\nb/c.map.bak D2\n", two);
        patch("CR LF reads like LF", "a.txt D1\r\nb/c.map.bak D2\r\n", two);
        patch("last line without line end", "a.txt D1\nb/c.map.bak D2", two);
        patch("tabs, runs and leading white space", " \ta.txt\t\t D1 \v\n\fb/c.map.bak   D2\r\n", two);
        patch("a third token that is no size is ignored",
              "a.txt D1 extra more\nb/c.map.bak D2 x\nc D3 -5\nd D1 007\ne D2 +5\nf D3 9223372036854775808\n",
              two + ";c|c||D3;d|d||D1;e|e||D2;f|f||D3");
        patch("sizes", "a.txt D1 5\nb/c.map.bak D2 0\n", "a.txt|a|txt|D1|5;b/c.map.bak|c|map.bak|D2|0");
        patch("sizes and lines without one mixed", "a.txt D1\t 9223372036854775807 \r\nb/c.map.bak D2 12 more\n",
              "a.txt|a|txt|D1|9223372036854775807;b/c.map.bak|c|map.bak|D2|12");
        patch("first line of a path wins, its size too", "a.txt D1 5\na.txt D1 6\n", "a.txt|a|txt|D1|5");
        patch("a size alone is no digest", "a.txt 5\n", kRefused);
        patch("blank lines close the list", "a.txt D1\nb/c.map.bak D2\n\n \t\r\n", two);
        patch("first line of a path wins", "a.txt D1\nb/c.map.bak D2\na.txt D3\n", two);
        patch("byte order: upper case first", "b.txt D1\nA.txt D1\na.txt D1\n",
              "A.txt|A|txt|D1;a.txt|a|txt|D1;b.txt|b|txt|D1");
        patch("digest kept as written", "a D3\nb " + QByteArray(64, 'F') + "\n", "a|a||D3;b|b||" + QByteArray(64, 'F'));
        patch("byte order mark dropped", kBom + "a D1\r\n", "a|a||D1");
        patch("a blank line ends the list", "a.txt D1\nb/c.map.bak D2\n\nz D3\n", two);
        patch("a white-space line ends the list", "a.txt D1\nb/c.map.bak D2\n \t\r\nz D3\n", two);
        patch("notes after a blank line are not read",
              "a.txt D1\nb/c.map.bak D2\n\nPublished by the build bot\nnot-a-digest here\n<p>\n", two);
        patch("a one-token line ends the list", "a.txt D1\nlonely\nz D3\n", "a.txt|a|txt|D1");
        patch("one-token last line", "a.txt D1\nlonely", "a.txt|a|txt|D1");
        patch("cut in the middle of a digest", "a.txt D1\nb.txt 2222", kRefused);
        patch("digest with a letter past f", "a.txt " + QByteArray(63, '1') + "g\n", kRefused);
        patch("digest of 65 digits", "a.txt " + QByteArray(65, '1') + "\n", kRefused);
        patch("a later line's digest is checked too", "a.txt D1\na.txt nonsense\n", kRefused);
        patch("empty", "", kRefused);
        patch("blank only", "\n \r\n", kRefused);
        patch("byte order mark only", kBom, kRefused);
        patch("a web page", kPortalPage, kRefused);
        patch("empty first line: no entry before the end", "\na.txt D1\n", kRefused);
        patch("one-token first line: no entry before the end", "lonely\na.txt D1\n", kRefused);

        auto folders = [](const char* name, const QByteArray& text, const QByteArray& expected) {
            QTest::newRow(name) << "folders" << text << expected;
        };
        folders("folders", "a/b\r\n  c\\d\nsingle\n\n", "a/b;c\\d;single");
        folders("folders, none", "", "");
        folders("folders, byte order mark dropped", kBom + "data\n", "data");
        folders("folders, second token ignored", "a/b\nc d\ne\tf g\n", "a/b;c;e");
        folders("folders, a blank line ends the list", "a\n\nb\n", "a");
        folders("folders, a white-space first line ends an empty list", " \r\na\n", "");
        // Nothing tells a page from a folder list; the check creates none of
        // these, since "<" and ">" are no part of a path it accepts.
        folders("folders, a web page", kPortalPage,
                "<!DOCTYPE;<html>;<head><title>Sign;<body>;<p>Accept;</body>;</html>");

        auto exceptions = [](const char* name, const QByteArray& text, const QByteArray& expected) {
            QTest::newRow(name) << "exceptions" << text << expected;
        };
        exceptions("exceptions, first line of a folder wins", "config/ ini|cfg\r\ndata/ |bak\nconfig/ txt\n",
                   "config/|ini|cfg;data/||bak");
        exceptions("exceptions, none", "\n", "");
        exceptions("exceptions, byte order mark dropped", kBom + "config/ ini\n", "config/|ini");
        exceptions("exceptions, blank lines passed over", "\nconfig/ ini\n\n \t\r\ndata/ bak\n\n",
                   "config/|ini;data/|bak");
        exceptions("exceptions, third token ignored", "data/ |bak x\nconfig/ ini cfg y\n", "config/|ini;data/||bak");
        exceptions("exceptions, one token", "config/ ini\nno-list\n", kRefused);
        exceptions("exceptions, one token after a blank line", "config/ ini\n\nno-list\ndata/ bak\n", kRefused);
        exceptions("exceptions, a web page", kPortalPage, kRefused);
    }

    // A list with sizes, read as a reader that needs two tokens reads it:
    // the paths and digests of the same list without sizes, line for line.
    void sizesLeaveTheTwoTokens()
    {
        const QByteArray sized = withDigests("A.txt D1 5\ndata/b.pak D2 1048576\r\nreadme D3 0\n\nnotes\n");
        const QByteArray unsized = withDigests("A.txt D1\ndata/b.pak D2\r\nreadme D3\n\nnotes\n");
        const auto twoTokens = [](const QByteArray& text) {
            auto in = streamOf(text);
            QByteArrayList lines;
            const ListReading reading = readListLines(in, ListFormat::PatchList, [&](const ListLine& line) {
                lines << bytesOf(line.tokens[0]) + " " + bytesOf(line.tokens[1]);
                return true;
            });
            return lines.join('\n') + "|" + QByteArray::number(int(reading.end)) + "@"
                   + QByteArray::number(qulonglong(reading.line));
        };
        QCOMPARE(twoTokens(sized), twoTokens(unsized));
        auto sizedIn = streamOf(sized);
        auto unsizedIn = streamOf(unsized);
        QCOMPARE(describe(readPatchList(unsizedIn)), withDigests("A.txt|A|txt|D1;data/b.pak|b|pak|D2;readme|readme||D3"));
        QCOMPARE(describe(readPatchList(sizedIn)),
                 withDigests("A.txt|A|txt|D1|5;data/b.pak|b|pak|D2|1048576;readme|readme||D3|0"));
    }

    void lists()
    {
        QFETCH(QString, list);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        auto in = streamOf(withDigests(text));
        QByteArray found;
        if (list == "patch")
            found = describe(readPatchList(in));
        else if (list == "folders")
            found = describe(readFolderList(in));
        else
            found = describe(readExceptionList(in));
        QCOMPARE(found, withDigests(expected));
    }

    // A list file that is missing, a folder, or a FIFO (which would block an
    // open until a writer comes) is no list.
    void listFiles()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string present = writeTempFile(dir, "patchlist.txt", withDigests("x.pak D1\r\n")).toStdString();
        QCOMPARE(describe(readPatchListFile(present)), withDigests("x.pak|x|pak|D1"));

        QVERIFY(QDir(dir.path()).mkdir("folder"));
        QStringList names{"absent.txt", "folder"};
#ifndef Q_OS_WIN
        QCOMPARE(mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
        names << "fifo";
#endif
        for (const QString& name : names) {
            const std::string path = QFile::encodeName(dir.filePath(name)).toStdString();
            QVERIFY2(!readPatchListFile(path), qPrintable(name));
            QVERIFY2(!readFolderListFile(path), qPrintable(name));
            QVERIFY2(!readExceptionListFile(path), qPrintable(name));
        }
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
        QTest::newRow("leading dot") << QByteArray("data/.hidden") << QByteArray("data/") << QByteArray()
                                     << QByteArray("hidden") << QByteArray("data/.hidden");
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
        const PatchEntry entry{parts.stem, parts.extension, {}};
        QCOMPARE(QByteArray::fromStdString(rebuildRelativePath(parts.folder, entry)), rebuilt);
    }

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
        QTest::newRow("dots in names") << QByteArray("a/..b/c..d/.e") << true;
        QTest::newRow("hidden") << QByteArray(".hidden") << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("absolute") << QByteArray("/etc/passwd") << false;
        QTest::newRow("parent first") << QByteArray("../x") << false;
        QTest::newRow("parent inside") << QByteArray("a/../../x") << false;
        QTest::newRow("parent last") << QByteArray("a/..") << false;
        QTest::newRow("parent alone") << QByteArray("..") << false;
        QTest::newRow("backslash") << QByteArray("a\\..\\x") << false;
        QTest::newRow("drive letter") << QByteArray("C:/x") << false;
        QTest::newRow("drive-relative") << QByteArray("c:x") << false;
        QTest::newRow("stream name") << QByteArray("a/b:stream") << false;
        QTest::newRow("NUL") << QByteArray("a\0b", 3) << false;
        QTest::newRow("device") << QByteArray("data/con") << false;
        QTest::newRow("device, any case and extension") << QByteArray("Aux.tar.gz") << false;
        QTest::newRow("device as folder") << QByteArray("lpt1/x.txt") << false;
        QTest::newRow("numbered device") << QByteArray("com9.dat") << false;
        // Windows counts the superscript digits one to three as digits of a
        // port too; other superscripts are no device.
        QTest::newRow("superscript one") << QByteArray("COM\xC2\xB9") << false;
        QTest::newRow("superscript two, extension, any case") << QByteArray("data/lPt\xC2\xB2.txt") << false;
        QTest::newRow("superscript three as folder") << QByteArray("com\xC2\xB3/x.pak") << false;
        QTest::newRow("superscript four") << QByteArray("COM\xE2\x81\xB4") << true;
        QTest::newRow("superscript after a digit") << QByteArray("COM1\xC2\xB9") << true;
        // Empty and "." segments: "./patchindex.state" would be the index
        // state under a spelling the own-file test does not know.
        QTest::newRow("dot first") << QByteArray("./patchindex.state") << false;
        QTest::newRow("dot inside") << QByteArray("data/./x.pak") << false;
        QTest::newRow("dot alone") << QByteArray(".") << false;
        QTest::newRow("empty segment") << QByteArray("data//x.pak") << false;
        QTest::newRow("slash at the end") << QByteArray("data/") << false;
        QTest::newRow("console input") << QByteArray("CONIN$") << false;
        QTest::newRow("device-like names") << QByteArray("console/com10/nul_/auxiliary.dat/lpt") << true;
        // Characters Windows refuses in a file name: such a file could never
        // be saved there and would be fetched on every run.
        for (const char c : QByteArray("<>\"|?*\x01\x09\x0a\x1f"))
            QTest::addRow("refused character 0x%02x", c) << QByteArray("data/a") + c + "b.txt" << false;
        // Names Windows may take for another file: dots and blanks at the
        // end are dropped, and a short name reaches the long one it stands
        // for (tarnwick-partial is TARNWI~1 there).
        QTest::newRow("name ending in a dot") << QByteArray("data/x.pak.") << false;
        QTest::newRow("folder ending in dots") << QByteArray("data../x.pak") << false;
        QTest::newRow("only dots") << QByteArray("a/...") << false;
        QTest::newRow("name ending in a blank") << QByteArray("data/x.pak ") << false;
        QTest::newRow("folder ending in a blank") << QByteArray("tarnwick-partial /x") << false;
        QTest::newRow("short name of a folder") << QByteArray("TARNWI~1/x") << false;
        QTest::newRow("short name, lower case") << QByteArray("data/gameda~1.pak") << false;
        QTest::newRow("short name, eight characters") << QByteArray("TA1B2~12/x") << false;
        QTest::newRow("short name, extension of three") << QByteArray("TARNWI~1.REC") << false;
        QTest::newRow("short name, no extension dot") << QByteArray("A~1") << false;
        QTest::newRow("tilde without digits") << QByteArray("data/backup~") << true;
        QTest::newRow("tilde and digits, base over eight") << QByteArray("savegam~1.dat") << true;
        QTest::newRow("tilde and digits, extension over three") << QByteArray("data/town~1.pack") << true;
        QTest::newRow("tilde and digits, two dots") << QByteArray("town~1.map.bak") << true;
        QTest::newRow("tilde and digits, not at the end of the base") << QByteArray("a~1b.txt") << true;
        QTest::newRow("short name, nothing before the tilde") << QByteArray("~1.txt") << false;
        QTest::newRow("URL characters and non-ASCII") << QByteArray("data/a#b/100%/x+y&z=1;!'()~,$@[]/\xC3\xA9.txt")
                                                      << true;
    }

    void safeRelativePath()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, safe);
        QCOMPARE(isSafeRelativePath(viewOf(path)), safe);
    }

    // folders.txt: "\\" separates levels too, and empty and "." levels add
    // nothing; what is left is judged like any path.
    void folderListPaths_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << QByteArray("data/ui") << QByteArray("data/ui") << true;
        QTest::newRow("final slash") << QByteArray("data/ui/") << QByteArray("data/ui") << true;
        QTest::newRow("backslashes") << QByteArray("data\\ui\\") << QByteArray("data/ui") << true;
        QTest::newRow("dot first") << QByteArray("./data") << QByteArray("data") << true;
        QTest::newRow("doubled") << QByteArray("data//ui") << QByteArray("data/ui") << true;
        QTest::newRow("own file behind a dot") << QByteArray("./tarnwick-check.record/")
                                               << QByteArray("tarnwick-check.record") << true;
        QTest::newRow("parent stays") << QByteArray("a/./../b") << QByteArray("a/../b") << false;
        QTest::newRow("absolute stays") << QByteArray("//etc/x") << QByteArray("/etc/x") << false;
        QTest::newRow("absolute, backslash") << QByteArray("\\x") << QByteArray("/x") << false;
        QTest::newRow("nothing") << QByteArray("./") << QByteArray() << false;
    }

    void folderListPaths()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QByteArray, path);
        QFETCH(bool, safe);
        const std::string folder = folderListPath(viewOf(entry));
        QCOMPARE(QByteArray::fromStdString(folder), path);
        QCOMPARE(isSafeRelativePath(folder), safe);
    }

    void digest_data()
    {
        QTest::addColumn<int>("size");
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
        QCOMPARE(sha256FileHex(writeTempFile(dir, "abc", "abc").toStdString()),
                 std::string("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    }

    // The download takes a listed digest in either case and compares it in
    // lower case; what is no digest stays no digest.
    void digestAsDownloadCompares_data()
    {
        QTest::addColumn<QByteArray>("stated");
        QTest::addColumn<QByteArray>("compared");
        const QByteArray lower = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
        QTest::newRow("lower case") << lower << lower;
        QTest::newRow("upper case") << lower.toUpper() << lower;
        QTest::newRow("mixed case") << QByteArray("BA7816bf" + lower.mid(8)) << lower;
        QTest::newRow("63 digits") << lower.toUpper().left(63) << lower.left(63);
        QTest::newRow("not hexadecimal") << QByteArray("NOT A DIGEST") << QByteArray("not a digest");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void digestAsDownloadCompares()
    {
        QFETCH(QByteArray, stated);
        QFETCH(QByteArray, compared);
        QCOMPARE(QByteArray::fromStdString(sha256HexAsDownloadCompares(stated.toStdString())), compared);
    }

    // sha256FileHex takes an unreadable file for an empty one; the other
    // readings say that it could not be read, and an empty file is read.
    void digestOfUnreadable()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string missing = QFile::encodeName(dir.filePath("missing")).toStdString();
        // Opens on some systems, then fails on the first read: same outcome.
        const std::string folder = QFile::encodeName(dir.path()).toStdString();
        for (const std::string& path : {missing, folder}) {
            QCOMPARE(sha256FileHex(path), kEmptyDigest);
            QVERIFY(!sha256OfReadableFile(path));
            const std::optional<FileDigest> digest = sha256FileUnlessStopped(path, {});
            QVERIFY(digest && !digest->readWhole && !digest->stamp);
        }
        const std::string empty = writeTempFile(dir, "empty", {}).toStdString();
        const std::optional<Sha256Digest> emptyDigest = sha256OfReadableFile(empty);
        QVERIFY(emptyDigest);
        QCOMPARE(sha256ToHex(*emptyDigest), kEmptyDigest);
        QVERIFY(sha256FileUnlessStopped(empty, {})->readWhole);
    }

    void digestStopsBetweenReads()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray content = patternBytes(3 * 4096);
        const std::string path = writeTempFile(dir, "f.bin", content).toStdString();

        int asked = 0;
        const auto stopOnSecond = [&] { return ++asked == 2; };
        QVERIFY(!sha256FileUnlessStopped(path, stopOnSecond));
        QCOMPARE(asked, 2);

        const auto never = [] { return false; };
        const std::optional<FileDigest> whole = sha256FileUnlessStopped(path, never);
        QVERIFY(whole);
        QCOMPARE(sha256ToHex(whole->sha256), sha256FileHex(path));
    }
};

QTEST_GUILESS_MAIN(PatchListTest)
#include "tst_PatchList.moc"
