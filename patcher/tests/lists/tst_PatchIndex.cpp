// The signed index's text: one table for what an index must be and whether it
// is fresh against the installed version and the clock, and what the reader
// keeps and the writer writes.
#include "core/QtStdText.h"
#include "lists/PatchIndex.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs the index reader, the freshness check and the writer over texts built from shared pieces. A
// table row carries an index text, an installed version and one result word; index() reads the
// text, stops at "malformed" when no index comes back, and otherwise judges the index against the
// row's version and the fixed clock kNow. The last test takes one valid text through reader and
// writer and compares the bytes. Rows are made by changing the valid text in one place, so a
// change to these constants reaches nearly all of them.
const QByteArray kHeader = "tarnwick-patchindex 1\n";
// The folders.txt digest is in upper case on purpose: indexContentAndRoundTrip expects it back in
// lower case. The 0 for exceptions.txt shows that an empty list file is a valid size.
const QByteArray kLists = "patchlist.txt 183044 " + QByteArray(64, 'a') + "\nfolders.txt 912 " + QByteArray(64, 'B') +
                          "\nexceptions.txt 0 " + QByteArray(64, '0') + "\n";

// 2026-12-17T00:00:00Z, the clock of every row.
constexpr std::int64_t kNow = 1797465600;

} // namespace

class PatchIndexTest : public QObject
{
    Q_OBJECT

private slots:
    // "result": "fresh", "older", "expired", or "malformed".
    void index_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("installed");
        QTest::addColumn<QString>("result");
        // The casts and types here must match the columns above, since QFETCH refuses a column
        // read as another type.
        auto row = [](const char* name, const QByteArray& text, qint64 installed, const char* result) {
            QTest::newRow(name) << text << installed << QString::fromLatin1(result);
        };
        const QByteArray v42 = kHeader + "version 42\n";
        row("whole", v42 + "expires 2027-03-31T00:00:00Z\n" + kLists, 0, "fresh");
        row("no expiry", v42 + kLists, 0, "fresh");
        row("lines in another order", kHeader + kLists + "expires 2027-03-31T00:00:00Z\nversion 42\n", 0, "fresh");
        // replace() changes its object in place, so this row and those below work on a copy of the
        // shared text.
        row("CR LF", QByteArray(v42 + kLists).replace("\n", "\r\n"), 0, "fresh");
        row("last line without line end", (v42 + kLists).chopped(1), 0, "fresh");
        // Equal is still fresh: with 42 installed, version 42 passes, and 43 installed makes the
        // same text "older".
        row("equal to the installed version", v42 + kLists, 42, "fresh");
        row("lower than the installed version", v42 + kLists, 43, "older");
        row("version 2^63-1", kHeader + "version 9223372036854775807\n" + kLists, 0, "fresh");
        row("expired", v42 + "expires 2026-12-16T23:59:59Z\n" + kLists, 0, "expired");
        // The expiry is the first second that no longer counts: expiring at kNow itself is
        // expired, as is one second before it in the row above.
        row("expires this second", v42 + "expires 2026-12-17T00:00:00Z\n" + kLists, 0, "expired");
        // Both conditions hold here, which fixes their order: the version is judged before the
        // clock.
        row("older and expired", v42 + "expires 2020-01-01T00:00:00Z\n" + kLists, 50, "older");
        row("29 February of a leap year", v42 + "expires 2028-02-29T00:00:00Z\n" + kLists, 0, "fresh");

        row("empty", QByteArray(), 0, "malformed");
        row("bad header", "tarnwick-patchindex 2\nversion 42\n" + kLists, 0, "malformed");
        row("header with CR only", "tarnwick-patchindex 1\rversion 42\n" + kLists, 0, "malformed");
        row("header not first", "version 42\n" + kHeader + kLists, 0, "malformed");
        row("unknown line", v42 + kLists + "signed-by operator\n", 0, "malformed");
        row("blank line", v42 + "\n" + kLists, 0, "malformed");
        row("two blanks between tokens", kHeader + "version  42\n" + kLists, 0, "malformed");
        row("repeated version", v42 + "version 42\n" + kLists, 0, "malformed");
        // The repeated line has the same size and the same digest but for case, so a repeat is
        // refused even when it contradicts nothing.
        row("repeated list", v42 + kLists + "folders.txt 912 " + QByteArray(64, 'b') + "\n", 0, "malformed");
        row("repeated expiry",
            v42 + "expires 2027-03-31T00:00:00Z\nexpires 2027-03-31T00:00:00Z\n" + kLists, 0, "malformed");
        row("missing version", kHeader + kLists, 0, "malformed");
        row("missing list", v42 + kLists.left(kLists.indexOf("exceptions.txt")), 0, "malformed");
        row("version 0", kHeader + "version 0\n" + kLists, 0, "malformed");
        row("version -1", kHeader + "version -1\n" + kLists, 0, "malformed");
        row("version +1", kHeader + "version +1\n" + kLists, 0, "malformed");
        row("version with a leading zero", kHeader + "version 042\n" + kLists, 0, "malformed");
        // One more than the largest signed 64-bit value, which the "version 2^63-1" row accepts.
        // The reader has to notice the overflow instead of wrapping to a negative number.
        row("version over 2^63-1", kHeader + "version 9223372036854775808\n" + kLists, 0, "malformed");
        row("version far over", kHeader + "version 99999999999999999999999\n" + kLists, 0, "malformed");
        row("expiry without Z", v42 + "expires 2027-03-31T00:00:00\n" + kLists, 0, "malformed");
        row("expiry with an offset", v42 + "expires 2027-03-31T00:00:00+01:00\n" + kLists, 0, "malformed");
        row("expiry as a date", v42 + "expires 2027-03-31\n" + kLists, 0, "malformed");
        row("expiry 31 April", v42 + "expires 2027-04-31T00:00:00Z\n" + kLists, 0, "malformed");
        row("expiry 29 February of 2027", v42 + "expires 2027-02-29T00:00:00Z\n" + kLists, 0, "malformed");
        row("expiry hour 24", v42 + "expires 2027-03-31T24:00:00Z\n" + kLists, 0, "malformed");
        row("digest of 63 digits", v42 + QByteArray(kLists).replace(QByteArray(64, 'a'), QByteArray(63, 'a')), 0,
            "malformed");
        row("digest not hexadecimal", v42 + QByteArray(kLists).replace(QByteArray(64, 'a'), QByteArray(64, 'g')),
            0, "malformed");
        row("size negative", v42 + QByteArray(kLists).replace("183044", "-1"), 0, "malformed");
        // Without the size, the digest moves up to second place and the line has two tokens.
        row("size missing", v42 + QByteArray(kLists).replace("183044 ", ""), 0, "malformed");
        row("list line with a fourth token", v42 + QByteArray(kLists).replace("912 ", "912 1 "), 0, "malformed");
        // The padding alone is as long as the cap, so the whole text exceeds it whatever the
        // length of the valid part.
        row("size over the cap",
            v42 + kLists + QByteArray(int(maxPatchIndexSize), '#'), 0, "malformed");
    }

    void index()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint64, installed);
        QFETCH(QString, result);
        const PatchIndexReading reading = readPatchIndex(viewOf(text));
        // A reading holds either an index or an error text, and not both or neither.
        QCOMPARE(reading.error.empty(), bool(reading.index));
        if (!reading.index) {
            QCOMPARE(QStringLiteral("malformed"), result);
            return;
        }
        // Indexed by the numeric value of the freshness result, so the words must stay in the
        // order of its enumerators. A fourth enumerator would read past the end of this array.
        const char* names[] = {"fresh", "older", "expired"};
        QCOMPARE(QString::fromLatin1(names[int(patchIndexFreshness(*reading.index, installed, kNow))]), result);
    }

    // What the reader keeps, and the writer's text read back.
    void indexContentAndRoundTrip()
    {
        // Version, expiry, lists: the order the writer uses. The comparison with its output below
        // works for this order, though the reader takes others too.
        const QByteArray text = kHeader + "version 42\nexpires 2027-03-31T00:00:00Z\n" + kLists;
        const PatchIndexReading reading = readPatchIndex(viewOf(text));
        QVERIFY(reading.index);
        const PatchIndex& index = *reading.index;
        QCOMPARE(index.version, std::int64_t(42));
        QCOMPARE(index.expiresText, std::string("2027-03-31T00:00:00Z"));
        QCOMPARE(index.lists[0].size, std::int64_t(183044));
        QCOMPARE(index.lists[1].sha256, std::string(64, 'b'));
        QCOMPARE(index.lists[2].size, std::int64_t(0));
        // The one difference allowed between the text read and the text written is the case of the
        // folders.txt digest.
        QByteArray lowered = text;
        lowered.replace(QByteArray(64, 'B'), QByteArray(64, 'b'));
        QCOMPARE(QByteArray::fromStdString(formatPatchIndex(index)), lowered);
        // The epoch, the rows' clock, a leap day in a century year that is divisible by 400, and
        // the last second with a four-digit year.
        for (std::int64_t seconds : {std::int64_t(0), kNow, std::int64_t(951782400) /* 2000-02-29 */,
                                     std::int64_t(253402300799) /* 9999-12-31T23:59:59Z */}) {
            QCOMPARE(parseUtcTimestamp(formatUtcTimestamp(seconds)), std::optional<std::int64_t>(seconds));
        }
    }
};


// Gives the test a core application without a GUI, so it runs without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(PatchIndexTest)
#include "tst_PatchIndex.moc"
