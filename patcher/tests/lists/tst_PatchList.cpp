// Reading the three patch lists, path parts and exception lists.
#include "core/QtStdText.h"
#include "lists/PatchList.h"
#include "support/TestFiles.h"

#include <QDir>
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
    // Records come in the container's own order, which the "byte order" row relies on. A negative
    // size stands for a line that gave none, so size 0 still prints as "|0".
    QList<QByteArray> records;
    for (const auto& [path, entry] : entries) {
        records << QByteArray::fromStdString(path + "|" + entry.stem + "|" + entry.extension + "|" +
                                             std::string(entry.digest.text()) +
                                             (entry.size >= 0 ? "|" + std::to_string(entry.size) : ""));
    }
    return records.join(';');
}

// The folders stay in the order of their lines, with repeats if there are any; nothing is sorted
// here.
QByteArray describe(const std::vector<std::string>& folders)
{
    QList<QByteArray> records;
    for (const std::string& folder : folders)
        records << QByteArray::fromStdString(folder);
    return records.join(';');
}

// The extension text is printed as it was read, so "|bak" under "data/" shows as "data/||bak": the
// first bar is the separator, the second belongs to the list.
QByteArray describe(const ExceptionLists& exceptions)
{
    QList<QByteArray> records;
    for (const auto& [folder, extensions] : exceptions)
        records << QByteArray::fromStdString(folder + "|" + extensions);
    return records.join(';');
}

// Keeps a refused list apart from an accepted empty one, which describe() turns into an empty
// text.
const QByteArray kRefused = "<refused>";

// Unwraps what the readers return and hands the list to the overload for its type. Ordinary name
// lookup sees just the overloads declared above this template, so one for a new list type belongs
// above it.
template <typename List>
QByteArray describe(const std::optional<List>& list)
{
    return list ? describe(*list) : kRefused;
}

// Goes through std::string with the full length, so CR, NUL and byte order mark bytes reach the
// reader unchanged. Reading uses up a stream, so a second read needs a new one.
std::istringstream streamOf(const QByteArray& bytes)
{
    return std::istringstream(bytes.toStdString());
}

// Stand-ins for 64-digit digests, so that the table rows stay readable.
QByteArray withDigests(QByteArray text)
{
    // Replaces the marks wherever they stand, so a row must not contain "D1", "D2" or "D3" for
    // another purpose. No replacement contains a mark, so the order of the three calls does not
    // matter.
    return text.replace("D1", QByteArray(64, '1')).replace("D2", QByteArray(64, '2')).replace("D3", QByteArray(64, 'f'));
}

const QByteArray kBom = "\xEF\xBB\xBF";
// What a network's sign-in page sends in place of the requested file. Its first line has two
// tokens and its second has one, which matters to how each reader takes it.
const QByteArray kPortalPage = "<!DOCTYPE html>\n<html>\n<head><title>Sign in to the network</title></head>\n"
                               "<body>\n<p>Accept the terms to continue</p>\n</body>\n</html>\n";

} // namespace

// Each table-driven test has a _data companion that fills its rows. The tests work on text in
// memory, except listFiles(), which needs real files because it is about opening them.
class PatchListTest : public QObject
{
    Q_OBJECT

private slots:
    // One table for the three lists: their line reading, where each ends, and
    // what makes a reply no list. "D1".."D3" stand for 64-digit digests.
    void lists_data()
    {
        // "list" picks the reader in lists(); "expected" is the text describe() gives, or
        // kRefused.
        QTest::addColumn<QString>("list");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        // In "b/c.map.bak" the stem is "c" and the extension "map.bak": the name is split at its
        // first dot, and the folder shows up in the path alone.
        const QByteArray two = "a.txt|a|txt|D1;b/c.map.bak|c|map.bak|D2";
        auto patch = [](const char* name, const QByteArray& text, const QByteArray& expected) {
            QTest::newRow(name) << "patch" << text << expected;
        };
        patch("LF", "a.txt D1\nb/c.map.bak D2\n", two);
        patch("CR LF reads like LF", "a.txt D1\r\nb/c.map.bak D2\r\n", two);
        patch("last line without line end", "a.txt D1\nb/c.map.bak D2", two);
        // Vertical tab and form feed count as white space too, before, between and after the
        // tokens.
        patch("tabs, runs and leading white space", " \ta.txt\t\t D1 \v\n\fb/c.map.bak   D2\r\n", two);
        // A size is plain digits without sign or leading zero, up to 2^63-1. Whatever else stands
        // third leaves the entry without a size and does not refuse the list.
        patch("a third token that is no size is ignored",
              "a.txt D1 extra more\nb/c.map.bak D2 x\nc D3 -5\nd D1 007\ne D2 +5\nf D3 9223372036854775808\n",
              two + ";c|c||D3;d|d||D1;e|e||D2;f|f||D3");
        // Size 0 is a size of its own and differs from a line without one.
        patch("sizes", "a.txt D1 5\nb/c.map.bak D2 0\n", "a.txt|a|txt|D1|5;b/c.map.bak|c|map.bak|D2|0");
        patch("sizes and lines without one mixed", "a.txt D1\t 9223372036854775807 \r\nb/c.map.bak D2 12 more\n",
              "a.txt|a|txt|D1|9223372036854775807;b/c.map.bak|c|map.bak|D2|12");
        // The second line is dropped whole: neither its digest nor its size 6 is merged into the
        // first entry.
        patch("first line of a path wins, its size too", "a.txt D1 5\na.txt D1 6\n", "a.txt|a|txt|D1|5");
        patch("a size alone is no digest", "a.txt 5\n", kRefused);
        patch("blank lines close the list", "a.txt D1\nb/c.map.bak D2\n\n \t\r\n", two);
        patch("first line of a path wins", "a.txt D1\nb/c.map.bak D2\na.txt D3\n", two);
        // "A" is 0x41 and "a" is 0x61, so "A.txt" sorts first and is a different path from
        // "a.txt".
        patch("byte order: upper case first", "b.txt D1\nA.txt D1\na.txt D1\n",
              "A.txt|A|txt|D1;a.txt|a|txt|D1;b.txt|b|txt|D1");
        // Unlike the index reader, this one does not lower the digest, so code that compares
        // digests must allow for both cases.
        patch("digest kept as written", "a D3\nb " + QByteArray(64, 'F') + "\n", "a|a||D3;b|b||" + QByteArray(64, 'F'));
        patch("byte order mark dropped", kBom + "a D1\r\n", "a|a||D1");
        patch("a blank line ends the list", "a.txt D1\nb/c.map.bak D2\n\nz D3\n", two);
        patch("a white-space line ends the list", "a.txt D1\nb/c.map.bak D2\n \t\r\nz D3\n", two);
        // "not-a-digest here" would refuse the list if it were read, as "a.txt nonsense" does
        // below.
        patch("notes after a blank line are not read",
              "a.txt D1\nb/c.map.bak D2\n\nPublished by the build bot\nnot-a-digest here\n<p>\n", two);
        patch("a one-token line ends the list", "a.txt D1\nlonely\nz D3\n", "a.txt|a|txt|D1");
        patch("one-token last line", "a.txt D1\nlonely", "a.txt|a|txt|D1");
        // One bad digest refuses the whole list, including the good line before it. A transfer
        // that broke off here must not pass as a shorter list.
        patch("cut in the middle of a digest", "a.txt D1\nb.txt 2222", kRefused);
        patch("digest with a letter past f", "a.txt " + QByteArray(63, '1') + "g\n", kRefused);
        patch("digest of 65 digits", "a.txt " + QByteArray(65, '1') + "\n", kRefused);
        // The digest is checked before the repeated path is dropped, so a line that would add
        // nothing can still refuse the list.
        patch("a later line's digest is checked too", "a.txt D1\na.txt nonsense\n", kRefused);
        patch("empty", "", kRefused);
        patch("blank only", "\n \r\n", kRefused);
        patch("byte order mark only", kBom, kRefused);
        patch("a web page", kPortalPage, kRefused);
        // A patch list needs at least one entry. The blank line ends the list at once, and the
        // valid line after it is not reached.
        patch("empty first line: no entry before the end", "\na.txt D1\n", kRefused);
        patch("one-token first line: no entry before the end", "lonely\na.txt D1\n", kRefused);

        auto folders = [](const char* name, const QByteArray& text, const QByteArray& expected) {
            QTest::newRow(name) << "folders" << text << expected;
        };
        // The reader keeps the backslash: "c\\d" in the source is c\d in the text and in the
        // result. Turning it into a slash is left to folderListPath().
        folders("folders", "a/b\r\n  c\\d\nsingle\n\n", "a/b;c\\d;single");
        // An empty folder list is a valid answer, where an empty patch list is refused.
        folders("folders, none", "", "");
        folders("folders, byte order mark dropped", kBom + "data\n", "data");
        folders("folders, second token ignored", "a/b\nc d\ne\tf g\n", "a/b;c;e");
        folders("folders, a blank line ends the list", "a\n\nb\n", "a");
        // The same rule as for the patch list, but the list that ends before its first entry is
        // accepted as empty.
        folders("folders, a white-space first line ends an empty list", " \r\na\n", "");
        // Nothing tells a page from a folder list; the check creates none of
        // these, since "<" and ">" are no part of a path it accepts.
        folders("folders, a web page", kPortalPage,
                "<!DOCTYPE;<html>;<head><title>Sign;<body>;<p>Accept;</body>;</html>");

        auto exceptions = [](const char* name, const QByteArray& text, const QByteArray& expected) {
            QTest::newRow(name) << "exceptions" << text << expected;
        };
        // The second "config/" line is dropped, not joined to the first, so "txt" is missing from
        // the result.
        exceptions("exceptions, first line of a folder wins", "config/ ini|cfg\r\ndata/ |bak\nconfig/ txt\n",
                   "config/|ini|cfg;data/||bak");
        exceptions("exceptions, none", "\n", "");
        exceptions("exceptions, byte order mark dropped", kBom + "config/ ini\n", "config/|ini");
        // Here a blank line does not end the list, unlike in the other two: "data/" comes after
        // two of them and is still read.
        exceptions("exceptions, blank lines passed over", "\nconfig/ ini\n\n \t\r\ndata/ bak\n\n",
                   "config/|ini;data/|bak");
        exceptions("exceptions, third token ignored", "data/ |bak x\nconfig/ ini cfg y\n", "config/|ini;data/||bak");
        // A one-token line refuses this list, while in a patch list it merely ends it. That is
        // also what stops the web page below, at its second line.
        exceptions("exceptions, one token", "config/ ini\nno-list\n", kRefused);
        exceptions("exceptions, one token after a blank line", "config/ ini\n\nno-list\ndata/ bak\n", kRefused);
        exceptions("exceptions, a web page", kPortalPage, kRefused);
    }

    // A list with sizes, read as a reader that needs two tokens reads it:
    // the paths and digests of the same list without sizes, line for line.
    void sizesLeaveTheTwoTokens()
    {
        // Mixes line ends and puts a note after the blank line, so the comparison covers where the
        // reading stops as well as the lines themselves.
        const QByteArray sized = withDigests("A.txt D1 5\ndata/b.pak D2 1048576\r\nreadme D3 0\n\nnotes\n");
        const QByteArray unsized = withDigests("A.txt D1\ndata/b.pak D2\r\nreadme D3\n\nnotes\n");
        const auto twoTokens = [](const QByteArray& text) {
            auto in = streamOf(text);
            QByteArrayList lines;
            const ListReading reading = readListLines(in, ListFormat::PatchList, [&](const ListLine& line) {
                lines << bytesOf(line.tokens[0]) + " " + bytesOf(line.tokens[1]);
                return true;
            });
            // The reason for the end and the line number are part of the result. Two readings with
            // equal lines that stopped at different places would therefore not compare equal.
            return lines.join('\n') + "|" + QByteArray::number(int(reading.end)) + "@"
                   + QByteArray::number(qulonglong(reading.line));
        };
        QCOMPARE(twoTokens(sized), twoTokens(unsized));
        // New streams, since twoTokens read from streams of its own; the full reader now has to
        // find the same entries, and the sizes as well.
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
        // Both the text and the expected result go through withDigests, so the marks stand for the
        // same digits on either side.
        auto in = streamOf(withDigests(text));
        QByteArray found;
        // Any name other than "patch" and "folders" runs the exception reader, so a misspelt one
        // in a new row is not reported as such.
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
        // A valid file first: it shows that reading by path works, so the refusals below are not
        // due to a reader that refuses all files.
        const std::string present = writeTempFile(dir, "patchlist.txt", withDigests("x.pak D1\r\n")).toStdString();
        QCOMPARE(describe(readPatchListFile(present)), withDigests("x.pak|x|pak|D1"));

        QVERIFY(QDir(dir.path()).mkdir("folder"));
        QStringList names{"absent.txt", "folder"};
#ifndef Q_OS_WIN
        // Nobody opens the other end, so a reader that opened it in blocking mode would hang the
        // test instead of failing it. Mode 0600 lets the owner read it, so missing permission is
        // not what refuses it.
        QCOMPARE(mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
        names << "fifo";
#endif
        for (const QString& name : names) {
            const std::string path = QFile::encodeName(dir.filePath(name)).toStdString();
            QVERIFY2(!readPatchListFile(path), qPrintable(name));
            // Tests for the missing optional, not for an empty list: for this reader an empty list
            // would be a valid result and must not stand in for a file that could not be read.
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
        // The folder keeps its final slash, so folder, stem, dot and extension join up to the path
        // again without adding a separator.
        QTest::newRow("two dots") << QByteArray("data/maps/town.map.bak") << QByteArray("data/maps/")
                                  << QByteArray("town") << QByteArray("map.bak") << QByteArray("data/maps/town.map.bak");
        QTest::newRow("top level, no extension") << QByteArray("readme") << QByteArray() << QByteArray("readme")
                                                 << QByteArray() << QByteArray("readme");
        // The first dot is also the first character, so the stem is empty and "hidden" is the
        // extension. Rebuilding puts the dot back because the extension is not empty.
        QTest::newRow("leading dot") << QByteArray("data/.hidden") << QByteArray("data/") << QByteArray()
                                     << QByteArray("hidden") << QByteArray("data/.hidden");
        // An empty extension looks the same with and without the dot, so "data/file." comes back
        // as "data/file".
        QTest::newRow("trailing dot is lost") << QByteArray("data/file.") << QByteArray("data/") << QByteArray("file")
                                              << QByteArray() << QByteArray("data/file");
        // Dots before the last slash belong to the folder and do not split the name.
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
        // The digest is left empty, as the rebuilt path depends on the folder, the stem and the
        // extension.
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
        // An empty item that is closed by a bar stands for files without an extension. In "|ini"
        // that is the item before the bar.
        QTest::newRow("leading | names no extension") << QByteArray("|ini") << QByteArray() << true;
        QTest::newRow("leading |, then ini") << QByteArray("|ini") << QByteArray("ini") << true;
        QTest::newRow("leading |, cfg") << QByteArray("|ini") << QByteArray("cfg") << false;
        QTest::newRow("|| names no extension") << QByteArray("ini||cfg") << QByteArray() << true;
        // After the last bar no item is left, so "ini|" is the same list as "ini". The lone bar in
        // the next row does close an empty item and therefore names files without an extension.
        QTest::newRow("trailing | adds nothing") << QByteArray("ini|") << QByteArray() << false;
        QTest::newRow("lone |") << QByteArray("|") << QByteArray() << true;
        // An item has to equal the whole extension from the first dot on. Matching the last part
        // alone would make "bak" cover "town.map.bak".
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
};

QTEST_GUILESS_MAIN(PatchListTest)
#include "tst_PatchList.moc"
