// What a transfer does with the reply to a request for a file or for the rest
// of it (core/RangeDecision.cpp): take the body whole or as the rest, ask for
// the whole file once more, or refuse it, by status, Content-Range,
// validator and listed size.
#include "core/RangeDecision.h"

#include <QHash>
#include <QtTest>

#include <string_view>

// Drives decideRange through a table of replies, with no server or file involved. Each row gives
// what was asked for, what came back, and the expected use of the body, whether it can be resumed
// and the reason text. The rows go from a plain GET to a resume, then to a resume after the whole
// file was already asked for, and last to listed sizes. BodyUse is declared a metatype because the
// table holds its columns as QVariant data.
Q_DECLARE_METATYPE(BodyUse)

class tst_RangeDecision : public QObject
{
    Q_OBJECT

private slots:
    void rangeDecision_data();
    void rangeDecision();
};

void tst_RangeDecision::rangeDecision_data()
{
    QTest::addColumn<qint64>("offset");          // the byte asked from; 0: a plain GET
    QTest::addColumn<bool>("askedWholeAgain");   // the file was asked for whole once already
    QTest::addColumn<qint64>("listedSize");      // -1: none
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<bool>("hasValidator");
    QTest::addColumn<BodyUse>("use");
    QTest::addColumn<bool>("resumable");
    QTest::addColumn<QString>("reason");

    // The typed parameters turn plain literals into the QByteArray and QString that the columns
    // were declared with; streamed directly, a literal would not become a QByteArray.
    const auto row = [](const char* name, qint64 offset, bool again, qint64 size, int status,
                        const QByteArray& range, bool validator, BodyUse use, bool resumable, const QString& reason) {
        // The values must be streamed in the order of the addColumn calls above.
        QTest::newRow(name) << offset << again << size << status << range << validator << use << resumable << reason;
    };
    using U = BodyUse;
    // A plain GET: the file, or no file.
    row("GET: 200", 0, false, -1, 200, {}, true, U::Whole, true, {});
    row("GET: 200 without a validator cannot be resumed", 0, false, -1, 200, {}, false, U::Whole, false, {});
    // A 206 is refused at offset 0 even though its range starts at byte 0: its ten bytes are only
    // part of a file of 100.
    row("GET: 206 nobody asked for", 0, false, -1, 206, "bytes 0-9/100", true, U::NotTheFile, false,
        "Unexpected HTTP status 206 Partial Content");
    row("GET: 404", 0, false, -1, 404, {}, true, U::NotTheFile, false, "Unexpected HTTP status 404 Not Found");
    // The flag is set here but the offset is 0, so the reason keeps the plain GET wording and has
    // no "Asked from byte" in front.
    row("GET: 304", 0, true, -1, 304, {}, true, U::NotTheFile, false, "Unexpected HTTP status 304 Not Modified");
    // A resume from byte 100.
    row("resume: 206 from the byte asked", 100, false, -1, 206, "bytes 100-199/200", true, U::Rest, true, {});
    // A range that continues at the right byte stays resumable without a validator in this reply,
    // unlike a 200 without one.
    row("resume: 206, length unknown", 100, false, -1, 206, "bytes 100-199/*", false, U::Rest, true, {});
    // A 200 carries the file from byte 0, so the body counts as the whole and must not be appended
    // to the 100 kept bytes.
    row("resume: 200, the file changed", 100, false, -1, 200, {}, true, U::Whole, true, {});
    row("resume: 200 without a validator", 100, false, -1, 200, {}, false, U::Whole, false, {});
    // Appending this body would repeat bytes 90 to 99, so the file is asked for whole instead.
    row("resume: 206 from another byte", 100, false, -1, 206, "bytes 90-199/200", true, U::AskWhole, false,
        "the server answered from byte 90");
    row("resume: 206 without a readable range", 100, false, -1, 206, "bytes 100-", true, U::AskWhole, false,
        "the server answered 206 with no range that can be read");
    row("resume: 206 ending before it starts", 100, false, -1, 206, "bytes 100-50/200", true, U::AskWhole, false,
        "the server answered 206 with no range that can be read");
    // The server's file has 50 bytes, so nothing exists at byte 100 and the kept part cannot
    // belong to it.
    row("resume: 416", 100, false, -1, 416, "bytes */50", true, U::AskWhole, false,
        "the server answered 416 Range Not Satisfiable");
    row("resume: error status", 100, false, -1, 500, {}, true, U::AskWhole, false,
        "the server answered 500 Internal Server Error");
    row("resume: redirect", 100, false, -1, 302, {}, true, U::AskWhole, false, "the server answered 302 Found");
    // The same after the file was asked for whole once in this run: no
    // second start, and nothing of such a body is taken.
    row("asked whole before, 206 from the byte asked", 100, true, -1, 206, "bytes 100-199/200", true, U::Rest,
        true, {});
    row("asked whole before, 200", 100, true, -1, 200, {}, true, U::Whole, true, {});
    // The same reply led to AskWhole above; with the flag set it ends as NotTheFile, which keeps a
    // server that answers wrongly from causing endless restarts.
    row("asked whole before, 206 from another byte", 100, true, -1, 206, "bytes 90-199/200", true, U::NotTheFile,
        false, "Asked from byte 100, the server answered from byte 90");
    row("asked whole before, 416", 100, true, -1, 416, "bytes */50", true, U::NotTheFile, false,
        "Asked from byte 100, the server answered 416 Range Not Satisfiable");
    row("asked whole before, error status", 100, true, -1, 500, {}, true, U::NotTheFile, false,
        "Asked from byte 100, the server answered 500 Internal Server Error");
    // A listed size: a range past it cannot be the listed file.
    row("size: range ends at the last listed byte", 100, false, 200, 206, "bytes 100-199/200", true, U::Rest, true,
        {});
    row("size: range, length unknown, within", 100, false, 200, 206, "bytes 100-199/*", true, U::Rest, true, {});
    // A listed size of 150 allows byte 149 at most, so an end at 199 is too far even with the full
    // length unknown.
    row("size: range ends beyond it", 100, false, 150, 206, "bytes 100-199/*", true, U::Refuse, false,
        "The server's range ends at byte 199 of *, the listed size is 150");
    // The range itself ends within the 200 listed bytes; the full length of 300 is what gives the
    // wrong file away.
    row("size: range of a longer file", 100, false, 200, 206, "bytes 100-199/300", true, U::Refuse, false,
        "The server's range ends at byte 199 of 300, the listed size is 200");
    // Refuse does not depend on the flag, and its reason has no "Asked from byte" prefix either.
    row("size: asked whole before, range ends beyond it", 100, true, 150, 206, "bytes 100-199/200", true, U::Refuse,
        false, "The server's range ends at byte 199 of 200, the listed size is 150");
}

void tst_RangeDecision::rangeDecision()
{
    QFETCH(qint64, offset);
    QFETCH(bool, askedWholeAgain);
    QFETCH(qint64, listedSize);
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(bool, hasValidator);
    QFETCH(BodyUse, use);
    QFETCH(bool, resumable);
    QFETCH(QString, reason);
    // Reason texts quote these phrases, so a row with a new status needs an entry here; otherwise
    // value() gives an empty phrase.
    static const QHash<int, QByteArray> phrases{{200, "OK"}, {206, "Partial Content"}, {302, "Found"},
                                               {304, "Not Modified"}, {404, "Not Found"},
                                               {416, "Range Not Satisfiable"}, {500, "Internal Server Error"}};
    // Kept in a named variable because the string_view passed below only points into its bytes and
    // does not own them.
    const QByteArray phrase = phrases.value(status);
    const RangeDecision decision =
        decideRange(RangeRequest{offset, askedWholeAgain, listedSize},
                    RangeReply{status, std::string_view(phrase.constData(), size_t(phrase.size())),
                               std::string_view(contentRange.constData(), size_t(contentRange.size())),
                               hasValidator});
    // Compared as int so that a mismatch prints both values.
    QCOMPARE(int(decision.use), int(use));
    QCOMPARE(decision.resumable, resumable);
    // Rows with no reason hold a null QString, which compares equal to the empty string converted
    // here.
    QCOMPARE(QString::fromStdString(decision.reason), reason);
}

QTEST_GUILESS_MAIN(tst_RangeDecision)
#include "tst_RangeDecision.moc"
