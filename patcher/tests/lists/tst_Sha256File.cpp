// File digests: known values, the digest as a download compares it, files that
// cannot be read, and a reading stopped between two reads.
#include "lists/Sha256File.h"
#include "support/TestFiles.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray patternBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
}

const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

} // namespace

class Sha256FileTest : public QObject
{
    Q_OBJECT

private slots:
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

QTEST_GUILESS_MAIN(Sha256FileTest)
#include "tst_Sha256File.moc"
