// A count of bytes as a player reads it (core/ByteCount.cpp): the unit, one
// decimal below ten, rounded down for what is free and up for what is
// needed.
#include "core/ByteCount.h"

#include <QtTest>

#include <limits>

// Qt Test calls byteCountForAPlayer once for each row of the function with the _data suffix, so a
// new case needs only a new row.
class tst_ByteCount : public QObject
{
    Q_OBJECT

private slots:
    void byteCountForAPlayer_data();
    void byteCountForAPlayer();
};

void tst_ByteCount::byteCountForAPlayer_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("roundUp");
    QTest::addColumn<QString>("text");
    constexpr qint64 KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
    // The cast is needed: a row's value must have exactly the column's type, and a plain 0 is an
    // int.
    QTest::newRow("none") << qint64(0) << false << "0 bytes";
    QTest::newRow("one") << qint64(1) << true << "1 byte";
    QTest::newRow("below a KiB") << qint64(1023) << true << "1023 bytes";
    QTest::newRow("a KiB and a half") << KiB * 3 / 2 << false << "1.5 KiB";
    QTest::newRow("the margin") << 512 * MiB << false << "512 MiB";
    QTest::newRow("the cap") << 16 * GiB << false << "16 GiB";
    // 1000 is still below 1024, so the unit stays MiB; the one extra byte is dropped here and
    // costs a whole MiB in the next row.
    QTest::newRow("free, rounded down") << 1000 * MiB + 1 << false << "1000 MiB";
    QTest::newRow("needed, rounded up") << 1000 * MiB + 1 << true << "1001 MiB";
    QTest::newRow("a tenth, down") << GiB * 5 / 4 << false << "1.2 GiB";
    QTest::newRow("a tenth, up") << GiB * 5 / 4 << true << "1.3 GiB";
    // Rounding gives 1024 GiB, which has to carry into the next unit.
    QTest::newRow("up into the next unit") << 1024 * GiB - 1 << true << "1 TiB";
    QTest::newRow("up to a hundred") << 100 * MiB - 1 << true << "100 MiB";
    // 2^63 - 1 is one byte short of 8 EiB, so rounding up must not overflow qint64.
    QTest::newRow("largest count, down") << std::numeric_limits<qint64>::max() << false << "7.9 EiB";
    QTest::newRow("largest count, up") << std::numeric_limits<qint64>::max() << true << "8 EiB";
    QTest::newRow("negative") << qint64(-5) << false << "0 bytes";
}

void tst_ByteCount::byteCountForAPlayer()
{
    QFETCH(qint64, bytes);
    QFETCH(bool, roundUp);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(byteCountText(bytes, roundUp ? ByteRounding::Up : ByteRounding::Down)), text);
}

QTEST_GUILESS_MAIN(tst_ByteCount)
#include "tst_ByteCount.moc"
