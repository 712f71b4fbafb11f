// The check that keeps server-named paths inside the installation folder, and
// the folder list's entries as paths.
#include "core/QtStdText.h"
#include "lists/RelativePath.h"

#include <QtTest>

// Checks two functions that work in sequence: one rewrites a folder list entry into a path with
// single forward slashes, the other decides whether a path may be used below the installation
// folder. The first table feeds paths straight to the check. The second sends entries through the
// rewriting and then gives its result to the same check, so the rewriting must leave anything
// dangerous visible instead of resolving it. The Windows rules are expected on all platforms, as
// no row depends on the system.
class RelativePathTest : public QObject
{
    Q_OBJECT

private slots:
    void safeRelativePath_data()
    {
        // The text is QByteArray because some rows hold bytes that are no plain ASCII, and one
        // holds a NUL.
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("safe");
        QTest::newRow("file") << QByteArray("a.txt") << true;
        QTest::newRow("nested") << QByteArray("data/ui/skin.pak") << true;
        // Two dots are refused as a whole segment, not as part of a name: "..b" and "c..d" are
        // ordinary names.
        QTest::newRow("dots in names") << QByteArray("a/..b/c..d/.e") << true;
        QTest::newRow("hidden") << QByteArray(".hidden") << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("absolute") << QByteArray("/etc/passwd") << false;
        QTest::newRow("parent first") << QByteArray("../x") << false;
        QTest::newRow("parent inside") << QByteArray("a/../../x") << false;
        // This would stay inside the folder, yet it is refused: a ".." segment is not weighed
        // against the levels before it.
        QTest::newRow("parent last") << QByteArray("a/..") << false;
        QTest::newRow("parent alone") << QByteArray("..") << false;
        // Windows takes the backslash as a separator, so this would be a parent step there,
        // although it is one single name elsewhere.
        QTest::newRow("backslash") << QByteArray("a\\..\\x") << false;
        QTest::newRow("drive letter") << QByteArray("C:/x") << false;
        QTest::newRow("drive-relative") << QByteArray("c:x") << false;
        QTest::newRow("stream name") << QByteArray("a/b:stream") << false;
        // The length 3 is needed: without it the literal would end at the NUL and the row would
        // test plain "a".
        QTest::newRow("NUL") << QByteArray("a\0b", 3) << false;
        QTest::newRow("device") << QByteArray("data/con") << false;
        // The part before the first dot is what counts, without regard to case, so "Aux.tar.gz" is
        // the device AUX.
        QTest::newRow("device, any case and extension") << QByteArray("Aux.tar.gz") << false;
        // A device name is refused in any segment, not just in the last.
        QTest::newRow("device as folder") << QByteArray("lpt1/x.txt") << false;
        QTest::newRow("numbered device") << QByteArray("com9.dat") << false;
        // Windows counts the superscript digits one to three as digits of a
        // port too; other superscripts are no device.
        QTest::newRow("superscript one") << QByteArray("COM\xC2\xB9") << false;
        // The two bytes are the UTF-8 form of the superscript two; the check has to compare bytes,
        // since the path is not decoded here.
        QTest::newRow("superscript two, extension, any case") << QByteArray("data/lPt\xC2\xB2.txt") << false;
        QTest::newRow("superscript three as folder") << QByteArray("com\xC2\xB3/x.pak") << false;
        QTest::newRow("superscript four") << QByteArray("COM\xE2\x81\xB4") << true;
        // A port has one digit, plain or superscript. With two of them the name is an ordinary
        // one, like "com10" further down.
        QTest::newRow("superscript after a digit") << QByteArray("COM1\xC2\xB9") << true;
        // Empty and "." segments: "./patchindex.state" would be the index
        // state under a spelling the own-file test does not know.
        QTest::newRow("dot first") << QByteArray("./patchindex.state") << false;
        QTest::newRow("dot inside") << QByteArray("data/./x.pak") << false;
        QTest::newRow("dot alone") << QByteArray(".") << false;
        QTest::newRow("empty segment") << QByteArray("data//x.pak") << false;
        QTest::newRow("slash at the end") << QByteArray("data/") << false;
        QTest::newRow("console input") << QByteArray("CONIN$") << false;
        // Five near misses in one path, so a single wrong match in any segment fails the row.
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
        // The blank stands before the slash, so the ending is judged for each segment and not for
        // the path as a whole.
        QTest::newRow("folder ending in a blank") << QByteArray("tarnwick-partial /x") << false;
        QTest::newRow("short name of a folder") << QByteArray("TARNWI~1/x") << false;
        QTest::newRow("short name, lower case") << QByteArray("data/gameda~1.pak") << false;
        // A short name has at most eight characters before the dot, with the tilde and digits
        // included: "TA1B2~12" is exactly eight. The "savegam~1.dat" row has nine there and is
        // accepted.
        QTest::newRow("short name, eight characters") << QByteArray("TA1B2~12/x") << false;
        QTest::newRow("short name, extension of three") << QByteArray("TARNWI~1.REC") << false;
        QTest::newRow("short name, no extension dot") << QByteArray("A~1") << false;
        QTest::newRow("tilde without digits") << QByteArray("data/backup~") << true;
        QTest::newRow("tilde and digits, base over eight") << QByteArray("savegam~1.dat") << true;
        // An extension of four characters cannot belong to a short name, so "town~1" in front of
        // it does no harm.
        QTest::newRow("tilde and digits, extension over three") << QByteArray("data/town~1.pack") << true;
        QTest::newRow("tilde and digits, two dots") << QByteArray("town~1.map.bak") << true;
        // The digits must run to the end of the base; here "b" follows them.
        QTest::newRow("tilde and digits, not at the end of the base") << QByteArray("a~1b.txt") << true;
        QTest::newRow("short name, nothing before the tilde") << QByteArray("~1.txt") << false;
        // Characters with a meaning in a URL are allowed in a path, so code that builds an address
        // from it has to escape them.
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
        // The check accepts this name. What the rewriting adds is the plain spelling, under which
        // a comparison with the program's own file names can succeed.
        QTest::newRow("own file behind a dot") << QByteArray("./tarnwick-check.record/")
                                               << QByteArray("tarnwick-check.record") << true;
        // Only the "." goes. Resolving ".." here would give "b" and hide the parent step from the
        // check.
        QTest::newRow("parent stays") << QByteArray("a/./../b") << QByteArray("a/../b") << false;
        // The doubled slash shrinks to one but does not vanish; without it "etc/x" would pass as a
        // relative path.
        QTest::newRow("absolute stays") << QByteArray("//etc/x") << QByteArray("/etc/x") << false;
        QTest::newRow("absolute, backslash") << QByteArray("\\x") << QByteArray("/x") << false;
        // Nothing is left of the entry, and the check refuses an empty path.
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
};

QTEST_GUILESS_MAIN(RelativePathTest)
#include "tst_RelativePath.moc"
